// `arsredovisning prune` and `move-storage` as the program runs them (neither needs the
// database), and the age durations of --older-than.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/arsredovisning.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Pins down the ages that --older-than accepts, then runs `prune` and `move-storage` as
// subprocesses on a temporary storage tree. The fixture points the program at `store` under its
// own directory; the tests write files there, run a command and compare its output, its exit code
// and what is left on disk. Steps within a test build on each other: runs that must change nothing
// come before the one that deletes or moves.
TEST(ParseAgeDuration, UnitsLimitsAndErrors) {
  using std::chrono::hours;
  // A month is 30 days and a year 365, so 3m is 90 days and 2y is 730. A fraction is dropped: 1.5y
  // is one year. The limit of 36500 days is itself accepted, and -0d passes as zero.
  const std::vector<std::pair<std::string, hours>> good = {
      {"365d", hours(24 * 365)}, {"2w", hours(24 * 14)},   {"3m", hours(24 * 90)},
      {"2y", hours(24 * 730)},   {"36500d", hours(24 * 36500)}, {"1.5y", hours(24 * 365)},
      {" +4d", hours(96)},       {"0d", hours(0)},         {"-0d", hours(0)}};
  for (const auto& [text, want] : good) {
    const auto got = ParseAgeDuration(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().Message();
    EXPECT_EQ(*got, want) << text;
  }
  // Text under two characters is a format error whatever it holds, so `d` fails differently from
  // `-d`. Each unit has its own limit, and a number too long for an integer is reported as
  // invalid, not as too large. Units are case-sensitive, and an unprintable one is shown escaped.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"2", "invalid duration format"},
      {"", "invalid duration format"},
      {"2Y", "unknown unit: Y (use d, w, m, or y)"},
      {"5h", "unknown unit: h (use d, w, m, or y)"},
      {"x5d", "invalid number: x5"},
      {"d", "invalid duration format"},
      {"-d", "invalid number: -"},
      {"99999999999999999999d", "invalid number: 99999999999999999999"},
      {"-3d", "duration cannot be negative"},
      {"101y", "duration too large: max 100 years"},
      {"36501d", "duration too large: max 36500 days"},
      {"5201w", "duration too large: max 5200 weeks"},
      {"1201m", "duration too large: max 1200 months"},
      {"2\x1b", "unknown unit: \\x1b (use d, w, m, or y)"}};
  for (const auto& [text, message] : bad) {
    const auto got = ParseAgeDuration(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().Message(), message) << text;
  }
}

class StorageCommandTest : public ::testing::Test {
 protected:
  testsupport::RunResult Run(std::vector<std::string> args) {
    auto opts = testsupport::IsolatedIn(cwd_.Str());
    // Neither command opens the database: an address nobody answers proves it.
    opts.env["DORVELANTH_DATABASE_URL"] = "postgres://nobody@127.0.0.1:1/none";
    opts.env["DORVELANTH_ARSREDOVISNING_STORAGE_DIR"] = (cwd_ / "store").string();
    args.insert(args.begin(), "arsredovisning");
    return testsupport::RunDorvelanth(args, opts);
  }
  TempDir cwd_;
};

TEST_F(StorageCommandTest, PruneNeedsExactlyOneCriterion) {
  // Gives a prune that wrongly went ahead something to delete; the check after the loop needs it
  // still there.
  cwd_.Write("store/2019/a", "1");
  // A zero age and a negative --keep-years count as not given, so they get the same message as no
  // flag at all.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"prune"}, "must specify one of: --year, --older-than, or --keep-years"},
      {{"prune", "--older-than", "0d"}, "must specify one of: --year, --older-than, or --keep-years"},
      {{"prune", "--keep-years", "-1"}, "must specify one of: --year, --older-than, or --keep-years"},
      {{"prune", "--older-than", "365d", "--keep-years", "2"},
       "can only specify one of: --year, --older-than, or --keep-years"},
      {{"prune", "--older-than", "2Y"},
       "invalid --older-than value: unknown unit: Y (use d, w, m, or y)"},
  };
  for (const auto& [args, message] : cases) {
    const auto r = Run(args);
    EXPECT_EQ(r.exit_code, 1) << args.back();
    EXPECT_EQ(r.err, "Error: " + message + "\n");
  }
  EXPECT_TRUE(fs::exists(cwd_ / "store/2019/a"));
}

TEST_F(StorageCommandTest, PruneDeletesAndSummarises) {
  cwd_.Write("store/2019/a", std::string(2048, 'a'));
  cwd_.Write("store/2024/b", "b");
  // The dry run comes first because the real run below needs the 2019 file. Its 2048 bytes read
  // 0.0 MB in the per-year line and 2.0 KB in the summary.
  auto r = Run({"prune", "--keep-years", "1", "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Would delete: 2019 (1 files, 0.0 MB)\n\nPrune Summary\n=============\n"
            "  Would delete: 1 files\n  Would free:   2.0 KB\n");
  EXPECT_TRUE(fs::exists(cwd_ / "store/2019/a"));

  // The real run prints the summary without a line per year. --purge-db is accepted but removes no
  // records, and the output says so.
  r = Run({"prune", "--year", "2019", "--purge-db"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "\nPrune Summary\n=============\n  Deleted: 1 files\n  Freed:   2.0 KB\n"
            "  Database records: none removed (--purge-db removes no records)\n");
  EXPECT_FALSE(fs::exists(cwd_ / "store/2019"));
  EXPECT_TRUE(fs::exists(cwd_ / "store/2024/b"));

  r = Run({"prune", "--year", "../../etc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: pruning: invalid year \"../../etc\"", 0), 0u) << r.err;
}

TEST_F(StorageCommandTest, MoveStorageTakesOnePathAndSaysWhatItDid) {
  cwd_.Write("store/2024/a.zip", "12345");
  auto r = Run({"move-storage"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: accepts 1 arg(s), received 0\n");
  r = Run({"move-storage", "a", "b"});
  EXPECT_EQ(r.err, "Error: accepts 1 arg(s), received 2\n");

  const std::string store = (cwd_ / "store").string();
  const std::string dest = (cwd_ / "dest").string();
  // Neither this dry run nor the --config-only run after it touches the tree, so the real move
  // still finds the single 5-byte file.
  r = Run({"move-storage", dest, "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Moving storage from " + store + " to " + dest + "...\nWould move 1 files (0.0 MB) from " +
                       store + " to " + dest + "\n\nMove Summary\n============\n  Would move: 1 files (5 B)\n");

  // No configuration is written: the output names the setting to change, and the destination is
  // not even created.
  r = Run({"move-storage", dest, "--config-only"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("Config updated"), std::string::npos);
  EXPECT_NE(r.out.find("  No files moved and no configuration written.\n  To use " + dest +
                       " as the storage root, set arsredovisning.storage_dir (or pass "
                       "--storage-dir).\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dest));

  r = Run({"move-storage", dest});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Moving storage from " + store + " to " + dest +
                       "...\n\nMove Summary\n============\n  Moved: 1 files (5 B)\n  New location: " +
                       dest + "\n");
  EXPECT_FALSE(fs::exists(store));
  EXPECT_EQ(testsupport::ReadFile(cwd_ / "dest/2024/a.zip"), "12345");

  // The files now live in dest, so --storage-dir has to override the environment, which still
  // names the old store. The target lies below that root, and such a move is refused.
  r = Run({"move-storage", dest + "/2024/x", "--storage-dir", dest});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: moving storage: new path is inside the current storage directory\n");
}

}  // namespace
}  // namespace dv::cli
