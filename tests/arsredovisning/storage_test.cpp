// Storage maintenance of the annual-report tree: disk usage, pruning, moving, and the byte
// formatter of the maintenance commands.
#include "arsredovisning/storage.h"

#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>

#include "arsredovisning/downloader.h"
#include "support/temp_dir.h"

namespace dv::arsredovisning {
namespace {

namespace fs = std::filesystem;
using testsupport::ListTree;
using testsupport::ReadFile;
using testsupport::TempDir;

// The unit is picked from the raw byte count and rounding comes afterwards, so 1048575, one byte
// short of a megabyte, stays in KB: 1048575 / 1024 is 1023.999, printed as 1024.0. Counts below
// 1024, negative ones included, print as whole bytes.
TEST(FormatBytesTest, Table) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-5, "-5 B"},          {0, "0 B"},           {1023, "1023 B"},
      {1024, "1.0 KB"},      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"}, {1073741824, "1.0 GB"}, {1610612736, "1.5 GB"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(FormatBytes(n), text) << n;
}

class StorageTest : public ::testing::Test {
 protected:
  // The output callback holds the address of this fixture, so a downloader must not outlive the
  // test. Each call builds a new one, and all of them append to the same printed_.
  Downloader Make(const fs::path& root, bool verbose = false) {
    return NewDownloader({WithStorageDir(root.string()), WithVerbose(verbose),
                          WithOutput([this](std::string_view s) { printed_ += s; })});
  }
  TempDir t_;
  // Nothing clears this between calls, so an exact comparison covers all that the test has printed
  // so far.
  std::string printed_;
};

// Files are grouped by the first directory below the root, however deep they lie. Extensions match
// without regard to case, so r.PDF and a.XML count as reports, while notes.txt adds to files and
// bytes only.
TEST_F(StorageTest, DiskUsageCountsPerYearAndUnknown) {
  t_.Write("root/2024/01_1.zip", std::string(100, 'z'));
  t_.Write("root/2024/reports/556677/556677889_2023-12-31/r.xhtml", std::string(10, 'x'));
  t_.Write("root/2024/reports/556677/556677889_2023-12-31/r.PDF", std::string(20, 'p'));
  t_.Write("root/2023/notes.txt", "abc");
  t_.Write("root/2023/a.XML", "12345");
  t_.Write("root/loose.zip", "1234567");
  t_.Write("root/tmp/x.xhtml", "12");
  const auto usage = Make(t_ / "root").DiskUsage();
  ASSERT_TRUE(usage.ok());
  EXPECT_EQ(usage->storage_path, (t_ / "root").string());
  EXPECT_EQ(usage->total_files, 7);
  EXPECT_EQ(usage->total_bytes, 100 + 10 + 20 + 3 + 5 + 7 + 2);
  ASSERT_EQ(usage->by_year.size(), 3u);
  const YearStats y24 = usage->by_year.at("2024");
  EXPECT_EQ(y24.bytes, 130);
  EXPECT_EQ(y24.zip_count, 1);
  EXPECT_EQ(y24.report_count, 2);
  const YearStats y23 = usage->by_year.at("2023");
  EXPECT_EQ(y23.bytes, 8);
  EXPECT_EQ(y23.report_count, 1);
  // A file right in the root and a directory that is no year count as unknown.
  const YearStats unknown = usage->by_year.at("unknown");
  EXPECT_EQ(unknown.bytes, 9);
  EXPECT_EQ(unknown.zip_count, 1);
  EXPECT_EQ(unknown.report_count, 1);

  // A root that does not exist gives an empty result and no error.
  const auto missing = Make(t_ / "nothing").DiskUsage();
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->total_files, 0);
  EXPECT_TRUE(missing->by_year.empty());
}

TEST_F(StorageTest, PruneKeepsTheNewestYearsAndNeverTouchesOtherDirectories) {
  for (const char* y : {"2019", "2020", "2023", "2024"}) t_.Write(fmt::format("root/{}/f.zip", y), "12345");
  t_.Write("root/tmp/f.zip", "1");
  t_.Write("root/2aaa", "a file with a year-like name");
  // The empty age and the empty year name leave the limit of 2 as the only rule: 2023 and 2024
  // stay, 2019 and 2020 go with 5 bytes each. Both tmp and 2aaa sort after 2024, so either would
  // push out a real year if it were counted as one.
  const auto r = Make(t_ / "root", true).Prune(Context(), {}, 2, "", false, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->files_deleted, 2);
  EXPECT_EQ(r->bytes_freed, 10);
  EXPECT_TRUE(r->errors.empty());
  EXPECT_EQ(ListTree(t_ / "root"),
            (std::vector<std::string>{"2023", "2023/f.zip", "2024", "2024/f.zip", "2aaa", "tmp",
                                      "tmp/f.zip"}));
  EXPECT_NE(printed_.find("Deleted: 2019 (1 files, 0.0 MB)\n"), std::string::npos);
  EXPECT_NE(printed_.find("Deleted: 2020 (1 files, 0.0 MB)\n"), std::string::npos);
}

