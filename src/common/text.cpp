/*
 * Decodes, measures, escapes and cuts UTF-8 text, and formats times and ASCII case. DecodeUtf8 is
 * the base: trimming, escaping, counting and validation step through text with it, and it moves on
 * by at least one byte even on bad input, so their loops end. Padding builds on CharCount, and
 * Quote and EscapeControls share AppendEscaped. The functions keep no state between calls.
 */
#include "common/text.h"

#include <ctime>

#include <fmt/format.h>

namespace dv::common {

// The caller must ensure i < s.size(), as s[i] is read unchecked. A bad sequence uses up only its
// first byte, so decoding resumes at the next one and a valid character right after the damage is
// still found.
char32_t DecodeUtf8(std::string_view s, std::size_t& i, bool* invalid) {
  auto bad = [&]() -> char32_t {
    if (invalid) *invalid = true;
    ++i;
    return 0xFFFD;
  };
  if (invalid) *invalid = false;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte gives the length, its payload bits and the smallest code point that needs that
  // length. 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return bad();
  }
  if (i + static_cast<std::size_t>(len) > s.size()) return bad();
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) return bad();
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Catches what the lead byte alone cannot rule out: E0 80 80 decodes to 0, below min 0x800, and
  // F4 90 80 80 to 0x110000, past the last code point.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad();
  i += static_cast<std::size_t>(len);
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendLatin1AsUtf8(std::string& out, std::string_view latin1) {
  // Runs of ASCII, by far the most of a register file, are copied whole.
  std::size_t i = 0;
  while (i < latin1.size()) {
    std::size_t run = i;
    while (run < latin1.size() && static_cast<unsigned char>(latin1[run]) < 0x80) ++run;
    out.append(latin1.data() + i, run - i);
    if (run == latin1.size()) break;
    const auto b = static_cast<unsigned char>(latin1[run]);
    // Two bytes suffice for 0x80..0xFF: 0xE9 becomes C3 A9.
    out.push_back(static_cast<char>(0xC0 | (b >> 6)));
    out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    i = run + 1;
  }
}

bool IsSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  // Only the ends are decoded: the text between them is never looked at.
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    bool invalid = false;
    const char32_t cp = DecodeUtf8(s, next, &invalid);
    if (invalid || !IsSpace(cp)) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // The last character starts at most three continuation bytes before the end. A lead byte
    // is never a continuation byte, so decoding from the front would meet the same character.
    std::size_t start = end - 1;
    // Looks back no further than begin, so the blanks already trimmed at the front are not taken
    // again when the text is all white space.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t next = start;
    bool invalid = false;
    const char32_t cp = DecodeUtf8(s.substr(0, end), next, &invalid);
    // next != end means stray continuation bytes follow a complete character. In a blank followed
    // by 0x80, the blank decodes but ends one byte early, so both bytes stay.
    if (invalid || next != end || !IsSpace(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool IsPrintable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c < 0x7F) return true;
  if (c < 0xA0) return false;  // C1 controls
  if (c == 0xA0 || c == 0xAD) return false;
  if (c == 0x1680 || c == 0x180E) return false;
  if (c >= 0x2000 && c <= 0x200F) return false;
  if (c >= 0x2028 && c <= 0x202F) return false;
  if (c >= 0x205F && c <= 0x206F) return false;
  if (c == 0x3000 || c == 0xFEFF) return false;
  if (c >= 0xD800 && c <= 0xF8FF) return false;  // surrogates and private use
  if (c >= 0xFFF9 && c <= 0xFFFB) return false;
  // The mask ignores the plane, so U+FFFE and U+FFFF are caught along with their counterparts
  // higher up, such as U+1FFFE.
  if ((c & 0xFFFE) == 0xFFFE) return false;  // non-characters
  if (c >= 0xE0000 && c <= 0xE007F) return false;  // tags
  if (c >= 0xF0000) return false;
  return true;
}

