/*
 * Formats an import's counters and elapsed time into one log line.
 */
#include "importer/lantmateriet/verbose.h"

#include <chrono>

#include "common/duration.h"

namespace dv::importer::lantmateriet {

void LogCompleted(const common::log::Logger& log, const Stats& s) {
  // Fractional seconds: 500 records in 250 ms give 2000 rec/sec, and a zero duration prints 0
  // instead of dividing.
  const double secs = std::chrono::duration<double>(s.processing_time).count();
  log("Import completed: {} inserted, {} updated, {} unchanged, {} deleted, {} errors in {} "
      "({:.0f} rec/sec)\n",
      s.inserted, s.updated, s.unchanged, s.deleted, s.errors,
      common::FormatDurationMs(s.processing_time),
      secs > 0 ? static_cast<double>(s.total_records) / secs : 0.0);
}

}  // namespace dv::importer::lantmateriet
