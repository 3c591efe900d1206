// Short texts for byte counts and durations in progress lines: "1.5 KB", "2MB", "1h5m".
#pragma once

#include <cstdint>
#include <string>

#include "common/duration.h"

namespace dv::cli::progress {

// "%d B" below 1024 (also for negative counts); above, one decimal and a unit letter of
// "KMGTPE" ("1.5 KB", "3.2 GB"). The unit steps up when the whole quotient reaches 1024.
std::string FormatBytes(std::int64_t n);
// The same rule, compact: "512B", "2MB".
std::string FormatBytesShort(std::int64_t n);

// "<1s" under one second (a negative duration counts as 0); otherwise whole units only:
// "%dh" or "%dh%dm" from one hour on, else "%ds", "%dm" or "%dm%ds".
std::string FormatDuration(common::Duration d);

}  // namespace dv::cli::progress
