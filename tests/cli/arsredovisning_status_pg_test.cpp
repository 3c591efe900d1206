// `arsredovisning status` against PostgreSQL and a loopback bucket.
#include <gtest/gtest.h>

#include "cli/arsredovisning.h"
#include "support/ar_bucket.h"
#include "support/pg.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::ArBucket;
using testsupport::BucketObject;

// Checks how an archive URL yields its year and what the status report prints from the bucket
// listing, the downloads table and the storage directory. The fixture gives each test its own
// database, bucket and directory; rows go in through Download, then the program runs as a
// subprocess and its text is compared. The year is the segment between `arsredovisningar/` and a
// further slash: `20x4` is passed over for the later `2023`, and `2024` with no slash after it
// gives an empty string.
TEST(ArchiveYearTest, TakesTheYearSegment) {
  EXPECT_EQ(ArchiveYear("https://h/b/arsredovisningar/2024/01_1.zip"), "2024");
  EXPECT_EQ(ArchiveYear("https://h/arsredovisningar/20x4/arsredovisningar/2023/a.zip"), "2023");
  EXPECT_EQ(ArchiveYear("https://h/b/2024/01_1.zip"), "");
  EXPECT_EQ(ArchiveYear("https://h/arsredovisningar/2024"), "");
}

class ArStatusTest : public ::testing::Test {
 protected:
  ArStatusTest()
      : bucket_({{"arsredovisningar/2024/01_1.zip", "z"}, {"arsredovisningar/2024/02_1.zip", "z"},
                 {"arsredovisningar/2023/01_1.zip", "z"}}) {}
  testsupport::RunResult Run(std::vector<std::string> args) {
    auto opts = testsupport::IsolatedIn(cwd_.Str());
    opts.env["DORVELANTH_DATABASE_URL"] = db_.Url();
    opts.env["DORVELANTH_ARSREDOVISNING_BUCKET_URL"] = bucket_.URL();
    opts.env["DORVELANTH_ARSREDOVISNING_STORAGE_DIR"] = (cwd_ / "store").string();
    args.insert(args.begin(), {"arsredovisning", "status"});
    return testsupport::RunDorvelanth(args, opts);
  }
  // Every row gets the filename `f`, so the year in the report can only come from the URL. The URL
  // is pasted into the SQL text and must hold no single quote.
  void Download(const std::string& url, int files) {
    db_.Exec("INSERT INTO bolagsverket.arsredovisning_downloads (zip_filename, zip_url, zip_date, "
             "file_count, download_status, created_at, updated_at) VALUES ('f', '" + url +
             "', now(), " + std::to_string(files) + ", 'extracted', now(), now())");
  }
  testsupport::TempDir cwd_;
  testsupport::PgDatabase db_;
  ArBucket bucket_;
};

// With no rows tracked, --by-year prints no By Year section at all.
TEST_F(ArStatusTest, EmptyDatabase) {
  const auto r = Run({"--by-year"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Annual Report Status\n====================\n\nDownloads:\n"
            "  Available:       3 zip files\n  Tracked:         0 zip files\n"
            "  Remaining:       3 zip files\n  Empty batches:   0 (no reports)\n\n"
            "Files:\n  Total reports:   0 (from tracked downloads)\n  Indexed:         0\n"
            "  Parsed:          0\n");
}

TEST_F(ArStatusTest, YearsNewestFirstUnknownLastAndDiskUsage) {
  // Five tracked rows against three listed archives make Remaining 3 - 5 = -2; it is not held at
  // zero. The file counts add up to 5 + 0 + 2 + 1 + 0 = 8 reports, and the two zeros are the empty
  // batches.
  Download(bucket_.ObjectURL("arsredovisningar/2024/01_1.zip"), 5);
  Download(bucket_.ObjectURL("arsredovisningar/2024/02_1.zip"), 0);
  Download(bucket_.ObjectURL("arsredovisningar/2023/01_1.zip"), 2);
  Download("https://elsewhere/x.zip", 1);
  Download("https://elsewhere/y.zip", 0);
  // The tree holds 2048 + 1 + 1 = 2050 bytes, shown as 2.0 KB. stray.pdf lies in no year directory
  // and counts as a report under unknown, which comes first here but last in the database section.
  cwd_.Write("store/2024/01_1.zip", std::string(2048, 'z'));
  cwd_.Write("store/2024/reports/1/r.xhtml", "x");
  cwd_.Write("store/stray.pdf", "p");
  const auto r = Run({"--disk-usage", "--by-year"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Annual Report Status\n====================\n\nDownloads:\n"
            "  Available:       3 zip files\n  Tracked:         5 zip files\n"
            "  Remaining:       -2 zip files\n  Empty batches:   2 (no reports)\n\n"
            "By Year:\n  2024: 2 batches (5 reports, 1 empty)\n"
            "  2023: 1 batches (2 reports, 0 empty)\n"
            "  unknown: 2 batches (1 reports, 1 empty)\n\n"
            "Files:\n  Total reports:   8 (from tracked downloads)\n  Indexed:         0\n"
            "  Parsed:          0\n\nDisk Usage:\n  Location: " +
                (cwd_ / "store").string() +
                "\n  Total:    2.0 KB (3 files)\n\n  By Year:\n"
                "    unknown: 1 B (0 zips, 1 reports)\n    2024: 2.0 KB (1 zips, 1 reports)\n");
}

TEST_F(ArStatusTest, AFailingListingCountsNoneAndAMissingTreeIsEmpty) {
  // A failed listing does not fail the command: Available falls to 0 and Remaining to 0 - 1 = -1,
  // still with exit code 0.
  bucket_.SetListingStatus(500);
  Download(bucket_.ObjectURL("arsredovisningar/2024/01_1.zip"), 1);
  const auto r = Run({"--disk-usage"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  Available:       0 zip files\n  Tracked:         1 zip files\n"
                       "  Remaining:       -1 zip files\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("Disk Usage:\n  Location: " + (cwd_ / "store").string() +
                              "\n  Total:    0 B (0 files)\n"))
      << r.out;
}

}  // namespace
}  // namespace dv::cli
