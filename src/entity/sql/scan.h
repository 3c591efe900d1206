// Values of result rows, read from PostgreSQL's text form.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "common/timestamp.h"

namespace dv::entity::sql {

// A whole number in decimal ("-12").
Result<std::int64_t> ParseInt(std::string_view text);
// A number as the server writes double precision ("1.5", "1e+06", "NaN", "-Infinity").
Result<double> ParseFloat(std::string_view text);
// "t" or "f" (also "true" and "false").
Result<bool> ParseBool(std::string_view text);
// A timestamp with its offset ("2024-03-05 12:34:56.789+01"); without offset it is UTC.
Result<common::Timestamp> ParseTime(std::string_view text);

}  // namespace dv::entity::sql
