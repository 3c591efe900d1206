// `arsredovisning download` and `sync` as the program runs them: a loopback bucket, a storage
// tree in a temporary directory and a fresh database per test.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/ar_bucket.h"
#include "support/pg.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

namespace fs = std::filesystem;
using testsupport::ArBucket;
using testsupport::BucketObject;
using testsupport::BulkArchive;
using testsupport::ObjectMode;
using testsupport::ReportArchive;
using testsupport::TempDir;

// Runs the download and sync commands against a bucket on the local machine and checks console
// output, database rows, files on disk and the number of requests the bucket received. The fixture
// ties the program to its own bucket, database and two directories through environment variables.
// Many tests run the program more than once, since what matters is the state carried over: an
// archive with a database record is skipped, one without is tried again. Output is mostly compared
// in full, so a changed word or space in a message shows up here.
const std::string kArrow = "  \xE2\x86\x92 ";
const std::string kCross = "  \xE2\x9C\x97 ";
const std::string kCheck = "  \xE2\x9C\x93 ";

// Week 1 of 2024 in two batches with reports, week 2 without any, week 3 missing on the server.
std::vector<BucketObject> Week(ObjectMode third = ObjectMode::kMissing) {
  // A bulk archive holds one inner archive per report. This one has two of them with three files
  // in total, which is why download says "Extracted 3 reports" while sync, further down, counts 2
  // files.
  const std::string two_reports = BulkArchive(
      {ReportArchive("5561234567_2023-12-31.zip", {{"r.xhtml", "<html/>"}, {"r.pdf", "%PDF"}}),
       ReportArchive("5569876543_2023-06-30.zip", {{"a.xhtml", "<html/>"}})});
  const std::string one_report =
      BulkArchive({ReportArchive("5560000001_2023-12-31.zip", {{"b.xhtml", "<b/>"}})});
  // The objects differ on purpose: one is sent without a length, one holds no report, and the last
  // is listed but by default not served.
  return {
      {"arsredovisningar/2024/01_1.zip", two_reports, ObjectMode::kLength, "2024-01-08T10:00:00Z"},
      {"arsredovisningar/2024/01_2.zip", one_report, ObjectMode::kNoLength, "2024-01-08T11:00:00Z"},
      {"arsredovisningar/2024/02_1.zip", BulkArchive({{"notes.txt", "n"}}), ObjectMode::kLength,
       "2024-01-15T10:00:00Z"},
      {"arsredovisningar/2024/03_1.zip", "gone", third, "2024-01-22T10:00:00Z"},
  };
}

class ArCommandTest : public ::testing::Test {
 protected:
  // The default listing can be replaced by a derived fixture, which is how the tests with an empty
  // or an undated bucket are set up.
  explicit ArCommandTest(std::vector<BucketObject> objects = Week())
      : bucket_(std::move(objects)) {}

  // Each call is a new process on the same bucket, database and directories, so a second call
  // meets what the first one left.
  testsupport::RunResult Run(std::vector<std::string> args) {
    auto opts = testsupport::IsolatedIn(cwd_.Str());
    opts.env["DORVELANTH_DATABASE_URL"] = db_.Url();
    opts.env["DORVELANTH_ARSREDOVISNING_BUCKET_URL"] = bucket_.URL();
    opts.env["DORVELANTH_ARSREDOVISNING_STORAGE_DIR"] = storage_.Str();
    args.insert(args.begin(), "arsredovisning");
    return testsupport::RunDorvelanth(args, opts);
  }
  // Gives the download table as text, ordered by URL so that the result doesn't depend on the
  // order in which parallel workers finish. A size that was not recorded shows as "-", and the
  // last three columns are t or f.
  std::string Rows() const {
    std::string out;
    for (const auto& r :
         db_.Rows("SELECT zip_filename, zip_url, to_char(zip_date AT TIME ZONE 'UTC', "
                  "'YYYY-MM-DD HH24:MI'), coalesce(zip_size_bytes::text, '-'), file_count, "
                  "download_status, downloaded_at IS NOT NULL, extracted_at IS NOT NULL, "
                  "error_message IS NULL FROM bolagsverket.arsredovisning_downloads ORDER BY "
                  "zip_url")) {
      for (const auto& c : r) out += c + "|";
      out += "\n";
    }
    return out;
  }
  std::string Url(const std::string& rel) const {
    return bucket_.ObjectURL("arsredovisningar/" + rel);
  }
  // Looks the archive up in a newly built default listing, not in the running bucket, so it is
  // meaningful only for tests that use that listing. An unknown name gives 0.
  std::int64_t Size(const std::string& rel) const {
    for (const auto& o : Week()) {
      if (o.key == "arsredovisningar/" + rel) return static_cast<std::int64_t>(o.body.size());
    }
    return 0;
  }

