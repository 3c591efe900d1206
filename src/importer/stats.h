// What every register importer returns: counts of what one run did.
#pragma once

#include <cstdint>

#include "common/duration.h"

namespace dv::importer {

struct Stats {
  std::int64_t total_records = 0;  // records read from the source in this run
  std::int64_t inserted = 0;      // stored as new
  std::int64_t updated = 0;       // changed in place
  std::int64_t deleted = 0;       // soft-deleted because the source no longer holds them
  std::int64_t unchanged = 0;     // content hash equal to the stored one
  std::int64_t errors = 0;        // records whose processing failed
  common::Duration processing_time{0};
};

}  // namespace dv::importer
