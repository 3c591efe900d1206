// The download runs as `lantmateriet sync` drives them, against a loopback archive host.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "cli/lantmateriet.h"
#include "cli/progress/bar.h"
#include "cli/progress/format.h"
#include "common/text.h"
#include "support/capture.h"
#include "support/stac_catalogue.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpServer;
using testsupport::TempDir;
namespace fs = std::filesystem;

// The download functions are called in-process with standard output captured, and the tests
// compare the drawn text, the returned paths and the number of requests that reached the server.
// The helpers rebuild the expected lines with the program's own padding, size and bar functions,
// so these checks fix the layout and order of lines and not how a bar looks. Files written under
// the output directory before a run play the part of the cache. The last two tests need no server
// and check duplicate removal and the mapping of settings to manager options.
const std::string kErase = "\r\x1b[2K";

// The id becomes the code shown on the progress line and part of the file name, as in
// byggnader_kn0114.gpkg. The runs display only the name from within the title, without the words
// around it. The size is merely what the catalogue declares and may differ from the real file.
stac::Item Item(const std::string& id, const std::string& name, const std::string& href,
                std::int64_t size) {
  stac::Item it;
  it.id = id;
  it.properties.title = "Byggnader f\xC3\xB6r " + name + " kommun";
  it.assets.data.href = href;
  it.assets.data.file_size = size;
  return it;
}

std::string Rule60() {
  std::string r;
  for (int i = 0; i < 60; ++i) r += "\xE2\x95\x90";
  return r;
}

// "[pos/3] code name(30) size(10)  tail" as the sequential run draws it.
std::string SeqLine(const std::string& pos, const std::string& code, const std::string& name,
                     std::int64_t size, const std::string& tail) {
  // kErase returns the cursor to the first column and clears the whole line, so a shorter text
  // leaves nothing of a longer one behind. Each state of an item is thus one more redraw of the
  // same terminal line, and the captured output holds them all in sequence.
  return kErase + "[" + pos + "] " + code + " " + common::PadRight(name, 30) + " " +
         common::PadLeft(progress::FormatBytes(size), 10) + "  " + tail;
}

std::string BarLine(const std::string& pos, const std::string& code, const std::string& name,
                     int pct) {
  // The percentage is right-aligned in three places, so 7 gives "  7%" and 100 gives "100%", and
  // the line keeps its width as the bar advances.
  return kErase + "[" + pos + "] " + code + " " + common::PadRight(name, 30) + " " +
         progress::SmallBar().RenderPercent(pct) + " " + common::PadLeft(std::to_string(pct), 3) +
         "%";
}

// Everything after the summary's speed figure varies; the rest is exact.
std::string WithoutSpeed(const std::string& out) {
  return std::regex_replace(out, std::regex("  Avg speed:  [^\n]*\n"), "  Avg speed:  X\n");
}

class LmRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entry inside the archive is 3000 bytes, and that extracted size is what the summaries
    // add up. The archive's own length, returned by size(), is what the items declare.
    archive_ = testsupport::ZipWith("data.gpkg", std::string(3000, 'g'));
    srv_.Server().Get("/a.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(archive_, "application/zip");
    });
    srv_.Server().Get("/missing.zip",
                     [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // The routes are registered before the server starts, so no request can arrive ahead of its
    // handler.
    srv_.Start();
    settings_.username = "anna";
    settings_.password = "hemligt";
    settings_.output_dir = dir_.Str();
    // One retry and a delay of a millisecond keep the failing downloads short, which the expected
    // "Sync completed in 0s" relies on.
    settings_.max_retries = 1;
    settings_.auth_host = "127.0.0.1";
    settings_.retry_delay = 1ms;
  }
  std::int64_t size() const { return static_cast<std::int64_t>(archive_.size()); }

  // Declared before srv_ and so destroyed after it: the handler for /a.zip reads this string
  // through the captured fixture pointer.
  std::string archive_;
  HttpServer srv_;
  TempDir dir_;
  LmDownloadSettings settings_;
};