TEST_F(StorageTest, PruneByAgeDeletesTheYearsBeforeTheCutoff) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  const int this_year = tm.tm_year + 1900;
  // A year ago, by calendar year: everything before last year goes (a day of leeway keeps the
  // test steady around New Year).
  const int cutoff = this_year - 1;
  for (int y = cutoff - 2; y <= this_year; ++y) t_.Write(fmt::format("root/{}/x", y), "1");
  const auto r = Make(t_ / "root").Prune(Context(), std::chrono::hours(24 * 365), 0, "", false,
                                         false);
  ASSERT_TRUE(r.ok());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(t_ / "root")) left.push_back(e.path().filename());
  // directory_iterator gives no fixed order. Four-digit names sort as their numbers do, which
  // matches the ascending list built below.
  std::sort(left.begin(), left.end());
  // tm_yday counts from 0, so 365 is the 366th day. Going back 365 days from 31 December 2024
  // lands on 1 January 2024, still the same year, so 2023 is deleted too. On any other day it
  // lands in the year before, which is then kept.
  const int first_kept = tm.tm_yday == 365 ? cutoff + 1 : cutoff;  // 31 Dec of a leap year
  std::vector<std::string> want;
  for (int y = first_kept; y <= this_year; ++y) want.push_back(std::to_string(y));
  EXPECT_EQ(left, want);
}

TEST_F(StorageTest, PruneOfAMissingYearDeletesNothingAndReportsNoError) {
  t_.Write("root/2019/x", "1");
  // With age and count both zero, only the named year is a candidate, and its absence means there
  // is nothing to do.
  const auto r = Make(t_ / "root").Prune(Context(), {}, 0, "2018", false, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->files_deleted, 0);
  EXPECT_TRUE(r->errors.empty());
  EXPECT_TRUE(fs::exists(t_ / "root/2019/x"));
}

TEST_F(StorageTest, PruneRefusesAYearThatIsNoPlainName) {
  t_.Write("root/2019/x", "1");
  // This directory exists so that a year name leading out of the root would have something to
  // delete, and the check at the end would notice.
  t_.Write("victim/file", "1");
  // "." would name the root itself and ".." its parent. The last value begins with a year that
  // exists but ends outside the root.
  for (const std::string bad : {"../victim", ".", "..", "2019/../../victim"}) {
    const auto r = Make(t_ / "root").Prune(Context(), {}, 0, bad, false, false);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().Is(ErrorKind::kValidation));
  }
  EXPECT_TRUE(fs::exists(t_ / "victim/file"));
  EXPECT_TRUE(fs::exists(t_ / "root/2019/x"));
}

TEST_F(StorageTest, DryRunPruneListsAndCountsButDeletesNothing) {
  t_.Write("root/2019/a", std::string(1048576, 'a'));
  t_.Write("root/2019/b", std::string(524288, 'b'));
  t_.Write("root/2024/c", "c");
  // Keeping one year leaves 2019 as the candidate: 1048576 + 524288 = 1572864 bytes, which is 1.5
  // MB. The line is printed though verbose is off, and the exact comparison shows that 2024 is not
  // listed.
  const auto r = Make(t_ / "root").Prune(Context(), {}, 1, "", true, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(printed_, "Would delete: 2019 (2 files, 1.5 MB)\n");
  EXPECT_EQ(r->files_deleted, 2);
  EXPECT_EQ(r->bytes_freed, 1572864);
  EXPECT_EQ(r->records_purged, 0);
  EXPECT_TRUE(fs::exists(t_ / "root/2019/a"));
}

TEST_F(StorageTest, MoveCopiesVerifiesRemovesAndSwitchesTheRoot) {
  t_.Write("old/2024/01_1.zip", "zipdata");
  t_.Write("old/2024/reports/556677/x/r.xhtml", "<html/>");
  // Group access without anything for others differs from the usual mode of a new directory, so
  // the check after the move can tell copied permissions from default ones.
  fs::permissions(t_ / "old/2024/reports", fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec);
  Downloader d = Make(t_ / "old");
  // Neither new nor new/deeper exists yet, so the move has to create the parent as well. Both
  // files are 7 bytes long, hence the 14 below.
  const auto r = d.MoveStorage(Context(), (t_ / "new/deeper").string(), false, false);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->files_moved, 2);
  EXPECT_EQ(r->bytes_moved, 14);
  EXPECT_FALSE(fs::exists(t_ / "old"));
  EXPECT_EQ(ReadFile(t_ / "new/deeper/2024/reports/556677/x/r.xhtml"), "<html/>");
  EXPECT_EQ(fs::status(t_ / "new/deeper/2024/reports").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(d.GetStorageDir(), (t_ / "new/deeper").string());
}

TEST_F(StorageTest, MoveIsRefusedForTheSameOrANestedPlace) {
  t_.Write("root/2024/a", "1");
  fs::create_directory_symlink(t_ / "root", t_ / "alias");
  const std::string root = (t_ / "root").string();
  // Paths are compared after resolving trailing slashes, dot-dot parts and symbolic links, even
  // where the last part does not exist: alias/sub becomes root/sub and so counts as inside.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {root + "/", "new path is same as current path"},
      {(t_ / "x/../root").string(), "new path is same as current path"},
      {(t_ / "alias").string(), "new path is same as current path"},
      {root + "/2024/inside", "new path is inside the current storage directory"},
      {(t_ / "alias/sub").string(), "new path is inside the current storage directory"},
      {t_.Str(), "current storage directory is inside the new path"},
  };
  for (const auto& [target, message] : cases) {
    Downloader d = Make(t_ / "root");
    const auto r = d.MoveStorage(Context(), target, false, false);
    ASSERT_FALSE(r.ok()) << target;
    EXPECT_EQ(r.error().Message(), message) << target;
    EXPECT_EQ(d.GetStorageDir(), root);
  }
  // Relative spellings of the current root, from inside the temporary directory.
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process. The loop uses EXPECT because a failing
  // ASSERT would leave the test before the old directory is restored.
  fs::current_path(t_.Path());
  for (const std::string same : {"./root", "root/"}) {
    Downloader d = Make("root");
    const auto r = d.MoveStorage(Context(), same, false, false);
    EXPECT_FALSE(r.ok()) << same;
  }
  fs::current_path(cwd);
  EXPECT_EQ(ReadFile(t_ / "root/2024/a"), "1");
}

