// Where the statistics-office API code sends its diagnostic lines: a writer that the command
// configures (standard output, as a rule). Library code never writes to the terminal itself;
// without a writer the lines go nowhere.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace dv::scbapi {

// Receives one complete line, line end included.
using LogWriter = std::function<void(std::string_view line)>;

// The local time of day as the lines show it: "HH:MM:SS.mmm".
std::string TimeOfDay(std::chrono::system_clock::time_point t);
inline std::string TimeOfDay() { return TimeOfDay(std::chrono::system_clock::now()); }

// Hands the line to the writer when there is one.
inline void WriteLine(const LogWriter& w, std::string_view line) {
  if (w) w(line);
}

}  // namespace dv::scbapi
