// The land-survey download runs: sequential with one in-place line, or parallel with 1 to 8
// workers under a live display redrawn ten times a second; both end with one summary.
#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "cli/lantmateriet.h"
#include "cli/progress/bar.h"
#include "cli/progress/format.h"
#include "cli/progress/inplace.h"
#include "cli/progress/ticker.h"
#include "cli/progress/worker_display.h"
#include "common/text.h"
#include "lantmateriet/gpkg/reader.h"

namespace dv::cli {

namespace download = lantmateriet::download;

namespace {

using Clock = std::chrono::steady_clock;

// The display's frame rate.
constexpr auto kFrameInterval = std::chrono::milliseconds(100);

// Truncated whole percent, kept within 0 to 100; an unknown size (`total` of 0 or less) gives 0.
// The multiplication comes first because the division is integral: 1 of 3 gives 100 / 3 = 33,
// while 1 / 3 first would give 0. 12 of 10 gives 120 and is clamped to 100.
int PercentOf(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 0;
  return static_cast<int>(std::clamp<std::int64_t>(done * 100 / total, 0, 100));
}

// Counts a finished item; the caller holds the lock.
void CountOutcome(LmDownloadState& st, const Result<download::DownloadResult>& r) {
  // Failures count as completed too, so the overall bar still reaches its end when items fail.
  // `completed` stays the sum of `downloaded`, `cached` and `failed`.
  ++st.completed;
  if (!r.ok()) {
    ++st.failed;
    return;
  }
  if (r->from_cache) {
    ++st.cached;
  } else {
    ++st.downloaded;
  }
  st.bytes += r->file_size;
}

// Redraws the line of the item in progress. Padding the name to 30 keeps the bar in the same
// column from item to item.
void RenderLmSingleProgressUpdate(int pos, int total, const std::string& code,
                                  const std::string& name, int percent) {
  progress::PrintInPlace("[{}/{}] {} {} {} {:>3}%", pos, total, code, common::PadRight(name, 30),
                         progress::SmallBar().RenderPercent(percent), percent);
}

void InitLmProgressDisplay(progress::MultiWorkerDisplay& display) { display.Init(); }

// One frame, drawn under the lock so it shows one consistent snapshot.
void RenderLmProgress(LmDownloadState& st, progress::MultiWorkerDisplay& display) {
  std::lock_guard lk(st.mu);
  std::vector<progress::WorkerState> states;
  states.reserve(st.workers.size());
  for (std::size_t i = 0; i < st.workers.size(); ++i) {
    const LmWorkerStatus& w = st.workers[i];
    progress::WorkerState s;
    // Slots count from 0, the ids on screen from 1.
    s.id = static_cast<int>(i) + 1;
    s.active = w.active;
    s.label = w.kommun_kod;
    s.sub_label = w.kommun_namn;
    s.percent = w.percent;
    states.push_back(std::move(s));
  }
  // Measured in finished items, not bytes: 3 of 8 shows 37% however far the running downloads are.
  const int overall = PercentOf(st.completed, st.total);
  std::string suffix;
  // The estimate needs at least one finished item. It takes the average rate since the start: 4 of
  // 12 items in 16 s is 0.25 per second, so the 8 left give 32 s.
  if (st.completed > 0) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - st.start_time).count();
    const double rate = elapsed > 0 ? st.completed / elapsed : 0;
    if (rate > 0) {
      const auto remaining = std::chrono::seconds(
          static_cast<std::int64_t>(static_cast<double>(st.total - st.completed) / rate));
      suffix = " ETA " + progress::FormatDuration(remaining);
    }
  }
  display.Update(states, overall, st.completed, st.total, suffix);
}

