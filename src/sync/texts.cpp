#include "sync/texts.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace dv::sync {
namespace {

// Enough for any double in fixed notation: a sign and at most 309 integer digits, or a sign,
// "0." and at most 340 decimals in the shortest form of the tiniest values.
constexpr std::size_t kFixedBuffer = 400;

// Whether v's "%.6f" text was written into buf (its end in *end), by integer arithmetic
// alone: v is m * 2^e exactly, so v * 10^6 = m * 10^6 * 2^e, whose whole part and remainder
// give the nearest six-decimal value, a tie going to the even one as printf's exact rounding
// does. Only for normal values with a fraction whose six-decimal digits fit 64 bits (every
// coordinate and measure); the rest is left to the library.
bool Fixed6Exact(double v, char* buf, char** end) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof v);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased == 0 || biased == 0x7ff) return false;  // zero, subnormal, infinite, NaN
  const int shift = 1075 - biased;                   // v = m * 2^-shift
  if (shift <= 0 || shift > 100) return false;
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  using U128 = unsigned __int128;
  const U128 scaled = static_cast<U128>(m) * 1000000u;
  U128 q = scaled >> shift;
  const U128 rem = scaled - (q << shift);
  const U128 half = static_cast<U128>(1) << (shift - 1);
  if (rem > half || (rem == half && (q & 1) != 0)) ++q;
  if ((q >> 64) != 0) return false;
  const auto n = static_cast<std::uint64_t>(q);
  char* p = buf;
  if (negative) *p++ = '-';
  p = std::to_chars(p, buf + kFixedBuffer, n / 1000000).ptr;
  *p++ = '.';
  // The six decimals two at a time.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  auto frac = static_cast<std::uint32_t>(n % 1000000);
  for (int i = 4; i >= 0; i -= 2) {
    std::memcpy(p + i, kPairs + 2 * (frac % 100), 2);
    frac /= 100;
  }
  *end = p + 6;
  return true;
}

}  // namespace

void AppendFixed6(std::string& out, double v) {
  char buf[kFixedBuffer];
  if (char* end = nullptr; Fixed6Exact(v, buf, &end)) {
    out.append(buf, end);
    return;
  }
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

std::string TimeToString(const common::Timestamp& t) {
  TimeBuffer buf;
  return std::string(TimeText(t, buf));
}

std::string_view TimeText(const common::Timestamp& t, TimeBuffer& buf) {
  const auto [days, secs] = common::LocalDayOf(t);
  // The civil date of a day count (days since 1970-01-01), in 400-year eras from 0000-03-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const std::int64_t abs_min = (t.offset < 0 ? -std::int64_t{t.offset} : t.offset) / 60;
  if (year < 0 || year > 9999 || abs_min / 60 > 99) {
    const std::string text = common::FormatRfc3339(t);
    const std::size_t n = std::min(text.size(), sizeof buf.text);
    std::copy_n(text.data(), n, buf.text);
    return {buf.text, n};
  }
  char* p = buf.text;
  const auto two = [&p](std::int64_t v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  two(year / 100);
  two(year % 100);
  *p++ = '-';
  two(month);
  *p++ = '-';
  two(day);
  *p++ = 'T';
  two(secs / 3600);
  *p++ = ':';
  two(secs / 60 % 60);
  *p++ = ':';
  two(secs % 60);
  if (t.offset == 0) {
    *p++ = 'Z';
  } else {
    *p++ = t.offset < 0 ? '-' : '+';
    two(abs_min / 60);
    *p++ = ':';
    two(abs_min % 60);
  }
  return {buf.text, static_cast<std::size_t>(p - buf.text)};
}

}  // namespace dv::sync
