#include "cli/progress/format.h"

#include <chrono>

#include <fmt/format.h>

namespace dv::cli::progress {

namespace {

struct Scaled {
  double value;
  char unit;
};

// n (at least 1024) over its unit: q = n / 1024 is divided further while it is 1024 or more.
Scaled Scale(std::int64_t n) {
  std::int64_t q = n / 1024;
  double divisor = 1024;
  int e = 0;
  while (q >= 1024) {
    q /= 1024;
    divisor *= 1024;
    ++e;
  }
  return {static_cast<double>(n) / divisor, "KMGTPE"[e]};
}

}  // namespace

// fmt prints the correctly rounded figure of the exact binary value, an exact half to the even
// digit (1280 bytes is 1.25 KB and prints as 1.2 KB).
std::string FormatBytes(std::int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  const Scaled s = Scale(n);
  return fmt::format("{:.1f} {}B", s.value, s.unit);
}

std::string FormatBytesShort(std::int64_t n) {
  if (n < 1024) return fmt::format("{}B", n);
  const Scaled s = Scale(n);
  return fmt::format("{:.0f}{}B", s.value, s.unit);
}

std::string FormatDuration(common::Duration d) {
  using namespace std::chrono;
  if (d < common::Duration::zero()) d = common::Duration::zero();
  if (d < seconds(1)) return "<1s";
  const auto h = duration_cast<hours>(d);
  if (h.count() > 0) {
    const auto m = duration_cast<minutes>(d - h);
    if (m.count() == 0) return fmt::format("{}h", h.count());
    return fmt::format("{}h{}m", h.count(), m.count());
  }
  const auto m = duration_cast<minutes>(d);
  const auto s = duration_cast<seconds>(d - m);
  if (m.count() == 0) return fmt::format("{}s", s.count());
  if (s.count() == 0) return fmt::format("{}m", m.count());
  return fmt::format("{}m{}s", m.count(), s.count());
}

}  // namespace dv::cli::progress
