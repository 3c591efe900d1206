// Checking what an importer returned: its result and every count of its statistics.
#pragma once

#include "common/error.h"
#include "importer/stats.h"

namespace dv::testsupport {

// Checks that the import succeeded with exactly these counts.
void ExpectCounts(const Result<importer::Stats>& r, long long total, long long inserted,
                  long long updated, long long unchanged, long long deleted, long long errors = 0);

}  // namespace dv::testsupport