namespace {

// The escaping shared by quote and EscapeControls; quote also escapes '"' and '\\'.
void AppendEscaped(std::string& out, std::string_view s, bool quoting) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    bool invalid = false;
    const char32_t r = DecodeUtf8(s, i, &invalid);
    // Must come before the printable test: a bad byte decodes to U+FFFD, which is printable, and
    // would be copied raw. A genuine U+FFFD in the text has invalid unset and is kept.
    if (invalid) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(s[start]));
      continue;
    }
    if (quoting && (r == '"' || r == '\\')) {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (IsPrintable(r)) {
      out.append(s.substr(start, i - start));
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r < 0x20 || r == 0x7F) {
          fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(r));
        } else if (r < 0x10000) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(r));
        } else {
          fmt::format_to(std::back_inserter(out), "\\U{:08x}", static_cast<unsigned>(r));
        }
    }
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  AppendEscaped(out, s, true);
  out.push_back('"');
  return out;
}

std::string EscapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendEscaped(out, s, false);
  return out;
}

std::size_t CharCount(std::string_view s) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    DecodeUtf8(s, i);
    ++n;
  }
  return n;
}

std::string PadRight(std::string_view s, std::size_t width) {
  std::string out(s);
  // Counts characters, not bytes: "é" takes two bytes but still gets two blanks at width 3.
  const std::size_t n = CharCount(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string PadLeft(std::string_view s, std::size_t width) {
  const std::size_t n = CharCount(s);
  std::string out;
  if (n < width) out.append(width - n, ' ');
  out.append(s);
  return out;
}

bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII bytes skip the decoder; they are valid on their own.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    bool invalid = false;
    DecodeUtf8(s, i, &invalid);
    if (invalid) return false;
  }
  return true;
}

std::string_view Utf8Prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[cut] is the first byte left out, and it exists because s is longer than max_bytes. For "aé"
  // (61 C3 A9) and a limit of 2, s[2] is a continuation byte, so cut drops to 1 and "a" remains.
  std::size_t cut = max_bytes;
  // Step back over continuation bytes to the start of the character that straddles the cut.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

namespace {
std::string FormatTm(const std::tm& tm) {
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}
// Rounds down rather than toward zero: half a second before 1970 becomes -1 and prints as 23:59:59
// of the day before, not as 00:00:00.
std::time_t ToTimeTFloor(TimePoint t) {
  return static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}
}  // namespace

std::string FormatDatetimeUtc(TimePoint t) {
  std::tm tm{};
  const std::time_t tt = ToTimeTFloor(t);
  gmtime_r(&tt, &tm);
  return FormatTm(tm);
}

std::string FormatDatetimeLocal(TimePoint t) {
  std::tm tm{};
  const std::time_t tt = ToTimeTFloor(t);
  localtime_r(&tt, &tm);
  return FormatTm(tm);
}

std::string FormatRfc3339Utc(TimePoint t, bool nano) {
  std::tm tm{};
  const auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch());
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nano) {
    // secs was rounded down, so the remainder is never negative, even before 1970. Half a second
    // gives "500000000", which is stripped to "5"; a zero remainder prints no point at all.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch() - secs)
                  .count();
    if (ns > 0) {
      std::string frac = fmt::format("{:09d}", ns);
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      out += '.';
      out += frac;
    }
  }
  out += 'Z';
  return out;
}

namespace {
// Compares against 'A'..'Z' directly, so the result does not depend on the locale and bytes of
// multi-byte characters pass unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string LowerFirst(std::string text) {
  // A capital in second place marks an abbreviation and blocks the change; a single capital letter
  // on its own is lowered.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  // Folding never changes the length, so unequal sizes settle it, and b[i] stays in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool HasPrefixFoldAscii(std::string_view s, std::string_view prefix) {
  // The size test keeps the comparison to a full-length piece of s; an empty prefix matches any
  // text.
  return s.size() >= prefix.size() && EqualFoldAscii(s.substr(0, prefix.size()), prefix);
}

}  // namespace dv::common
