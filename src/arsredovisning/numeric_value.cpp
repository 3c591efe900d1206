/*
 * Converts the displayed text of a number into an exact decimal. ParseNumericValue works in a
 * fixed order: zero placeholders, negative marks, separators according to the format, removal of
 * other characters, conversion, then scale and sign. Each step relies on the text left by the one
 * before it, so the order matters. ParseScale reads the scale attribute separately and falls back
 * to 0, whereas ParseNumericValue reports an unreadable figure as no value.
 */
#include "arsredovisning/numeric_value.h"

#include <charconv>
#include <string>

#include "common/text.h"

namespace dv::arsredovisning {

namespace {

constexpr std::string_view kMinusSign = "\xE2\x88\x92";  // U+2212
constexpr std::string_view kNoBreakSpace = "\xC2\xA0";   // U+00A0
constexpr std::string_view kEnDash = "\xE2\x80\x93";     // U+2013
constexpr std::string_view kEmDash = "\xE2\x80\x94";     // U+2014

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// `from` must not be empty: the search would then hit the same position again and never advance.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out.append(to);
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

void RemoveChar(std::string& s, char c) { std::erase(s, c); }

void ReplaceChar(std::string& s, char from, char to) {
  for (char& c : s) {
    if (c == from) c = to;
  }
}

// Removes `mark` from the front (or back) of s when it is there; says whether it was.
bool StripPrefix(std::string& s, std::string_view mark) {
  if (!s.starts_with(mark)) return false;
  s.erase(0, mark.size());
  return true;
}
bool StripSuffix(std::string& s, std::string_view mark) {
  if (!s.ends_with(mark)) return false;
  s.erase(s.size() - mark.size());
  return true;
}

}  // namespace

bool IsZeroPlaceholder(std::string_view text) {
  return text.empty() || text == "-" || text == "\xE2\x80\x90" /* U+2010 */ ||
         text == "\xE2\x80\x91" /* U+2011 */ || text == kEnDash || text == kEmDash ||
         text == kMinusSign;
}

std::optional<Decimal> ParseNumericValue(std::string_view text, std::string_view format,
                                         std::int64_t scale, std::string_view sign) {
  const std::string_view trimmed = common::TrimSpace(text);
  if (Contains(format, "fixed-zero") || IsZeroPlaceholder(trimmed)) return Decimal();

  std::string s(trimmed);
  ReplaceAll(s, kNoBreakSpace, " ");

  // The marks are collected in one flag and taken off the text, so "-5-" becomes "5" with the flag
  // set once.
  bool negative = false;
  if (StripPrefix(s, "-")) negative = true;
  if (StripPrefix(s, kMinusSign)) negative = true;
  if (s.ends_with("-") || s.ends_with(kMinusSign)) {
    if (StripSuffix(s, "-")) negative = true;
    if (StripSuffix(s, kMinusSign)) negative = true;
  }
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    s = s.substr(1, s.size() - 2);
    negative = true;
  }

  if (Contains(format, "num-dot-decimal")) {
    RemoveChar(s, ',');
  } else if (Contains(format, "num-comma-decimal") || Contains(format, "numdotcomma")) {
    // The points have to go before the comma becomes one: "1.234,5" turns into "1234,5" and then
    // "1234.5". In the other order the decimal point would be removed as well.
    RemoveChar(s, '.');
    ReplaceChar(s, ',', '.');
  } else if (Contains(format, "numspacecomma")) {
    RemoveChar(s, ' ');
    ReplaceChar(s, ',', '.');
  } else if (Contains(format, "numspacedot")) {
    RemoveChar(s, ' ');
  } else if (Contains(format, "numcommadot")) {
    // Comma thousands, dot decimal: "1,234" is 1234. Tested before "numcomma", which it
    // contains but which reads the comma as the point.
    RemoveChar(s, ',');
  } else if (Contains(format, "numcomma")) {
    ReplaceChar(s, ',', '.');
  } else if (Contains(format, "numdash")) {
    // A bare dash was already answered at the top; this catches one that appears once the marks
    // are gone, such as "(–)".
    if (s == "-" || s == kEnDash || s == kEmDash) return Decimal();
  } else {
    RemoveChar(s, ' ');
    ReplaceChar(s, ',', '.');
  }

  // Drops whatever else surrounds the number, so "1234 kr" is read as 1234. A "-" still inside the
  // text is kept and left for FromString to judge.
  std::erase_if(s, [](char c) { return !((c >= '0' && c <= '9') || c == '.' || c == '-'); });
  // The length is tested after the filter and before the conversion, so dropped characters do not
  // count and the costly step is never reached with too long a figure.
  if (s.empty() || s.size() > kMaxFigureLength) return std::nullopt;
  auto value = Decimal::FromString(s);
  if (!value) return std::nullopt;

  if (scale > kMaxScale || scale < -kMaxScale) return std::nullopt;
  // 1234.5 with scale 3 becomes 1234500; a negative scale moves the point the other way.
  Decimal out = value->ShiftPoint(scale);
  // Applied after the marks: "(5)" with sign "-" comes out as 5, while "5" with sign "-" is -5.
  if (sign == "-") negative = !negative;
  return negative ? out.Negated() : out;
}

std::int64_t ParseScale(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  // Only digits may follow the one optional sign, so "1.5", "3 " and "+-3" all give 0.
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  // from_chars reads a leading "-" itself; a "+" is left off.
  const std::string_view number = text[0] == '+' ? digits : text;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc() || end != number.data() + number.size()) return 0;
  return v;
}

}  // namespace dv::arsredovisning