  ArBucket bucket_;
  testsupport::PgDatabase db_;
  TempDir cwd_;
  TempDir storage_;
};

TEST_F(ArCommandTest, SequentialDownloadRecordsEachArchiveOnce) {
  auto r = Run({"download"});
  // A failed archive does not fail the run: the exit code stays 0 and the error appears on
  // standard output, with standard error empty.
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "");
  // The three downloads include the one without reports, which is also counted as an empty week.
  // With the failed one they make up the four of the plan.
  EXPECT_EQ(r.out,
            "Download plan: 4 files (0.0 GB)\n\n"
            "[1/4] 2024/01_1.zip (0.0 MB)...\n" +
                kCheck + "Extracted 3 reports\n" + "[2/4] 2024/01_2.zip (0.0 MB)...\n" + kCheck +
                "Extracted 1 reports\n" +
                "[3/4] 2024/02_1.zip (0.0 MB)...\n"
                "  Warning: 1 unhandled file type(s) encountered:\n"
                "    - .txt: 1 file(s)\n" +
                kArrow + "Empty (no reports in this batch)\n" +
                "[4/4] 2024/03_1.zip (0.0 MB)...\n" + kCross +
                "Download failed: download failed: HTTP 404\n"
                "\nDownload Summary\n================\n"
                "  Downloaded:  3\n"
                "  Skipped:     0 (already tracked)\n"
                "  Empty weeks: 1 (no reports)\n"
                "  Failed:      1\n");
  // The failed archive has no row at all, which is what lets a later run try it again. The
  // sequential path leaves the size unset, hence the dashes.
  EXPECT_EQ(Rows(), "01_1.zip|" + Url("2024/01_1.zip") +
                        "|2024-01-08 10:00|-|3|extracted|t|t|t|\n"
                        "01_2.zip|" +
                        Url("2024/01_2.zip") +
                        "|2024-01-08 11:00|-|1|extracted|t|t|t|\n"
                        "02_1.zip|" +
                        Url("2024/02_1.zip") + "|2024-01-15 10:00|-|0|extracted|t|t|t|\n");
  // Reports are filed by year, then by the first six digits of the organisation number, then by
  // organisation and closing date: 5561234567 lands under 556123. The bulk archives themselves
  // stay on disk, and the stray text file is not unpacked.
  EXPECT_EQ(testsupport::ListTree(storage_.Path()),
            (std::vector<std::string>{
                "2024", "2024/01_1.zip", "2024/01_2.zip", "2024/02_1.zip", "2024/reports",
                "2024/reports/556000", "2024/reports/556000/5560000001_2023-12-31",
                "2024/reports/556000/5560000001_2023-12-31/b.xhtml", "2024/reports/556123",
                "2024/reports/556123/5561234567_2023-12-31",
                "2024/reports/556123/5561234567_2023-12-31/r.pdf",
                "2024/reports/556123/5561234567_2023-12-31/r.xhtml", "2024/reports/556987",
                "2024/reports/556987/5569876543_2023-06-30",
                "2024/reports/556987/5569876543_2023-06-30/a.xhtml"}));

  // The next run skips what is recorded and tries the failed archive again.
  r = Run({"download"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Download plan: 4 files (0.0 GB)\n\n"
            "[1/4] 2024/01_1.zip (0.0 MB)...\n" +
                kArrow + "Already tracked, skipping\n" + "[2/4] 2024/01_2.zip (0.0 MB)...\n" +
                kArrow + "Already tracked, skipping\n" + "[3/4] 2024/02_1.zip (0.0 MB)...\n" +
                kArrow + "Already tracked, skipping\n" + "[4/4] 2024/03_1.zip (0.0 MB)...\n" +
                kCross +
                "Download failed: download failed: HTTP 404\n"
                "\nDownload Summary\n================\n"
                "  Downloaded:  0\n"
                "  Skipped:     3 (already tracked)\n"
                "  Empty weeks: 0 (no reports)\n"
                "  Failed:      1\n");
  // Over both runs the recorded archive was fetched once and the missing one asked for twice.
  EXPECT_EQ(bucket_.ObjectRequests("arsredovisningar/2024/01_1.zip"), 1);
  EXPECT_EQ(bucket_.ObjectRequests("arsredovisningar/2024/03_1.zip"), 2);
}

