/*
 * Turns raw bytes and numbers into the pieces of text that the record formatters put together.
 * Each function appends to the caller's string and keeps no state between calls. Most check
 * nothing about their input, so the caller must pass the right number of bytes, and a name must
 * have been measured by WireNameLength before AppendNameText walks it.
 */
#include "dns/text_codec.h"

#include <openssl/evp.h>

#include <array>

namespace dv::dns {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

// The bytes a name is written with as they are; the zone-file scanner reads every other
// printable byte only after a backslash.
constexpr std::array<bool, 256> MakePlainNameBytes() {
  // The table is built at compile time and has an entry for every byte value, so a lookup by
  // unsigned char needs no bounds check.
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (const unsigned char c : {'-', '_', '*', '/'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kPlainNameBytes = MakePlainNameBytes();

// Three digits are written even for small values, so a digit that follows in the text cannot be
// taken as part of the escape: byte 7 gives "\007".
void AppendDecimalEscape(std::string& out, unsigned char b) {
  const char e[4] = {'\\', static_cast<char>('0' + b / 100), static_cast<char>('0' + b / 10 % 10),
                     static_cast<char>('0' + b % 10)};
  out.append(e, 4);
}

// The value must be below 100; a larger one would give a character that is not a digit.
void AppendTwoDigits(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

std::size_t WireNameLength(std::string_view wire) {
  std::size_t pos = 0;
  for (;;) {
    // This also catches a label that runs past the end, since pos has then already moved beyond
    // the data.
    if (pos >= wire.size()) return 0;
    const auto len = static_cast<unsigned char>(wire[pos]);
    if (len > 63) return 0;  // compression pointer or reserved label type
    pos += 1 + len;
    // The count includes length bytes and the final zero. A label "www" and the root take 1 + 3 +
    // 1 = 5, and the root alone takes 1, so 0 is free to mean failure.
    if (pos > 255) return 0;
    if (len == 0) return pos;
  }
}

// The loop trusts the length bytes and stops only at the zero label, so `wire` must hold a
// complete valid name.
void AppendNameText(std::string& out, std::string_view wire) {
  std::size_t pos = 0;
  auto len = static_cast<unsigned char>(wire[0]);
  if (len == 0) {
    out.push_back('.');
    return;
  }
  while (len != 0) {
    const std::string_view label = wire.substr(pos + 1, len);
    std::size_t plain = 0;  // most labels need no escape: copy them whole
    while (plain < len && kPlainNameBytes[static_cast<unsigned char>(label[plain])]) ++plain;
    out.append(label.data(), plain);
    for (std::size_t i = plain; i < len; ++i) {
      const auto b = static_cast<unsigned char>(label[i]);
      if (kPlainNameBytes[b]) {
        out.push_back(static_cast<char>(b));
      } else if (b > 0x20 && b < 0x7F) {
        // A dot inside a label is escaped here, which keeps it apart from the dots between labels:
        // the label "a.b" becomes "a\.b.".
        out.push_back('\\');
        out.push_back(static_cast<char>(b));
      } else {
        AppendDecimalEscape(out, b);
      }
    }
    out.push_back('.');
    pos += 1 + len;
    len = static_cast<unsigned char>(wire[pos]);
  }
}

void AppendEscaped(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    // The unsigned value matters: with a signed char, bytes from 0x80 up would compare as
    // negative. Unlike in names, a space stays as it is, because the text normally stands in
    // quotes.
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20 || b >= 0x7F) {
      AppendDecimalEscape(out, b);
    } else {
      out.push_back(c);
    }
  }
}

void AppendQuoted(std::string& out, std::string_view bytes) {
  out.push_back('"');
  AppendEscaped(out, bytes);
  out.push_back('"');
}

void AppendDecimal(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits. They are produced from the last to the first and
  // copied out backwards; the do loop makes zero come out as "0".
  char buf[20];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(buf[--n]);
}

void AppendHex(std::string& out, std::string_view bytes) {
  // The string grows once and is then filled through a pointer. `bytes` must not point into `out`,
  // as the resize can move its storage.
  const std::size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  char* p = out.data() + at;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    *p++ = kHexUpper[b >> 4];
    *p++ = kHexUpper[b & 0x0F];
  }
}

void AppendBase64(std::string& out, std::string_view bytes) {
  if (bytes.empty()) return;
  const std::size_t at = out.size();
  // EVP_EncodeBlock writes a terminating zero after the 4*ceil(n/3) characters.
  const std::size_t len = 4 * ((bytes.size() + 2) / 3);
  // Room for the zero is added and then cut off: 4 bytes need 8 characters, so the string grows by
  // 9 and shrinks by 1.
  out.resize(at + len + 1);
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                  reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  out.resize(at + len);
}

void AppendBase32Hex(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  std::uint64_t acc = 0;
  int bits = 0;
  for (const char c : bytes) {
    // Old bits may be shifted out at the top without harm, since at most 12 low bits are still
    // waiting to be written.
    acc = (acc << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(acc >> bits) & 0x1F]);
    }
  }
  // Leftover bits are filled with zeros on the right. The single byte FF gives V for its first
  // five bits and S for the last three; a multiple of five bytes leaves none.
  if (bits > 0) out.push_back(kAlphabet[(acc << (5 - bits)) & 0x1F]);
}