TEST_F(LmRunTest, SequentialRunShowsOneLinePerItemAndASummary) {
  // One GeoPackage is in the cache already.
  dir_.Write("byggnader/byggnader_kn0114.gpkg", std::string(1000, 'c'));
  // Names are limited to 30 characters. The 31-character one is cut to its first 27 plus "...",
  // while the one of exactly 30 is shown whole.
  const std::string name31 = "Abcdefghijklmnopqrstuvwxyz01234";  // 31 bytes
  const std::string name30 = "Abcdefghijklmnopqrstuvwxyz0123";   // 30 bytes
  // The first item declares 2048 bytes but its cached file has 1000. It still counts as a cache
  // hit: its line shows the declared size, and the summary adds the real one.
  std::vector<stac::Item> items = {
      Item("0114", "Upplands V\xC3\xA4sby", srv_.Url("/a.zip"), 2048),
      Item("0180", name31, srv_.Url("/a.zip"), size()),
      Item("1480", name30, srv_.Url("/missing.zip"), 0),
  };
  testsupport::StdoutCapture out;
  std::vector<std::string> paths;
  Status st = RunLmSequentialDownload(Context(), "byggnader", items, settings_, paths);
  // A failed item does not fail the run. The status stays ok, the 404 appears on the item's line
  // and in the summary, and its path is missing from the result, which otherwise follows the order
  // of the items.
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(paths, (std::vector<std::string>{dir_.Str() + "/byggnader/byggnader_kn0114.gpkg",
                                             dir_.Str() + "/byggnader/byggnader_kn0180.gpkg"}));

  const std::string cut = "Abcdefghijklmnopqrstuvwxyz0...";
  const std::string vasby = "Upplands V\xC3\xA4sby";
  // A cached item goes straight to a full bar without any steps between.
  std::string want = SeqLine("1/3", "0114", vasby, 2048, "downloading...") +
                     BarLine("1/3", "0114", vasby, 100) +
                     SeqLine("1/3", "0114", vasby, 2048, "cached\n") +
                     SeqLine("2/3", "0180", cut, size(), "downloading...");
  ASSERT_EQ(out.Str().rfind(want, 0), 0u) << out.Str();
  const std::string rest = out.Str().substr(want.size());
  // The downloaded item's bar lines end at 100 %, then its final line.
  const std::string done =
      BarLine("2/3", "0180", cut, 100) + SeqLine("2/3", "0180", cut, size(), "done\n");
  // How many bar lines are drawn during the download depends on how the data arrives, so the test
  // searches for the final pair and compares exactly only from there on.
  const auto at = rest.find(done);
  ASSERT_NE(at, std::string::npos) << rest;
  EXPECT_EQ(WithoutSpeed(rest.substr(at + done.size())),
            SeqLine("3/3", "1480", name30, 0, "downloading...") +
                SeqLine("3/3", "1480", name30, 0, "ERROR: file not found (404)\n") + "\n" +
                Rule60() + "\n" +
                "Sync completed in 0s\n"
                "  Downloaded: 1\n"
                "  From cache: 1\n"
                "  Failed:     1\n"
                "  Total size: " +
                progress::FormatBytes(1000 + 3000) +
                "\n"
                "  Avg speed:  X\n");
}

TEST_F(LmRunTest, SequentialRunStopsBeforeTheNextItemWhenInterrupted) {
  std::vector<stac::Item> items = {Item("0114", "A", srv_.Url("/a.zip"), size()),
                                   Item("0180", "B", srv_.Url("/a.zip"), size())};
  auto [ctx, cancel] = Context().WithCancel();
  // Cancelling before the call makes the outcome certain: the run sees the cancelled context
  // before its first item, so nothing is requested and 0 of 2 is reported.
  cancel();
  testsupport::StdoutCapture out;
  std::vector<std::string> paths;
  Status st = RunLmSequentialDownload(ctx, "byggnader", items, settings_, paths);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "context canceled");
  // The sequential run prints this line in place of the summary and returns the context's error.
  EXPECT_EQ(out.Str(), "\nInterrupted after 0/2\n");
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(srv_.RequestCount(), 0u);
}

