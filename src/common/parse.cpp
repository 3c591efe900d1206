/*
 * Turns text into integers, booleans and doubles, and doubles back into text, with the number
 * syntax and error wording of Go's strconv. A parser takes its whole input or fails with a
 * kValidation error that quotes it; blanks are not trimmed and no partial result is given.
 * ParseIntAuto works through the digits itself, while the floating-point functions put checks
 * around strtod and choose the notation for to_chars.
 */
#include "common/parse.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "common/text.h"

namespace dv::common {
namespace {

Error SyntaxError(std::string_view fn, std::string_view s) {
  return Errorf(ErrorKind::kValidation, "strconv.{}: parsing {}: invalid syntax", fn, Quote(s));
}
Error RangeError(std::string_view fn, std::string_view s) {
  return Errorf(ErrorKind::kValidation, "strconv.{}: parsing {}: value out of range", fn,
                Quote(s));
}

// Letters count up to 35 whatever the base and 99 marks a character that is no digit, so the
// caller's single test against the base rejects both.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

Result<std::int64_t> ParseIntAuto(std::string_view orig) {
  std::string_view s = orig;
  if (s.empty()) return SyntaxError("ParseInt", orig);
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  if (s.size() >= 2 && s[0] == '0') {
    // Setting bit 0x20 folds 'X', 'O' and 'B' to lower case.
    const char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') base = 16, prefixed = true;
    else if (p == 'o') base = 8, prefixed = true;
    else if (p == 'b') base = 2, prefixed = true;
    else base = 8;
    if (prefixed) s.remove_prefix(2);
  }
  if (s.empty()) return SyntaxError("ParseInt", orig);
  // Underscores: only between digits (or right after a base prefix).
  bool last_underscore = !prefixed;  // a leading "_" is wrong unless after a prefix
  std::uint64_t v = 0;
  // The magnitude is gathered unsigned, because a negative number may reach 2^63, one more than a
  // positive one.
  const std::uint64_t limit = neg ? (1ULL << 63) : (1ULL << 63) - 1;
  bool overflow = false;
  bool any_digit = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      if (last_underscore) return SyntaxError("ParseInt", orig);
      last_underscore = true;
      continue;
    }
    last_underscore = false;
    const int d = DigitValue(c);
    if (d >= base) return SyntaxError("ParseInt", orig);
    any_digit = true;
    // The rest is still checked after an overflow, so a bad character further on gives a syntax
    // error, not a range error.
    if (overflow) continue;
    // Tests v * base + d > limit without computing it. For 9223372036854775808, v is
    // 922337203685477580 at the last digit and the quotient 922337203685477579, so it overflows;
    // with a minus sign it fits.
    if (v > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
      overflow = true;
      continue;
    }
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  if (!any_digit || last_underscore) return SyntaxError("ParseInt", orig);
  if (overflow) return RangeError("ParseInt", orig);
  if (neg) return static_cast<std::int64_t>(~v + 1);
  return static_cast<std::int64_t>(v);
}

Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
    return false;
  return SyntaxError("ParseBool", s);
}

Result<double> ParseFloat(std::string_view s) {
  if (s.empty()) return SyntaxError("ParseFloat", s);
  std::string buf(s);
  for (char c : buf) {
    // strtod accepts leading blanks and other forms Go does not; keep to number characters.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-')) {
      return SyntaxError("ParseFloat", s);
    }
  }
  char* end = nullptr;
  // strtod sets errno on failure but does not clear it on success.
  errno = 0;
  const double v = std::strtod(buf.c_str(), &end);
  if (end != buf.c_str() + buf.size()) return SyntaxError("ParseFloat", s);
  // Underflow may set ERANGE too but is accepted: 1e400 is a range error, 1e-400 is not.
  if (errno == ERANGE && std::isinf(v)) return RangeError("ParseFloat", s);
  return v;
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Shortest round-trip digits, written as Go's 'g' with the exponent threshold of 21.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, p);
  const double a = std::fabs(v);
  // 1e20 is written out in full and 0.0001 stays fixed, while 0.00001 becomes 1e-05.
  if (a != 0 && (a < 1e-4 || a >= 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    s.assign(buf, r.ptr);
    // Go writes at least two exponent digits: 1e+21, 1e-05.
  } else {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    s.assign(buf, r.ptr);
  }
  return s;
}

}  // namespace dv::common
