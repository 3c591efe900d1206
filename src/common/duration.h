// Durations as the program reads and prints them: "1h0m0s", "1m2.345s", "850ms", "1.5µs", "0s".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"

namespace dv::common {

using Duration = std::chrono::nanoseconds;

// Text of a duration, largest unit first ("%v" of a duration).
std::string FormatDuration(Duration d);

// Rounds to the nearest multiple of m, halves away from zero; m <= 0 leaves d unchanged.
Duration RoundDuration(Duration d, Duration m);

// Shorthand: the "%v" text of d rounded to the millisecond.
std::string FormatDurationMs(Duration d);

// Parses "300ms", "-1.5h", "2h45m", "1.1s" (units ns, us, µs, μs, ms, s, m, h).
Result<Duration> ParseDuration(std::string_view s);

}  // namespace dv::common
