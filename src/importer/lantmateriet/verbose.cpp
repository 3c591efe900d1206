#include "importer/lantmateriet/verbose.h"

#include <chrono>

#include "common/duration.h"

namespace dv::importer::lantmateriet {

void StepLog::Completed(const Stats& s) const {
  const double secs = std::chrono::duration<double>(s.ProcessingTime).count();
  (*this)(
      "Import completed: {} inserted, {} updated, {} unchanged, {} deleted, {} errors in {} "
      "({:.0f} rec/sec)\n",
      s.Inserted, s.Updated, s.Unchanged, s.Deleted, s.Errors,
      common::FormatDurationMs(s.ProcessingTime),
      secs > 0 ? static_cast<double>(s.TotalRecords) / secs : 0.0);
}

}  // namespace dv::importer::lantmateriet
