#include "sync/texts.h"

#include <charconv>

namespace dv::sync {
namespace {

// Enough for any double in fixed notation: a sign and at most 309 integer digits, or a sign,
// "0." and at most 340 decimals in the shortest form of the tiniest values.
constexpr std::size_t kFixedBuffer = 400;

}  // namespace

void AppendFixed6(std::string& out, double v) {
  char buf[kFixedBuffer];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  out.append(buf, r.ptr);
}

std::string FormatFixed6(double v) {
  std::string out;
  AppendFixed6(out, v);
  return out;
}

std::string FormatShortest(double v) {
  char buf[kFixedBuffer];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string IntPtrToString(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : std::string();
}

std::string FloatPtrToString(const std::optional<double>& v) {
  return v ? FormatFixed6(*v) : std::string();
}

std::string TimeToString(const common::Timestamp& t) { return common::FormatRfc3339(t); }

}  // namespace dv::sync
