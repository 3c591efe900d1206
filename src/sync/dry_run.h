// A run that writes nothing: what sync::Run would insert, update and leave unchanged, counted.
// It reads the stored rows of the records' keys batch by batch, as a run does, on connections
// of the pool taken statement by statement: no fast mode, so no session settings, no dropped
// indexes and no locks beyond those of plain reads.
#pragma once

#include <chrono>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"
#include "importer/stats.h"
#include "sync/records.h"
#include "sync/run.h"

namespace dv::sync {

// stats with Inserted (new and revived records), Updated (changed ones) and Unchanged added,
// and the processing time since start; Deleted is left as it is. A key that occurs again in
// the source counts against its occurrence before (unchanged when the hash is the same, else
// updated), as a run writes it. A failed lookup reads "processing batch: fetching existing
// records: ..."; spec.fast, the soft deletion and the notes are not used.
Result<Stats> DryRun(const Context& ctx, database::Pool pool, const RunSpec& spec,
                     const RecordSet& set, Stats stats,
                     std::chrono::steady_clock::time_point start);

}  // namespace dv::sync