void AppendIpv4(std::string& out, std::string_view bytes) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out.push_back('.');
    AppendDecimal(out, static_cast<unsigned char>(bytes[i]));
  }
}

void AppendIpv6(std::string& out, std::string_view bytes) {
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) {
    groups[i] = (static_cast<unsigned char>(bytes[2 * i]) << 8) |
                static_cast<unsigned char>(bytes[2 * i + 1]);
  }
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                      groups[4] == 0 && groups[5] == 0xFFFF;
  // This comes before the search for zero runs, which would otherwise shorten the address and
  // write its last four bytes as hexadecimal groups.
  if (mapped) {
    out.append("::ffff:");
    AppendIpv4(out, bytes.substr(12, 4));
    return;
  }
  // The longest run of zero groups, the first of equal ones; a single zero group stays.
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict comparison keeps the first of equal runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best = -1;
  for (int i = 0; i < 8; ++i) {
    // "::" stands for the colons on both sides of the run, so the group after it adds none: 5, 0,
    // 0, 7 begins "5::7". The index moves to the last zero group and the loop steps past it.
    if (i == best) {
      out.append("::");
      i += best_len - 1;
      continue;
    }
    if (i > 0 && i != best + best_len) out.push_back(':');
    const unsigned g = groups[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (g >> shift) & 0xF;
      // Leading zeros are skipped, but the last digit is written regardless, so a lone zero group
      // shows as "0".
      if (d != 0 || started || shift == 0) {
        out.push_back(kHexLower[d]);
        started = true;
      }
    }
  }
}

void AppendTimestamp(std::string& out, std::uint32_t seconds) {
  // Civil date from days since 1970-01-01 (H. Hinnant's algorithm, proleptic Gregorian).
  const std::int64_t days = seconds / 86400;
  unsigned rem = seconds % 86400;
  // Days are counted from 1 March of year 0, which puts the leap day at the end of a counted year.
  // An era is 400 years, or 146,097 days. The input is unsigned, so no negative era arises.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so 10 and 11 are January and February, which belong to the next
  // calendar year; the year line adds that 1.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  // For 0 seconds, era is 4, yoe 369, doy 306 and mp 10, giving 19700101000000. A 32-bit input
  // ends in 2106, so the year has four digits.
  AppendDecimal(out, static_cast<std::uint64_t>(year));
  AppendTwoDigits(out, month);
  AppendTwoDigits(out, day);
  AppendTwoDigits(out, rem / 3600);
  rem %= 3600;
  AppendTwoDigits(out, rem / 60);
  AppendTwoDigits(out, rem % 60);
}

}  // namespace dv::dns
