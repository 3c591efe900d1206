// What every register importer returns: counts of what one run did.
#pragma once

#include <cstdint>

#include "common/duration.h"

namespace dv::importer {

struct Stats {
  std::int64_t TotalRecords = 0;  // records read from the source in this run
  std::int64_t Inserted = 0;      // stored as new
  std::int64_t Updated = 0;       // changed in place
  std::int64_t Deleted = 0;       // soft-deleted because the source no longer holds them
  std::int64_t Unchanged = 0;     // content hash equal to the stored one
  std::int64_t Errors = 0;        // records whose processing failed
  common::Duration ProcessingTime{0};
};

}  // namespace dv::importer
