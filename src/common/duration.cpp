/*
 * Converts between nanosecond counts and unit-suffixed text, and rounds such counts. Formatting
 * fills a buffer from its end towards its start, so digits come out of the divisions in the order
 * they are stored; the two helpers pass the current start index along. Millisecond text is rounded
 * first and then formatted. Parsing sums number-and-unit groups as an unsigned magnitude and
 * applies the sign last, so the most negative count can be read too.
 */
#include "common/duration.h"

#include "common/text.h"

#include <cstdint>
#include <limits>

namespace dv::common {
namespace {

// Writes the fraction v/10^prec into buf ending at w, omitting trailing zeros and the point
// when the fraction is zero. Returns the new start and v/10^prec.
int FmtFrac(char* buf, int w, std::uint64_t& v, int prec) {
  // Stays false through the trailing zeros, then keeps later zeros. With v = 1500 and prec = 3 the
  // digits 0, 0, 5 store ".5" and leave v = 1 for FmtInt.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    std::uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

int FmtInt(char* buf, int w, std::uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(Duration d) {
  char buf[40];
  int w = sizeof buf;
  const std::int64_t n = d.count();
  std::uint64_t u = static_cast<std::uint64_t>(n);
  const bool neg = n < 0;
  // Negating in unsigned arithmetic also works for the minimum count, whose magnitude 2^63 does
  // not fit in int64.
  if (neg) u = ~u + 1;
  // Below one second a single smaller unit is used, with prec as the number of decimal places
  // between it and a nanosecond: 1500 becomes "1.5µs".
  if (u < 1000000000ULL) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      return "0s";
    } else if (u < 1000ULL) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      // The buffer fills backwards, so the second UTF-8 byte is stored before the first.
      buf[--w] = '\xB5';  // U+00B5 micro sign in UTF-8
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FmtFrac(buf, w, u, prec);
    w = FmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FmtFrac(buf, w, u, 9);
    // For 62345000000, FmtFrac stores ".345" and leaves 62; this stores 2, and the division leaves
    // 1 for the minutes, giving "1m2.345s". Zero minutes are still written when there are hours,
    // as in "1h0m0s".
    w = FmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

Duration RoundDuration(Duration d, Duration m) {
  using I64 = std::int64_t;
  const I64 dv = d.count(), mv = m.count();
  if (mv <= 0) return d;
  // Doubling in unsigned form cannot wrap, because both arguments are non-negative int64 values.
  auto less_than_half = [](I64 x, I64 y) {
    return static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(x) <
           static_cast<std::uint64_t>(y);
  };
  I64 r = dv % mv;
  if (dv < 0) {
    // The remainder takes the sign of dv, so it is made positive first. With m = 1000000, -1500000
    // gives r = 500000, which is not less than half, and the result is -2000000.
    r = -r;
    if (less_than_half(r, mv)) return Duration(dv + r);
    // Overflow-safe d - m + r.
    if (dv >= std::numeric_limits<I64>::min() + (mv - r)) return Duration(dv - mv + r);
    return Duration(std::numeric_limits<I64>::min());
  }
  if (less_than_half(r, mv)) return Duration(dv - r);
  if (dv <= std::numeric_limits<I64>::max() - (mv - r)) return Duration(dv + mv - r);
  return Duration(std::numeric_limits<I64>::max());
}

std::string FormatDurationMs(Duration d) {
  return FormatDuration(RoundDuration(d, std::chrono::milliseconds(1)));
}

Result<Duration> ParseDuration(std::string_view s) {
  // s is consumed as parsing goes on, while error messages quote the whole input with its sign.
  const std::string orig(s);
  auto invalid = [&] { return Errorf(ErrorKind::kValidation, "time: invalid duration {}", Quote(orig)); };
  // One more than the largest int64: the magnitude of the minimum, accepted only with a minus
  // sign.
  constexpr std::uint64_t kMax = 1ULL << 63;
  std::uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit; a sign before it has already been removed.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  while (!s.empty()) {
    std::uint64_t v = 0, f = 0;
    double scale = 1;
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    // Integer part.
    std::size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Checked before multiplying so that v * 10 cannot wrap; the added digit can still pass
      // kMax, hence the second check.
      if (v > (kMax - 1) / 10) return invalid();
      v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (v > kMax) return invalid();
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      std::size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
        if (overflow) continue;
        if (f > (kMax - 1) / 10) {
          overflow = true;  // further digits are below precision
          continue;
        }
        const std::uint64_t nf = f * 10 + static_cast<std::uint64_t>(s[j] - '0');
        if (nf > kMax) {
          overflow = true;
          continue;
        }
        f = nf;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // Digits are needed on at least one side of the point: "1.s" and ".5s" pass, ".s" does not.
    if (!pre && !post) return invalid();
    std::size_t k = 0;
    // The unit runs up to the next digit or point, so a space in "1h 5m" becomes part of the unit
    // and is rejected as unknown.
    for (; k < s.size(); ++k) {
      const char c = s[k];
      if (c == '.' || (c >= '0' && c <= '9')) break;
    }
    if (k == 0) return Errorf(ErrorKind::kValidation, "time: missing unit in duration {}", Quote(orig));
    const std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    std::uint64_t unit = 0;
    if (u == "ns") unit = 1;
    else if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") unit = 1000;
    else if (u == "ms") unit = 1000000;
    else if (u == "s") unit = 1000000000ULL;
    else if (u == "m") unit = 60ULL * 1000000000ULL;
    else if (u == "h") unit = 3600ULL * 1000000000ULL;
    else return Errorf(ErrorKind::kValidation, "time: unknown unit {} in duration {}", Quote(u),
                       Quote(orig));
    if (v > kMax / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // For "1.5h", f = 5 and scale = 10 add half of 3600000000000. The cast drops anything below
      // a nanosecond, so "1.5ns" yields 1.
      v += static_cast<std::uint64_t>(static_cast<double>(f) *
                                      (static_cast<double>(unit) / scale));
      if (v > kMax) return invalid();
    }
    d += v;
    if (d > kMax) return invalid();
  }
  if (neg) return Duration(static_cast<std::int64_t>(~d + 1));
  if (d > kMax - 1) return invalid();
  return Duration(static_cast<std::int64_t>(d));
}

}  // namespace dv::common