// Body of one download thread. Threads share the item list through `next` and share `st` and
// `paths` under `st.mu`, while each has its own manager and its own slot. A failed item is only
// counted and the loop goes on; it ends when the index runs past the list, and `ctx` acts through
// the download call.
void LmDownloadWorker(const Context& ctx, int id, const std::string& collection,
                      const std::vector<stac::Item>& items, std::atomic<std::size_t>& next,
                      const LmDownloadSettings& settings, LmDownloadState& st,
                      std::vector<std::string>& paths) {
  download::Manager manager = download::NewManager(LmManagerOptions(settings));
  const auto slot = static_cast<std::size_t>(id);
  for (;;) {
    // The atomic increment hands each index to exactly one worker. With 3 items and 2 workers,
    // indexes 0 to 2 are downloaded, and 3 and 4 each end a worker.
    const std::size_t i = next.fetch_add(1);
    if (i >= items.size()) break;
    const stac::Item& item = items[i];
    {
      // This scope releases the lock before the transfer starts. The progress callback takes the
      // same non-recursive mutex, and the other workers and the display need it while this
      // download runs.
      std::lock_guard lk(st.mu);
      LmWorkerStatus& w = st.workers[slot];
      w.active = true;
      w.kommun_kod = LmDisplayText(item.KommunKod(), 1 << 10);
      w.kommun_namn = LmDisplayText(item.KommunNamn(), 1 << 10);
      w.file_size = item.FileSize();
      w.state = "downloading";
      w.percent = 0;
    }
    auto r = manager.DownloadWithProgress(ctx, collection, item,
                                          [&](std::int64_t done, std::int64_t total) {
                                            // Without a known total the slot keeps the percentage
                                            // it had.
                                            if (total <= 0) return;
                                            std::lock_guard lk(st.mu);
                                            st.workers[slot].percent = PercentOf(done, total);
                                          });
    // Held to the end of the iteration, so a frame never shows the item counted while its slot
    // still shows it as running.
    std::lock_guard lk(st.mu);
    CountOutcome(st, r);
    // Paths arrive in the order downloads finish, not in item order. A failed item adds none, and
    // the sync command derives its number of lost downloads from that gap.
    if (r.ok() && !r->gpkg_path.empty()) paths.push_back(r->gpkg_path);
    // Failed and cached items end at 100 as well; how they ended is kept in the counters only.
    st.workers[slot].percent = 100;
    st.workers[slot].state = "done";
  }
  std::lock_guard lk(st.mu);
  st.workers[slot].active = false;
}

}  // namespace

// Sequential and parallel runs build their managers from this one list, so a setting added here
// reaches both. The returned paths are imported after the managers have gone out of scope, hence
// WithKeepFiles(true).
std::vector<download::Option> LmManagerOptions(const LmDownloadSettings& s) {
  return {download::WithCredentials(s.username, s.password),
          download::WithOutputDir(s.output_dir),
          download::WithMaxRetries(s.max_retries),
          download::WithKeepFiles(true),
          download::WithForce(s.force),
          download::WithVerbose(false),
          download::WithRetryDelay(s.retry_delay),
          download::WithAuthHost(s.auth_host),
          download::WithCacheCheck(s.cache_check)};
}

// Picks the required layers now and returns a closure that owns its list, so it can be called long
// after this function has returned. An unknown collection gets an empty list, which leaves opening
// the file as the only test.
download::CacheCheck LmCacheCheck(const std::string& collection) {
  namespace gpkg = lantmateriet::gpkg;
  static const std::map<std::string, std::vector<const char*>, std::less<>> kLayers = {
      {"belagenhetsadresser", {gpkg::kAddressLayer}},
      {"byggnader", {gpkg::kBuildingLayer}},
      {"fastighetsindelning", {gpkg::kPropertyLayer}},
      {"ortnamn", {gpkg::kPlaceNameLayer}},
      {"kommun-lan-rike", {gpkg::kMunicipalityLayer, gpkg::kCountyLayer, gpkg::kCountryLayer}},
  };
  const auto it = kLayers.find(collection);
  std::vector<const char*> layers = it == kLayers.end() ? std::vector<const char*>{} : it->second;
  return [layers = std::move(layers)](const std::string& path) -> Status {
    DV_ASSIGN(gpkg::Reader reader, gpkg::Reader::Open(path));
    // The first layer that fails its check ends the loop with that error, so `kommun-lan-rike`
    // passes only with all three layers present.
    for (const char* layer : layers) DV_TRY(reader.CheckLayer(layer));
    return {};
  };
}

// Escaping can lengthen the text, so the cut comes last; the other way round the result could
// exceed `n`.
std::string LmDisplayText(const std::string& text, std::size_t n) {
  return progress::Truncate(common::EscapeControls(text), n);
}

// `insert` reports false for an id already in the set, which marks the item for removal; the order
// of the rest is kept. Ids A, B, A become A, B and the result is 1. The set is captured by
// reference because `remove_if` may copy its predicate.
int DropDuplicateItems(std::vector<stac::Item>& items) {
  std::set<std::string> seen;
  const std::size_t before = items.size();
  items.erase(std::remove_if(items.begin(), items.end(),
                             [&](const stac::Item& it) { return !seen.insert(it.id).second; }),
              items.end());
  return static_cast<int>(before - items.size());
}

