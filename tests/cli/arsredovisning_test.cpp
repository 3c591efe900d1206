// The pieces of the annual-report commands that need no database: the names of the weekly
// archives, ISO weeks, the selection of `download`, the parallel display's lines, and `check`
// against a loopback bucket.
#include "cli/arsredovisning.h"

#include <gtest/gtest.h>

#include "support/ar_bucket.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::ArBucket;
using testsupport::BucketObject;

// Covers how archive names become weeks and batches, how weeks become date ranges, which archives
// `download` picks, the progress lines of parallel workers, and `check` run as a subprocess. The
// direct tests pass in values built by hand, many of them with Zip, while RunCheck starts the
// program against a bucket owned by the test. A name is read from the left with at most two
// characters for the week: 123_4.zip gives week 12 and, as a 3 stands where the underscore
// belongs, batch 0. A part that cannot be read stays 0.
TEST(ArchiveNames, ParseZipFilename) {
  struct Case {
    std::string name;
    int week;
    int batch;
  };
  const std::vector<Case> cases = {
      {"01_1.zip", 1, 1},  {"52_12.zip", 52, 12}, {"123_4.zip", 12, 0},
      {"notes.zip", 0, 0}, {"7_3.zip", 7, 3},     {"-1_2.zip", -1, 2},
      {"05.zip", 5, 0},    {"05_x.zip", 5, 0},    {"", 0, 0},
  };
  for (const auto& c : cases) {
    const ZipName n = ParseZipFilename(c.name);
    EXPECT_EQ(n.week, c.week) << c.name;
    EXPECT_EQ(n.batch, c.batch) << c.name;
  }
}

// These are ISO weeks, Monday to Sunday, where week 1 is the one holding January 4; week 1 of 2025
// therefore starts on December 30, 2024. The month is named twice only when the range crosses into
// another. February 2024 has 29 days, which is why week 9 ends on March 3.
TEST(ArchiveNames, WeekDateRange) {
  EXPECT_EQ(WeekDateRange(2024, 1), "Jan 1-7");
  EXPECT_EQ(WeekDateRange(2024, 52), "Dec 23-29");
  EXPECT_EQ(WeekDateRange(2025, 1), "Dec 30 - Jan 5");
  EXPECT_EQ(WeekDateRange(2025, 2), "Jan 6-12");
  EXPECT_EQ(WeekDateRange(2020, 53), "Dec 28 - Jan 3");
  // A week the year does not have: the arithmetic runs on into the next year.
  EXPECT_EQ(WeekDateRange(2021, 53), "Jan 3-9");
  EXPECT_EQ(WeekDateRange(2024, 9), "Feb 26 - Mar 3");
}

ZipInfo Zip(const std::string& year, const std::string& file, std::int64_t size = 0,
            const std::string& modified = "") {
  ZipInfo z;
  z.year = year;
  z.filename = file;
  z.url = "https://bucket/arsredovisningar/" + year + "/" + file;
  z.size = size;
  // Without a time both date fields keep their default, which --latest does not select. A text
  // that is given must parse, as the result is dereferenced directly.
  if (!modified.empty()) z.date = *common::ParseRfc3339(modified);
  z.last_modified = z.date;
  return z;
}

// Weeks are compared as numbers, so 1_3.zip counts together with 01_1.zip and 01_2.zip.
TEST(ArchiveNames, CountBatchesForWeek) {
  const std::vector<ZipInfo> zips = {Zip("2024", "01_1.zip"), Zip("2024", "01_2.zip"),
                                     Zip("2023", "01_1.zip"), Zip("2024", "02_1.zip"),
                                     Zip("2024", "1_3.zip")};
  EXPECT_EQ(CountBatchesForWeek(zips, "2024", 1), 3);
  EXPECT_EQ(CountBatchesForWeek(zips, "2023", 1), 1);
  EXPECT_EQ(CountBatchesForWeek(zips, "2024", 3), 0);
}

