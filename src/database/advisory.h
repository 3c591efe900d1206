// Session-level advisory locks named by two texts (what is locked, and which part of it), for
// work that must run once at a time per scope (one zone, one file's scope): taken on a pinned
// connection, held until released or until the connection goes back to the pool, whose reset
// discards it, so a run that dies never leaves its lock behind.
#pragma once

#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"

namespace dv::database {

// Tries to take the lock of (space, key) on the connection `conn` runs on, without waiting;
// true when taken, false when another session holds it.
Result<bool> TryAdvisoryLock(const Context& ctx, Executor& conn, std::string_view space,
                             std::string_view key);
// Gives the lock back; false when this session did not hold it.
Result<bool> AdvisoryUnlock(const Context& ctx, Executor& conn, std::string_view space,
                            std::string_view key);

}  // namespace dv::database