// The worker count is not cut down to the number of items: all five get a line, and the surplus
// ones end as idle too. The total of 5.9 KB is two extracted files of 3000 bytes, 6000 / 1024 =
// 5.86.
TEST_F(LmRunTest, ParallelRunWithMoreWorkersThanItems) {
  std::vector<stac::Item> items = {Item("0114", "A", srv_.Url("/a.zip"), size()),
                                   Item("0180", "B", srv_.Url("/a.zip"), size()),
                                   Item("1480", "C", srv_.Url("/missing.zip"), size())};
  testsupport::StdoutCapture out;
  auto paths = RunLmParallelDownload(Context(), "byggnader", items, 5, settings_);
  // Workers finish in no fixed order, so the paths are sorted before they are compared.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{dir_.Str() + "/byggnader/byggnader_kn0114.gpkg",
                                             dir_.Str() + "/byggnader/byggnader_kn0180.gpkg"}));
  const std::string s = out.Str();
  // First frame, then redraws over six lines; the last frame shows every worker idle.
  ASSERT_EQ(s.rfind("Worker 1: initializing...\nWorker 2: initializing...\nWorker 3: "
                    "initializing...\nWorker 4: initializing...\nWorker 5: initializing...\n"
                    "Overall:  " +
                        progress::SmallBar().RenderPercent(0) + " 0%\n",
                    0),
            0u)
      << s;
  // The cursor moves up six lines, one for each of the five workers plus the overall line, and
  // each line is cleared before it is rewritten. A different worker count needs a different number
  // here. The failed item counts as finished, so the bar reaches 3/3.
  const std::string last =
      "\x1b[6A\x1b[2KWorker 1: idle\n\x1b[2KWorker 2: idle\n\x1b[2KWorker 3: idle\n"
      "\x1b[2KWorker 4: idle\n\x1b[2KWorker 5: idle\n\x1b[2KOverall:  " +
      progress::DefaultBar().RenderPercent(100) + " 100% (3/3) ETA <1s\n\n";
  // Searching from the end picks the last such frame, should the same one have been drawn more
  // than once.
  const auto at = s.rfind(last);
  ASSERT_NE(at, std::string::npos) << s;
  // The summary follows the last frame; nothing is drawn after it.
  EXPECT_EQ(WithoutSpeed(s.substr(at + last.size())),
            Rule60() +
                "\nSync completed in 0s\n  Downloaded: 2\n  From cache: 0\n  Failed:     1\n"
                "  Total size: 5.9 KB\n  Avg speed:  X\n");
}

// Unlike the sequential run, a cancelled parallel run still returns paths and prints a summary.
// The cached file is delivered, the two items that would need the network count as failed, and the
// total of 6 B is the length of the text "cached".
TEST_F(LmRunTest, InterruptedParallelRunServesOnlyTheCache) {
  dir_.Write("byggnader/byggnader_kn0180.gpkg", "cached");
  std::vector<stac::Item> items = {Item("0114", "A", srv_.Url("/a.zip"), size()),
                                   Item("0180", "B", srv_.Url("/a.zip"), size()),
                                   Item("1480", "C", srv_.Url("/a.zip"), size())};
  auto [ctx, cancel] = Context().WithCancel();
  cancel();
  testsupport::StdoutCapture out;
  auto paths = RunLmParallelDownload(ctx, "byggnader", items, 2, settings_);
  EXPECT_EQ(paths, std::vector<std::string>{dir_.Str() + "/byggnader/byggnader_kn0180.gpkg"});
  EXPECT_EQ(srv_.RequestCount(), 0u);
  const std::string s = WithoutSpeed(out.Str());
  EXPECT_NE(s.find("  Downloaded: 0\n  From cache: 1\n  Failed:     2\n  Total size: 6 B\n"),
            std::string::npos)
      << s;
}

// The function shortens the list in place and returns how many items it dropped. Five items with
// two repeated ids give 2 dropped and 3 left in their original order, and the differing addresses
// show which copy of each id was kept.
TEST(LmRuns, DuplicateItemsAreDroppedKeepingTheFirst) {
  std::vector<stac::Item> items = {Item("0114", "A", "u1", 1), Item("0180", "B", "u2", 2),
                                   Item("0114", "A2", "u3", 3), Item("0180", "B2", "u4", 4),
                                   Item("1480", "C", "u5", 5)};
  EXPECT_EQ(DropDuplicateItems(items), 2);
  // This has to stop the test on failure, because the lines below index into the list.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].DownloadURL(), "u1");
  EXPECT_EQ(items[1].DownloadURL(), "u2");
  EXPECT_EQ(items[2].id, "1480");
}

TEST(LmRuns, ManagerOptionsFollowTheSettings) {
  LmDownloadSettings s;
  s.output_dir = "/data/lm";
  s.max_retries = 7;
  s.force = true;
  // KeepFiles is expected to be true although the settings above do not mention it.
  auto m = lantmateriet::download::NewManager(LmManagerOptions(s));
  EXPECT_EQ(m.OutputDir(), "/data/lm");
  EXPECT_EQ(m.MaxRetries(), 7);
  EXPECT_TRUE(m.Force());
  EXPECT_TRUE(m.KeepFiles());
}

}  // namespace
}  // namespace dv::cli
