// The refresh of the product layer's materialized views, with its log in
// dorvelanth.refresh_log.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/duration.h"
#include "common/error.h"
#include "database/pool.h"

namespace dv::cli {

// The views `refresh` may name, sorted byte-wise.
const std::vector<std::string>& ValidViewNames();

// Empty or one of the valid names; anything else fails with the list of valid names.
Status ValidateViewName(std::string_view name);

struct RefreshOptions {
  bool verbose = false;
  bool no_concurrent = false;
  bool no_fallback = false;
  bool analyze = false;
  // The time the outcome of a refresh may take to be logged, counted afresh after the refresh,
  // so that a refresh cut short by the command's time limit is still logged as failed.
  common::Duration log_timeout = std::chrono::seconds(10);
};

// Refreshes dorvelanth.<view> (concurrently unless told otherwise, falling back to the blocking
// form unless told not to), optionally analyzes it, counts it and logs the attempt; prints its
// progress on `out`.
Status RefreshMaterializedView(const Context& ctx, database::Pool& pool, const std::string& view,
                               const RefreshOptions& opts, std::ostream& out);

}  // namespace dv::cli
