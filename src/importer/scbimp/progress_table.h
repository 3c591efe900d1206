// The prefixes a sync has finished, per kind of sync ("foretag", "arbetsstalle"), in
// scb.sync_progress: a run records each prefix whose batch it wrote completely, so that a
// later run with --resume skips them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"

namespace dv::importer::scbimp {

// The prefixes recorded for the kind: "loading sync progress: ...".
Result<std::set<std::string>> LoadCompletedPrefixes(const Context& ctx, database::Executor& ex,
                                                    std::string_view sync_type);
// Removes every prefix of the kind.
Status ClearSyncProgress(const Context& ctx, database::Executor& ex, std::string_view sync_type);
// Records the prefix as finished with the batch's number of records (again: a new time).
Status RecordPrefixComplete(const Context& ctx, database::Executor& ex, std::string_view sync_type,
                            const std::string& prefix, std::int64_t records);

}  // namespace dv::importer::scbimp