TEST_F(StorageTest, MoveRefusesAFileAsTargetAndATreeWithLinks) {
  t_.Write("root/2024/a", "1");
  t_.Write("afile", "x");
  auto r = Make(t_ / "root").MoveStorage(Context(), (t_ / "afile").string(), false, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "new path exists and is not a directory");

  t_.Write("elsewhere/secret", "s");
  fs::create_symlink(t_ / "elsewhere/secret", t_ / "root/2024/link");
  r = Make(t_ / "root").MoveStorage(Context(), (t_ / "dest").string(), false, false);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("2024/link is not a regular file"), std::string::npos);
  EXPECT_FALSE(fs::exists(t_ / "dest"));
  EXPECT_TRUE(fs::exists(t_ / "root/2024/a"));
}

TEST_F(StorageTest, MoveIntoAFilledDirectoryNeitherOverwritesNorLosesTheOldTree) {
  t_.Write("root/2024/a", "new content");
  t_.Write("dest/2024/a", "theirs");
  auto r = Make(t_ / "root").MoveStorage(Context(), (t_ / "dest").string(), false, false);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("copying files: copying 2024/a: "), std::string::npos);
  EXPECT_EQ(ReadFile(t_ / "dest/2024/a"), "theirs");
  EXPECT_EQ(ReadFile(t_ / "root/2024/a"), "new content");

  // Other files in the destination make the byte total disagree: the old tree stays.
  t_.Write("dest2/other", "123");
  // The check sums the whole destination: 11 bytes of "new content" plus the 3 already in
  // dest2/other give 14. The old tree may be removed only after this check has passed.
  r = Make(t_ / "root").MoveStorage(Context(), (t_ / "dest2").string(), false, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "copy verification failed: expected 11 bytes, got 14");
  EXPECT_EQ(ReadFile(t_ / "root/2024/a"), "new content");
}

TEST_F(StorageTest, DryRunAndConfigOnlyMoveNothing) {
  t_.Write("root/2024/a", std::string(1048576, 'a'));
  Downloader d = Make(t_ / "root");
  // The third argument asks for a report only. The root stays unchanged, so the next call on the
  // same object still starts from the old place.
  auto r = d.MoveStorage(Context(), (t_ / "dest").string(), true, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(printed_, fmt::format("Would move 1 files (1.0 MB) from {} to {}\n",
                                  (t_ / "root").string(), (t_ / "dest").string()));
  EXPECT_EQ(d.GetStorageDir(), (t_ / "root").string());
  EXPECT_FALSE(fs::exists(t_ / "dest"));

  // The fourth argument switches the root and does nothing else: the downloader then points at a
  // directory that does not exist, and the files stay where they were.
  r = d.MoveStorage(Context(), (t_ / "dest").string(), false, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(d.GetStorageDir(), (t_ / "dest").string());
  EXPECT_FALSE(fs::exists(t_ / "dest"));
  EXPECT_TRUE(fs::exists(t_ / "root/2024/a"));
}

}  // namespace
}  // namespace dv::arsredovisning