Status RunLmSequentialDownload(const Context& ctx, const std::string& collection,
                               const std::vector<stac::Item>& items,
                               const LmDownloadSettings& settings,
                               std::vector<std::string>& paths) {
  download::Manager manager = download::NewManager(LmManagerOptions(settings));
  LmDownloadState st;
  st.total = static_cast<int>(items.size());
  st.start_time = Clock::now();
  int pos = 0;
  for (const stac::Item& item : items) {
    ++pos;
    // Looked at before each item only. A cancel during the last item passes unnoticed here and the
    // summary is printed, so the caller has to check the context again.
    if (ctx.Done()) {
      // Uses `completed` because `pos` already points at the item not started: stopping before
      // item 4 of 10 prints 3/10.
      std::cout << fmt::format("\nInterrupted after {}/{}\n", st.completed, st.total) << std::flush;
      return ctx.Err();
    }
    const std::string code = LmDisplayText(item.KommunKod(), 1 << 10);
    const std::string name = LmDisplayText(item.KommunNamn(), 30);
    const std::string size = progress::FormatBytes(item.FileSize());
    // renderLmSingleProgress: the item's start line.
    progress::PrintInPlace("[{}/{}] {} {} {:>10}  downloading...", pos, st.total, code,
                           common::PadRight(name, 30), size);
    auto r = manager.DownloadWithProgress(
        ctx, collection, item, [&](std::int64_t done, std::int64_t total) {
          if (total > 0)
            RenderLmSingleProgressUpdate(pos, st.total, code, name, PercentOf(done, total));
        });
    {
      // No other thread shares this state; the lock keeps the rule that CountOutcome is called
      // with it held.
      std::lock_guard lk(st.mu);
      CountOutcome(st, r);
    }
    if (r.ok() && !r->gpkg_path.empty()) paths.push_back(r->gpkg_path);
    const std::string outcome =
        !r.ok() ? fmt::format("ERROR: {}", r.error()) : (r->from_cache ? "cached" : "done");
    progress::PrintInPlaceln("[{}/{}] {} {} {:>10}  {}", pos, st.total, code,
                             common::PadRight(name, 30), size, outcome);
  }
  PrintLmSummary(st);
  return {};
}

std::vector<std::string> RunLmParallelDownload(const Context& ctx, const std::string& collection,
                                               const std::vector<stac::Item>& items, int workers,
                                               const LmDownloadSettings& settings) {
  LmDownloadState st;
  // Sized once, before any thread starts, so the slots never move while workers and display use
  // them. `workers` must be at least 1: with 0 no thread would run and no item be fetched.
  st.workers.resize(static_cast<std::size_t>(workers));
  st.total = static_cast<int>(items.size());
  st.start_time = Clock::now();
  std::vector<std::string> paths;
  paths.reserve(items.size());
  std::atomic<std::size_t> next{0};

  progress::MultiWorkerDisplay display = progress::NewMultiWorkerDisplay(workers);
  InitLmProgressDisplay(display);

  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(workers));
  for (int id = 0; id < workers; ++id) {
    // `id` is copied because the loop goes on changing it. The rest is captured by reference and
    // outlives the threads, as they are joined before this function returns.
    pool.emplace_back(
        [&, id] { LmDownloadWorker(ctx, id, collection, items, next, settings, st, paths); });
  }

  progress::Ticker drawer(
      kFrameInterval, [&] { RenderLmProgress(st, display); }, ctx);
  // Joining first means the counters are final before the display is stopped and the summary read.
  for (auto& t : pool) t.join();
  drawer.Stop();  // its last frame is out before the summary

  PrintLmSummary(st);
  return paths;
}

void PrintLmSummary(LmDownloadState& st) {
  std::lock_guard lk(st.mu);
  const auto elapsed = Clock::now() - st.start_time;
  std::string out = "\n";
  for (int i = 0; i < 60; ++i) out += "\xE2\x95\x90";  // U+2550
  out += '\n';
  out += fmt::format(
      "Sync completed in {}\n",
      common::FormatDuration(common::RoundDuration(
          std::chrono::duration_cast<common::Duration>(elapsed), std::chrono::seconds(1))));
  out += fmt::format("  Downloaded: {}\n", st.downloaded);
  out += fmt::format("  From cache: {}\n", st.cached);
  if (st.failed > 0) out += fmt::format("  Failed:     {}\n", st.failed);
  out += fmt::format("  Total size: {}\n", progress::FormatBytes(st.bytes));
  // The speed uses the unrounded time: a run of 0.4 s prints as rounded to whole seconds but still
  // divides by 0.4. The test below keeps a zero duration out of the division.
  const double secs = std::chrono::duration<double>(elapsed).count();
  if (secs > 0) {
    out += fmt::format("  Avg speed:  {}/s\n",
                       progress::FormatBytes(static_cast<std::int64_t>(st.bytes / secs)));
  }
  std::cout << out << std::flush;
}

}  // namespace dv::cli
