/*
 * Words the log lines of an import: StepNotes hands the sync engine closures to call as a run
 * proceeds, and the completion one ends in LogCompleted.
 */
#include "lantmateriet/importers/file.h"

#include "common/duration.h"

namespace dv::lantmateriet::importers {

void LogCompleted(const common::log::Logger& log, const Stats& s) {
  // Fractional seconds keep short runs exact: 500 records in 250 ms print 2000 rec/sec, and a time
  // of zero prints 0 rather than dividing by it.
  const double secs = std::chrono::duration<double>(s.processing_time).count();
  log("Import completed: {} inserted, {} updated, {} unchanged, {} deleted, {} errors in {} "
      "({:.0f} rec/sec)\n",
      s.inserted, s.updated, s.unchanged, s.deleted, s.errors,
      common::FormatDurationMs(s.processing_time),
      secs > 0 ? static_cast<double>(s.total_records) / secs : 0.0);
}

sync::Notes StepNotes(const common::log::Logger& log, std::int64_t every, bool announce) {
  sync::Notes n;
  // The closures hold their own copy of log, so they may outlive the caller's. every must not be
  // 0; at 2000, a last batch ending at 4500 prints nothing.
  n.progress = [log, every](std::size_t end, std::size_t total) {
    if (static_cast<std::int64_t>(end) % every == 0) log("Progress: {}/{} records\n", end, total);
  };
  n.completed = [log](const Stats& s) { LogCompleted(log, s); };
  // Written also when quiet: a run that waits must not look like one that hangs.
  n.waiting = [log](std::string_view what) {
    log.Warn("Waiting for another run importing {} to finish\n", what);
  };
  if (announce) {
    n.fast_mode_on = [log] { log("Enabling fast mode\n"); };
    n.soft_deleting = [log](std::size_t rows) {
      log("Soft-deleting {} records not in source\n", rows);
    };
    n.fast_mode_off = [log] { log("Restoring fast mode settings\n"); };
  }
  return n;
}

}  // namespace dv::lantmateriet::importers
