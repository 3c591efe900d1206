// The completion line of the land-survey importers' step-by-step output.
#pragma once

#include "common/log/log.h"
#include "importer/stats.h"

namespace dv::importer::lantmateriet {

// "Import completed: ..." with the counts, the time to the millisecond and the rate of
// TotalRecords per second.
void LogCompleted(const common::log::Logger& log, const Stats& s);

}  // namespace dv::importer::lantmateriet
