// The time stamp of the statistics-office API code's diagnostic lines. The lines themselves go
// through the log (common/log), which the command configures.
#pragma once

#include <chrono>
#include <string>

namespace dv::scbapi {

// The local time of day as the lines show it: "HH:MM:SS.mmm".
std::string TimeOfDay(std::chrono::system_clock::time_point t);
inline std::string TimeOfDay() { return TimeOfDay(std::chrono::system_clock::now()); }

}  // namespace dv::scbapi
