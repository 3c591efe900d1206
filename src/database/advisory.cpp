#include "database/advisory.h"

#include <string>

namespace dv::database {

// The two 32-bit halves of the lock key are the server's own text hashes of the two names, so
// every program that locks the same names takes the same lock.
Result<bool> TryAdvisoryLock(const Context& ctx, Executor& conn, std::string_view space,
                             std::string_view key) {
  return conn.QueryValue<bool>(ctx, "SELECT pg_try_advisory_lock(hashtext($1), hashtext($2))",
                               {std::string(space), std::string(key)});
}

Result<bool> AdvisoryUnlock(const Context& ctx, Executor& conn, std::string_view space,
                            std::string_view key) {
  return conn.QueryValue<bool>(ctx, "SELECT pg_advisory_unlock(hashtext($1), hashtext($2))",
                               {std::string(space), std::string(key)});
}

}  // namespace dv::database