TEST_F(ArCommandTest, ForceRecordsAgainWithoutFetchingWhatIsOnDisk) {
  ASSERT_EQ(Run({"download", "2024/01_1.zip"}).exit_code, 0);
  // A wrong count is planted, so that the 3 read back below can only come from the forced run.
  db_.Exec("UPDATE bolagsverket.arsredovisning_downloads SET file_count = 99");
  // The short name selects the same archive.
  auto r = Run({"download", "01_1.zip", "--force", "--year", "2023", "--since", "2020-01-01"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Download plan: 1 files (0.0 GB)\n"
            "  Filtered by year: 2023\n"
            "  Filtered by date: >= 2020-01-01\n\n"
            "[1/1] 2024/01_1.zip (0.0 MB)...\n" +
                kArrow + "Force mode: will re-download\n" + kCheck + "Extracted 3 reports\n" +
                "\nDownload Summary\n================\n"
                "  Downloaded:  1\n"
                "  Skipped:     0 (already tracked)\n"
                "  Empty weeks: 0 (no reports)\n");
  // Joining all counts into one string also shows that there is still a single row; a second one
  // would give two numbers.
  EXPECT_EQ(db_.Value("SELECT string_agg(file_count::text, ',') FROM "
                      "bolagsverket.arsredovisning_downloads"),
            "3");
  // Despite the message about downloading again, the archive already on disk is used and the
  // bucket sees no second request.
  EXPECT_EQ(bucket_.ObjectRequests("arsredovisningar/2024/01_1.zip"), 1);
}

TEST_F(ArCommandTest, DryRunWritesNothingWithOrWithoutWorkers) {
  // One archive is recorded first, so that the dry runs have something to skip.
  ASSERT_EQ(Run({"download", "2024/01_1.zip"}).exit_code, 0);
  const std::string before = Rows();
  // Rows and file tree are captured once and compared after every case.
  const auto tree = testsupport::ListTree(storage_.Path());
  struct Case {
    std::vector<std::string> extra;
    bool force;
  };
  // The expected text depends on the force flag alone. Asking for workers must not change it, so a
  // dry run prints the same plan in the same order either way.
  const std::vector<Case> cases = {{{}, false},
                                   {{"--workers", "3"}, false},
                                   {{"--force"}, true},
                                   {{"--force", "--workers", "2"}, true}};
  for (const auto& [extra, force] : cases) {
    std::vector<std::string> args = {"download", "--dry-run", "--year", "2024"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = Run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string want = "Download plan: 4 files (0.0 GB)\n  Filtered by year: 2024\n\n";
    const std::vector<std::string> names = {"01_1.zip", "01_2.zip", "02_1.zip", "03_1.zip"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      want += "[" + std::to_string(i + 1) + "/4] 2024/" + names[i] + " (0.0 MB)...\n";
      // Force ignores existing records, so the first archive is listed for download as well, and
      // the totals change from 3 and 1 to 4 and 0.
      if (force) {
        want += kArrow + "Force mode: will re-download\n" + kArrow + "Would download\n";
      } else if (i == 0) {
        want += kArrow + "Already tracked, skipping\n";
      } else {
        want += kArrow + "Would download\n";
      }
    }
    want += "\nDownload Summary\n================\n  Would download: " +
            std::string(force ? "4" : "3") + "\n  Already tracked: " + (force ? "0" : "1") +
            " (would skip)\n";
    EXPECT_EQ(r.out, want) << extra.size();
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(testsupport::ListTree(storage_.Path()), tree);
  }
  // This archive was never really downloaded, so a single request for it would mean that a dry run
  // had fetched something.
  EXPECT_EQ(bucket_.ObjectRequests("arsredovisningar/2024/01_2.zip"), 0);
}

TEST_F(ArCommandTest, SelectionFailuresAndEmptySelections) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  // An unknown name and an unreadable date are errors with exit code 1 and nothing on standard
  // output. A filter that matches nothing is a normal result with exit code 0.
  const std::vector<Case> cases = {
      {{"download", "nothing.zip"}, 1, "", "Error: zip file not found: nothing.zip\n"},
      {{"download", "--since", "30/06/2024"},
       1,
       "",
       "Error: invalid --since date format (use YYYY-MM-DD): cannot parse \"30/06/2024\" as a "
       "date of the form YYYY-MM-DD\n"},
      {{"download", "--year", "1999"}, 0, "No files match the specified filters\n", ""},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1];
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // None of these cases may leave a record behind.
  EXPECT_EQ(db_.Value("SELECT count(*) FROM bolagsverket.arsredovisning_downloads"), "0");
}

class ArEmptyBucketTest : public ArCommandTest {
 protected:
  // googletest creates fixtures without arguments, so a different listing needs a class of its
  // own.
  ArEmptyBucketTest() : ArCommandTest({}) {}
};

class ArUndatedBucketTest : public ArCommandTest {
 protected:
  // The single archive holds just a text file, so it yields no reports but is recorded all the
  // same.
  ArUndatedBucketTest()
      : ArCommandTest({{"arsredovisningar/2024/01_1.zip", BulkArchive({{"a.txt", "a"}}),
                        ObjectMode::kLength, ""}}) {}
};

// An archive the listing gives no time for is recorded with the zero time, and --latest never
// picks it.
TEST_F(ArUndatedBucketTest, ZeroTimeIsStoredAndNeverLatest) {
  auto r = Run({"download", "--latest"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The archive is in the listing, but without a time it can't be the newest, so the selection is
  // empty.
  EXPECT_EQ(r.out, "No files match the specified filters\n");
  r = Run({"download"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(db_.Value("SELECT to_char(zip_date AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS') FROM "
                      "bolagsverket.arsredovisning_downloads"),
            "0001-01-01 00:00:00");
}

TEST_F(ArEmptyBucketTest, NothingToDownloadBeforeTheDateIsRead) {
  // The same date is an error when the bucket has archives. Here the empty listing ends the run
  // first, with exit code 0.
  auto r = Run({"download", "--since", "30/06/2024"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "No zip files available\n");
}

TEST_F(ArCommandTest, ParallelDownloadShowsWorkersAndRecordsListedSizes) {
  // Recorded by a sequential run, this archive keeps its unset size in the rows checked at the
  // end, as the parallel run skips it.
  ASSERT_EQ(Run({"download", "2024/02_1.zip"}).exit_code, 0);
  auto r = Run({"download", "--workers", "20"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Eight workers at most, then their block redrawn in place.
  std::string first;
  // The 20 workers asked for become 8, each with a starting line of its own, followed by the
  // overall bar.
  for (int i = 1; i <= 8; ++i) first += "Worker " + std::to_string(i) + ": initializing...\n";
  first += "Overall: [" + std::string(40, ' ') + "] [0%]\n";
  EXPECT_EQ(r.out.rfind("Download plan: 4 files (0.0 GB)\n\n" + first, 0), 0u) << r.out;
  // The cursor moves up nine lines, eight workers plus the bar, and each line is cleared before it
  // is written again.
  EXPECT_NE(r.out.find("\x1b[9A\x1b[2KWorker 1: "), std::string::npos);
  // The bar counts archives dealt with, not successes, so the skipped and the failed one are
  // needed to reach 4 of 4.
  EXPECT_NE(r.out.find("\x1b[2KOverall: [" + std::string(40, '=') + "] [100%] (4/4)\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("Worker 9"), std::string::npos);
  EXPECT_TRUE(
      r.out.ends_with("\nDownload Summary\n================\n"
                      "  Downloaded:  2\n"
                      "  Skipped:     1 (already tracked)\n"
                      "  Empty weeks: 0 (no reports)\n"
                      "  Failed:      1\n"))
      << r.out;
  // The parallel run records the listed size.
  EXPECT_EQ(Rows(), "01_1.zip|" + Url("2024/01_1.zip") + "|2024-01-08 10:00|" +
                        std::to_string(Size("2024/01_1.zip")) +
                        "|3|extracted|t|t|t|\n"
                        "01_2.zip|" +
                        Url("2024/01_2.zip") + "|2024-01-08 11:00|" +
                        std::to_string(Size("2024/01_2.zip")) +
                        "|1|extracted|t|t|t|\n"
                        "02_1.zip|" +
                        Url("2024/02_1.zip") + "|2024-01-15 10:00|-|0|extracted|t|t|t|\n");
}

TEST_F(ArCommandTest, ParallelDownloadWithFewerArchivesThanWorkers) {
  // Several frames (one per 100 ms) are drawn while the archive is on the way.
  bucket_.SetObjectDelay(std::chrono::milliseconds(400));
  auto r = Run({"download", "--workers", "3", "--year", "2024", "01_2.zip"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // One archive, three workers: the other two stay idle, the share is 1, 0 and 0.
  EXPECT_NE(r.out.find("\x1b[2KWorker 2: idle\n\x1b[2KWorker 3: idle\n"), std::string::npos)
      << r.out;
  // The batch counts within the selection.
  const std::regex worker(R"(Worker (\d): 2024 week 01 - Jan 1-7 +batch 2/1  zip   1/(\d) )");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, worker)) << r.out;
  // Whichever worker gets to the archive first may show it, so the expected share depends on the
  // number that was matched: 1 for worker 1, otherwise 0.
  EXPECT_EQ(m[2].str(), m[1].str() == "1" ? "1" : "0");
  EXPECT_TRUE(
      r.out.ends_with("  Downloaded:  1\n  Skipped:     0 (already tracked)\n"
                      "  Empty weeks: 0 (no reports)\n"));
}

// A storage tree filled by hand: the archives of the listing get their records.
TEST_F(ArCommandTest, SyncRecordsArchivesFoundOnDisk) {
  const auto week = Week();
  storage_.Write("2024/01_1.zip", week[0].body);
  // The name is in the listing but the content can't be read as an archive; it is still to be
  // recorded, with a file count of 0.
  storage_.Write("2024/02_1.zip", "not an archive");
  storage_.Write("2024/01_2.zip", week[1].body);
  // The files from here on test what the scan takes in: a year the listing doesn't have, an
  // archive outside any year directory, one below the reports directory, an upper-case extension
  // and a plain text file.
  storage_.Write("2019/99_9.zip", "orphan");
  storage_.Write("stray.zip", "x");
  storage_.Write("2024/reports/x.zip", "x");
  storage_.Write("2024/01_1.ZIP", "x");
  storage_.Write("2024/notes.txt", "x");
  // A link whose name is in the listing. No line about it appears in the output below, so it is
  // not recorded.
  fs::create_symlink(storage_ / "2024/01_1.zip", storage_ / "2024/03_1.zip");
  // This row has no size, which later keeps it out of the query for the rows that sync wrote.
  db_.Exec(
      "INSERT INTO bolagsverket.arsredovisning_downloads (zip_filename, zip_url, zip_date, "
      "file_count, download_status, created_at, updated_at) VALUES ('01_2.zip', '" +
      Url("2024/01_2.zip") + "', now(), 1, 'extracted', now(), now())");

  auto r = Run({"sync", "--dry-run", "ignored"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Both runs share this opening, because the dry run in between adds no record.
  const std::string head = "Fetching available files from API...\nScanning " + storage_.Str() +
                           " for zip files...\nFound 7 zip files on disk\n"
                           "Found 1 records in database\n";
  // Six archives are accounted for: two to sync, one in the database, three not listed. An archive
  // is named by the first two parts of its path, so the file below the reports directory is
  // reported as 2024/reports.
  EXPECT_EQ(r.out, head +
                       "  Warning: 2019/99_9.zip not found in API listing\n"
                       "  Warning: 2024/01_1.ZIP not found in API listing\n"
                       "  Would sync: 2024/01_1.zip\n"
                       "  Would sync: 2024/02_1.zip\n"
                       "  Warning: 2024/reports not found in API listing\n"
                       "\nSync Summary\n============\n"
                       "  Would sync:    2\n"
                       "  Already in DB: 1\n"
                       "  Not in API:    3 (orphaned files)\n");
  EXPECT_EQ(db_.Value("SELECT count(*) FROM bolagsverket.arsredovisning_downloads"), "1");

  r = Run({"sync", "--year", "2024"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The year filter drops the orphan from 2019, taking that count from 3 to 2, but the number
  // found on disk is still that of the whole tree.
  EXPECT_EQ(r.out, head +
                       "  Warning: 2024/01_1.ZIP not found in API listing\n"
                       "  Synced: 2024/01_1.zip (2 files)\n"
                       "  Synced: 2024/02_1.zip (0 files)\n"
                       "  Warning: 2024/reports not found in API listing\n"
                       "\nSync Summary\n============\n"
                       "  Synced:        2\n"
                       "  Already in DB: 1\n"
                       "  Not in API:    2 (orphaned files)\n");
  // Size and date come from the listing and not from the disk: the second file holds a few bytes
  // of text, yet it is stored with the size of the object in the bucket.
  EXPECT_EQ(
      db_.Value("SELECT string_agg(zip_filename || ':' || file_count || ':' || "
                "zip_size_bytes || ':' || to_char(zip_date AT TIME ZONE 'UTC', 'MM-DD HH24'), "
                "',' ORDER BY zip_filename) FROM bolagsverket.arsredovisning_downloads WHERE "
                "zip_size_bytes IS NOT NULL"),
      "01_1.zip:2:" + std::to_string(Size("2024/01_1.zip")) +
          ":01-08 10,02_1.zip:0:" + std::to_string(Size("2024/02_1.zip")) + ":01-15 10");

  // Twice in a row adds nothing.
  r = Run({"sync"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The two records just written and the planted one make three, and all are now left alone.
  EXPECT_NE(r.out.find("  Synced:        0\n  Already in DB: 3\n"), std::string::npos) << r.out;
}

TEST_F(ArCommandTest, SyncOfAMissingStorageRoot) {
  // A storage directory that does not exist counts as empty; it is not an error.
  fs::remove_all(storage_.Path());
  auto r = Run({"sync"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Found 0 zip files on disk\nFound 0 records in database\n\nSync Summary\n"
                       "============\n  Synced:        0\n  Already in DB: 0\n"),
            std::string::npos)
      << r.out;
}

TEST_F(ArCommandTest, StorageDirFlagWinsOverTheSetting) {
  TempDir other;
  // The environment still points to the fixture's storage directory, so its staying empty shows
  // that the flag replaced the setting and did not add a second target.
  auto r = Run({"download", "2024/02_1.zip", "--storage-dir", other.Str()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(other / "2024/02_1.zip"));
  EXPECT_TRUE(fs::is_empty(storage_.Path()));
}

TEST_F(ArCommandTest, AnUnreachableDatabaseStopsTheRun) {
  // Built by hand, since the fixture's own helper always supplies a working database.
  auto opts = testsupport::IsolatedIn(cwd_.Str());
  opts.env["DORVELANTH_DATABASE_URL"] = "postgres://nobody@127.0.0.1:1/none?connect_timeout=2";
  opts.env["DORVELANTH_ARSREDOVISNING_BUCKET_URL"] = bucket_.URL();
  opts.env["DORVELANTH_ARSREDOVISNING_STORAGE_DIR"] = storage_.Str();
  auto r = testsupport::RunDorvelanth({"ar", "download", "2024/01_1.zip"}, opts);
  EXPECT_EQ(r.exit_code, 1);
  // Only the start is compared, as the rest of the message comes from the failed connection.
  EXPECT_EQ(r.err.rfind("Error: checking download status: ", 0), 0u) << r.err;
  // The records are consulted before anything is fetched, so the failure leaves no file behind.
  EXPECT_TRUE(fs::is_empty(storage_.Path()));
  r = testsupport::RunDorvelanth({"ar", "sync"}, opts);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: querying database: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace dv::cli
