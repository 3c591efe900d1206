// The parallel run of `arsredovisning download`: 1 to 8 workers take the selected archives in
// order, each checking the record, downloading, extracting and recording one archive at a time,
// under a block of one line per worker and an overall line redrawn every 100 ms.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "cli/arsredovisning.h"
#include "cli/progress/bar.h"
#include "cli/progress/multiline.h"
#include "cli/progress/ticker.h"
#include "common/text.h"
#include "entity/bvarsredovisningdownload_ops.h"
#include "entity/client.h"

namespace dv::cli {

namespace {

namespace ards = entity::bvarsredovisningdownload;

// Spreads a list of archives over threads by means of one atomic index and one state guarded by a
// mutex. A worker claims an index, does its database, network and disk work unlocked, and takes
// the lock briefly to publish a step or a result. The ticker takes the same lock to turn the state
// into lines, and so do the downloader's messages, so their output does not mix.
// RunParallelDownload prepares state, downloader and display before it starts the threads, then
// joins them, stops the ticker and prints the summary.
constexpr auto kFrameInterval = std::chrono::milliseconds(100);

const progress::Bar& OverallBar() {
  // Built once on first use and shared by the initial and the later frames, so that the bar keeps
  // its width of 40 cells.
  static const progress::Bar kBar = progress::NewBarWithChars(40, U'=', U' ');
  return kBar;
}

// The worker's nominal share under a strict turn-by-turn distribution.
int ShareOf(int worker, int workers, int total) {
  if (worker >= total) return 0;
  // Division rounded up over the archives from this worker's first turn on. With 10 archives and 4
  // workers the shares are 3, 3, 2 and 2. The number is for display only: workers claim archives
  // as they become free, so a fast one can exceed its share.
  return (total - worker + workers - 1) / workers;
}

// Reads the state without locking, so the caller must hold `mu`. The result has one line per
// worker plus the overall line, the same number the writer is created with.
std::vector<std::string> Frame(const ArDownloadState& st) {
  std::vector<std::string> lines;
  lines.reserve(st.workers.size() + 1);
  for (std::size_t i = 0; i < st.workers.size(); ++i) {
    lines.push_back(FormatWorkerLine(static_cast<int>(i) + 1, st.workers[i]));
  }
  lines.push_back(FormatOverallLine(st.completed, st.total));
  return lines;
}

// One frame, drawn under the lock so that it shows one consistent state.
void RenderProgress(ArDownloadState& st, progress::MultiLineWriter& writer) {
  std::lock_guard lk(st.mu);
  writer.Update(Frame(st));
}

void InitProgressDisplay(ArDownloadState& st, progress::MultiLineWriter& writer) {
  std::vector<std::string> lines;
  for (std::size_t i = 1; i <= st.workers.size(); ++i) {
    lines.push_back(fmt::format("Worker {}: initializing...", i));
  }
  lines.push_back(fmt::format("Overall: {} [0%]", OverallBar().RenderPercent(0)));
  std::lock_guard lk(st.mu);
  writer.Init(lines);
}

// Counts an archive that has ended; the caller holds the lock.
void Finish(ArDownloadState& st, int ArDownloadState::*counter) {
  // The member pointer selects the outcome to count. Each archive must come through here exactly
  // once, as downloaded, skipped or failed; otherwise the overall line would not end at the total.
  ++(st.*counter);
  ++st.completed;
}

// Takes the lock itself and must not be called while holding it, since std::mutex cannot be locked
// twice by one thread.
void Count(ArDownloadState& st, int ArDownloadState::*counter) {
  std::lock_guard lk(st.mu);
  Finish(st, counter);
}

void EnterStep(ArDownloadState& st, std::size_t slot, const char* state, int percent) {
  std::lock_guard lk(st.mu);
  st.workers[slot].state = state;
  st.workers[slot].percent = percent;
}

void DownloadWorker(const Context& ctx, int i, const arsredovisning::Downloader& downloader,
                    entity::Client& client, std::atomic<std::size_t>& next,
                    const std::vector<ZipInfo>& selection, ArDownloadState& st, bool force) {
  const auto slot = static_cast<std::size_t>(i);
  int taken = 0;
  for (;;) {
    // fetch_add hands each index to one worker only. With 3 archives and 2 workers, 0, 1 and 2 are
    // worked on, and 3 and 4 tell the two workers to stop.
    const std::size_t k = next.fetch_add(1);
    if (k >= selection.size()) break;
    const ZipInfo& z = selection[k];
    const ZipName name = ParseZipFilename(z.filename);
    // Counted over the selection, not the full listing, so the batch total shown covers only the
    // archives of this run. No lock is needed because the selection does not change during the
    // run.
    const int batches = CountBatchesForWeek(selection, z.year, name.week);
    {
      // The block ends the lock before the database and network calls below; holding it there
      // would stall the other workers and the display.
      std::lock_guard lk(st.mu);
      ArWorkerStatus& w = st.workers[slot];
      w.active = true;
      w.year = common::EscapeControls(z.year);
      w.week = name.week;
      w.batch = name.batch;
      w.total_batch = batches;
      w.zip_index = ++taken;
      w.percent = 0;
      w.state = "checking";
    }
    if (force) {
      // Whether a record was there or not, the archive is processed again.
      (void)client.bv_arsredovisning_download.Delete().Where(ards::ZipURL(z.url)).Exec(ctx);
    } else {
      auto exists = client.bv_arsredovisning_download.Query().Where(ards::ZipURL(z.url)).Exist(ctx);
      // A lookup that fails counts this archive as failed and the worker goes on, unlike the
      // sequential run, which stops.
      if (!exists.ok() || *exists) {
        Count(st, exists.ok() ? &ArDownloadState::skipped : &ArDownloadState::failed);
        continue;
      }
    }
    EnterStep(st, slot, "downloading", 0);
    auto path = downloader.DownloadZipWithProgress(
        ctx, z, [&](std::int64_t received, std::int64_t expected) {
          // Without a known total size no share can be computed, and the percentage stays at 0
          // until extraction.
          if (expected <= 0) return;
          std::lock_guard lk(st.mu);
          // The download fills the first 80 percent: 50 of 200 bytes give 50 * 80 / 200 = 20. The
          // clamp holds the value at 80 if more arrives than was expected. Extraction, saving and
          // completion then set 80, 95 and 100 as fixed steps.
          st.workers[slot].percent =
              static_cast<int>(std::clamp<std::int64_t>(received * 80 / expected, 0, 80));
        });
    if (!path.ok()) {
      Count(st, &ArDownloadState::failed);
      continue;
    }
    EnterStep(st, slot, "extracting", 80);
    auto files = downloader.ExtractZip(*path);
    if (!files.ok()) {
      Count(st, &ArDownloadState::failed);
      continue;
    }
    EnterStep(st, slot, "saving", 95);
    const auto count = static_cast<std::int64_t>(files->size());
    const Status saved = SaveDownloadRecord(ctx, client, z.filename, z, count, z.size);
    // Taken after the save has returned and kept for all the counters, so that no frame shows the
    // archive finished with its empty or unrecorded count still lacking. It is released at the end
    // of each pass of the loop.
    std::lock_guard lk(st.mu);
    st.workers[slot].percent = 100;
    if (count == 0) ++st.empty;
    if (!saved.ok()) ++st.unrecorded;
    Finish(st, &ArDownloadState::downloaded);
  }
  std::lock_guard lk(st.mu);
  st.workers[slot].active = false;
}

}  // namespace

std::string FormatWorkerLine(int n, const ArWorkerStatus& s) {
  if (!s.active) return fmt::format("Worker {}: idle", n);
  // The year text must be a number as a whole; otherwise 0 is used for the date range, while the
  // label still shows the text itself.
  const int year = [&] {
    int v = 0;
    const auto [end, ec] = std::from_chars(s.year.data(), s.year.data() + s.year.size(), v);
    return ec == std::errc() && end == s.year.data() + s.year.size() ? v : 0;
  }();
  const std::string label =
      fmt::format("{} week {:02} - {:<15}", s.year, s.week, WeekDateRange(year, s.week));
  return fmt::format("Worker {}: {:<28} batch {}/{}  zip {:>3}/{:<3}  [{:<11} {:>3}%]", n, label,
                     s.batch, s.total_batch, s.zip_index, s.total_zips, s.state, s.percent);
}

std::string FormatOverallLine(int completed, int total) {
  // Integer division rounds down, so 2 of 3 shows 66% and 100% appears only when all archives have
  // ended. The test for an empty total avoids a division by zero.
  const int pct = total <= 0 ? 0 : completed * 100 / total;
  return fmt::format("Overall: {} [{}%] ({}/{})", OverallBar().RenderPercent(pct), pct, completed,
                     total);
}

Status RunParallelDownload(const Context& ctx, const std::string& storage_root,
                           entity::Client& client, const std::vector<ZipInfo>& selection,
                           int workers, bool force) {
  ArDownloadState st;
  st.workers.resize(static_cast<std::size_t>(workers));
  st.total = static_cast<int>(selection.size());
  for (int j = 0; j < workers; ++j) {
    st.workers[static_cast<std::size_t>(j)].total_zips = ShareOf(j, workers, st.total);
  }
  // Extraction warnings come from the workers: they are written between two frames, never in
  // the middle of one.
  const arsredovisning::Downloader downloader = arsredovisning::NewDownloader(ArDownloaderOptions(
      {arsredovisning::WithStorageDir(storage_root), arsredovisning::WithVerbose(false),
       arsredovisning::WithOutput([&st](std::string_view text) {
         // This callback locks `mu`, so a worker must never call the downloader while holding that
         // lock, or it would wait for itself.
         std::lock_guard lk(st.mu);
         std::cout << text << std::flush;
       })}));

  progress::MultiLineWriter writer = progress::NewMultiLineWriter(std::cout, workers + 1);
  InitProgressDisplay(st, writer);

  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    // The threads refer to locals of this function, so the join below must stay ahead of each
    // return. Only `i` is copied, because the loop goes on changing it.
    pool.emplace_back(
        [&, i] { DownloadWorker(ctx, i, downloader, client, next, selection, st, force); });
  }

  progress::Ticker drawer(kFrameInterval, [&] { RenderProgress(st, writer); });
  // The ticker keeps drawing while the workers are joined. It has to be stopped before the lock
  // below is taken: its callback needs the same mutex to finish the last frame.
  for (auto& t : pool) t.join();
  drawer.Stop();  // its last frame is out before the summary

  std::lock_guard lk(st.mu);
  PrintArDownloadSummary(st.downloaded, st.skipped, st.empty, st.failed, st.unrecorded);
  return {};
}

}  // namespace dv::cli