// Keeps the year in front, since 01_1.zip occurs under several years in the listing.
std::vector<std::string> Names(const std::vector<ZipInfo>& zips) {
  std::vector<std::string> out;
  for (const auto& z : zips) out.push_back(z.year + "/" + z.filename);
  return out;
}

TEST(SelectArchives, ByNameLatestYearAndSince) {
  // Two entries share the newest time, to test the tie. The undated 2022 entry stands last to show
  // that the selection keeps the listing's order and does not sort by year.
  const std::vector<ZipInfo> listing = {
      Zip("2023", "01_1.zip", 0, "2023-01-09T00:00:00Z"),
      Zip("2024", "01_1.zip", 0, "2024-01-08T00:00:00Z"),
      Zip("2024", "26_1.zip", 0, "2024-07-01T00:00:00Z"),
      Zip("2025", "01_1.zip", 0, "2024-07-01T00:00:00Z"),
      Zip("2022", "40_1.zip"),
  };
  struct Case {
    std::vector<std::string> args;
    ArDownloadFlags flags;
    std::vector<std::string> want;
  };
  ArDownloadFlags latest;
  latest.latest = true;
  latest.year = "2022";  // plays no part beside --latest
  ArDownloadFlags year;
  year.year = "2024";
  ArDownloadFlags since;
  since.since = "2024-06-30";  // only the year counts
  ArDownloadFlags both;
  both.year = "2025";
  both.since = "2024-12-31";
  // A name argument beats the flags: `year` asks for 2024, yet the first 01_1.zip in the listing
  // is from 2023. --since 2024-06-30 still takes the archive dated January 2024. With both flags
  // an archive must pass both, which leaves only 2025.
  const std::vector<Case> cases = {
      {{"2024/01_1.zip"}, {}, {"2024/01_1.zip"}},
      {{"01_1.zip", "ignored"}, year, {"2023/01_1.zip"}},  // the first in listing order
      {{}, latest, {"2024/26_1.zip"}},                     // the first of two equal times
      {{}, year, {"2024/01_1.zip", "2024/26_1.zip"}},
      {{}, since, {"2024/01_1.zip", "2024/26_1.zip", "2025/01_1.zip"}},
      {{}, both, {"2025/01_1.zip"}},
      {{},
       {},
       {"2023/01_1.zip", "2024/01_1.zip", "2024/26_1.zip", "2025/01_1.zip", "2022/40_1.zip"}},
  };
  for (const auto& c : cases) {
    const auto got = SelectArchives(listing, c.args, c.flags, false);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(Names(*got), c.want) << (c.args.empty() ? "" : c.args[0]);
  }

  // A listing without times selects nothing for --latest.
  const auto none = SelectArchives({Zip("2024", "01_1.zip")}, {}, latest, false);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  auto missing = SelectArchives(listing, {"nothing.zip"}, {}, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "zip file not found: nothing.zip");

  ArDownloadFlags bad;
  bad.since = "30/06/2024";
  missing = SelectArchives(listing, {}, bad, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message().rfind("invalid --since date format (use YYYY-MM-DD): ", 0),
            0u);
}

TEST(ParallelDisplay, WorkerLines) {
  ArWorkerStatus s;
  // While active is false, the line reads idle and shows none of the other fields.
  EXPECT_EQ(FormatWorkerLine(3, s), "Worker 3: idle");
  s.active = true;
  s.year = "2024";
  s.week = 1;
  s.batch = 2;
  s.total_batch = 3;
  s.zip_index = 1;
  s.total_zips = 2;
  s.state = "downloading";
  s.percent = 40;
  // The date range and the state are padded to fixed widths, so the lines of several workers stay
  // aligned whatever week or state they show.
  EXPECT_EQ(FormatWorkerLine(1, s),
            "Worker 1: 2024 week 01 - Jan 1-7         batch 2/3  zip   1/2    [downloading  40%]");
  // Week 1 of 2025 gives a longer date range to test the padding. An index beyond the total is
  // printed as it stands, 4/3.
  s.year = "2025";
  s.zip_index = 4;
  s.total_zips = 3;
  s.state = "checking";
  s.percent = 0;
  EXPECT_EQ(FormatWorkerLine(8, s),
            "Worker 8: 2025 week 01 - Dec 30 - Jan 5  batch 2/3  zip   4/3    [checking      0%]");
}

