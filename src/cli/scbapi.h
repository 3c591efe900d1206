// What the `scbapi` commands share with their tests.
#pragma once

#include <string>

#include "cli/progress/moving_average.h"
#include "importer/scbimp/importer.h"

namespace dv::cli {

// The progress line of a sync for one report, "\r\033[2K" first so that it is drawn over the
// last one: bar, percent, batch, thousands fetched of the total, rate and time left. Empty
// while the total is not known (0). The report is added to the meter.
std::string ScbApiProgressLine(progress::MovingAverage& meter,
                               const importer::scbimp::SyncProgress& p);

}  // namespace dv::cli
