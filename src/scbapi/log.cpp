/*
 * Turns a clock time into local time-of-day text.
 */
#include "scbapi/log.h"

#include <ctime>

#include <fmt/format.h>

namespace dv::scbapi {

std::string TimeOfDay(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor, unlike a truncating cast, keeps millis within 0 to 999 for times before 1970 too.
  const auto secs = floor<seconds>(t);
  const auto millis = duration_cast<milliseconds>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return fmt::format("{:02d}:{:02d}:{:02d}.{:03d}", tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

}  // namespace dv::scbapi