TEST(ParallelDisplay, OverallLine) {
  // 3 of 8 is 37.5%, cut to 37. The bar is filled from the cut percentage: 40 * 37 / 100 = 14.8
  // gives 14 marks, where 3/8 of 40 would give 15.
  EXPECT_EQ(FormatOverallLine(3, 8),
            "Overall: [==============                          ] [37%] (3/8)");
  // A total of zero must give 0% and an empty bar without dividing by it.
  EXPECT_EQ(FormatOverallLine(0, 0), "Overall: [" + std::string(40, ' ') + "] [0%] (0/0)");
  EXPECT_EQ(FormatOverallLine(5, 5), "Overall: [" + std::string(40, '=') + "] [100%] (5/5)");
}

// `check` runs as the program, against a loopback bucket.
testsupport::RunResult RunCheck(const ArBucket& bucket, std::vector<std::string> extra = {}) {
  testsupport::TempDir cwd;
  auto opts = testsupport::IsolatedIn(cwd.Str());
  opts.env["DORVELANTH_ARSREDOVISNING_BUCKET_URL"] = bucket.URL();
  // Uses the short alias of the group, and two stray words to show that `check` ignores positional
  // arguments.
  std::vector<std::string> args = {"ar", "check", "extra", "words"};
  args.insert(args.end(), extra.begin(), extra.end());
  return testsupport::RunDorvelanth(args, opts);
}

TEST(ArCheck, ListsArchivesByYearNewestFirst) {
  const std::int64_t gib = 1073741824;
  std::vector<BucketObject> objects;
  for (const char* key :
       {"2023/01_1.zip", "2023/02_1.zip", "2023/03_1.zip", "2024/01_1.zip", "2024/02_1.zip"}) {
    // The body is one byte but the listed size is half a GiB, so two files make 1.0 GB and three
    // make 1.5 GB.
    objects.emplace_back(std::string("arsredovisningar/") + key, "z",
                         testsupport::ObjectMode::kLength, "2024-01-01T00:00:00Z", gib / 2);
  }
  // With two keys to a page the five objects arrive as 2, 2 and 1, so the verbose run reports
  // running totals of 2 and 4 before the last page.
  ArBucket bucket(objects, 2);
  auto r = RunCheck(bucket);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Checking for available annual report files...\n"
            "\nFound 5 zip files across 2 years:\n" +
                std::string(36, '-') +
                "\n"
                "  2024: 2 files (1.0 GB)\n"
                "  2023: 3 files (1.5 GB)\n");
  r = RunCheck(bucket, {"-v"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("...\n  Fetched 2 files, continuing...\n  Fetched 4 files, continuing...\n"),
            std::string::npos)
      << r.out;
}

// An empty bucket is a success with its own message. A failing listing ends `check` with exit code
// 1, unlike `status`, which counts no archives and goes on.
TEST(ArCheck, EmptyBucketAndFailingListing) {
  ArBucket bucket({});
  auto r = RunCheck(bucket);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Checking for available annual report files...\nNo zip files found\n");
  bucket.SetListingStatus(503);
  r = RunCheck(bucket);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: listing zip files: unexpected status: 503\n");
}

TEST(ArGroup, AliasesAndHelp) {
  testsupport::TempDir cwd;
  const auto opts = testsupport::IsolatedIn(cwd.Str());
  for (const char* name : {"arsredovisning", "ar", "annual-reports"}) {
    auto r = testsupport::RunDorvelanth({name}, opts);
    EXPECT_EQ(r.exit_code, 0) << name;
    EXPECT_EQ(r.out.rfind("Download, extract, and process annual reports from Bolagsverket.\n", 0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("      --storage-dir string   Storage directory for annual reports\n"),
              std::string::npos);
  }
  // A word that names no sub-command prints the group's help.
  auto r = testsupport::RunDorvelanth({"ar", "nonsense"}, opts);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Available Commands:\n  check "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace dv::cli
