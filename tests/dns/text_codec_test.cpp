/*
 * Pins the text forms that DNS wire data takes: names, quoted strings, hex and base encodings,
 * IPv6 addresses and timestamps. Each test walks a small set of inputs with the text wanted for
 * them, and FromHex turns the readable hex of a case into raw bytes. The Append functions write
 * onto the end of a string the caller owns, so the loops hand them a fresh string or one seeded
 * with a mark. No state passes between the tests.
 */
#include "dns/text_codec.h"

#include <gtest/gtest.h>

#include "support/dns_zone.h"

namespace dv::dns {
namespace {

using testsupport::FromHex;

// Zero stands for a name that can't be measured. It can't be confused with a length, since even
// the root name takes one byte. The length counts each label's length byte and the closing zero,
// so 01 61 00 measures 3.
TEST(WireNameLength, MeasuresValidNamesOnly) {
  struct Case {
    const char* hex;
    std::size_t want;
  };
  const Case cases[] = {
      {"00", 1},
      {"0161"
       "00",
       3},
      {"0161"
       "00"
       "FFFF",
       3},  // the name ends at its root label
      {"", 0},
      {"0161", 0},  // no root label
      {"0561", 0},  // label past the end
      {"C00C", 0},  // compression pointer
      {"4000", 0},  // reserved label type
  };
  for (const auto& c : cases) EXPECT_EQ(WireNameLength(FromHex(c.hex)), c.want) << c.hex;

  // 255 bytes is the longest name: three labels of 63 and one of 61, and the root.
  std::string longest;
  // Each round adds a length byte and 63 characters, 64 bytes, so three rounds make 192. The last
  // label adds 62 and the root 1, which gives 255.
  for (int i = 0; i < 3; ++i) longest += char(63) + std::string(63, 'a');
  longest += char(61) + std::string(61, 'b') + '\0';
  ASSERT_EQ(longest.size(), 255u);
  EXPECT_EQ(WireNameLength(longest), 255u);
  // The extra label costs two bytes, 257 in all. Each label is still well formed, so the total
  // length alone makes this name fail.
  std::string too_long = char(1) + std::string("c") + longest;
  EXPECT_EQ(WireNameLength(too_long), 0u);
}

TEST(AppendNameText, EscapesAllButLettersDigitsAndFourMarks) {
  struct Case {
    std::string wire;
    const char* want;
  };
  // Names with a zero byte are built with an explicit size, as a string made from a plain literal
  // would stop at the first zero. The size counts length byte, label and root: 1 + 3 + 1 = 5 for
  // "a.b". The literals are split after the length byte because a hex escape swallows the hex
  // digits that follow it.
  const Case cases[] = {
      {std::string(1, '\0'), "."},
      {FromHex("076578616D706C65027365"
               "00"),
       "example.se."},
      {FromHex("07457841"
               "4D504C45"
               "00"),
       "ExAMPLE."},
      {std::string("\x03"
                   "a.b"
                   "\0",
                   5),
       "a\\.b."},
      {std::string("\x08"
                   "\\\";()@$ "
                   "\0",
                   10),
       "\\\\\\\"\\;\\(\\)\\@\\$\\032."},
      {std::string("\x05"
                   "\x00\x1f\x7f\x80\xff"
                   "\0",
                   7),
       "\\000\\031\\127\\128\\255."},
      {std::string("\x07"
                   "*_-/'#~"
                   "\0",
                   9),
       "*_-/\\'\\#\\~."},
      {std::string("\x0B"
                   "a%b!c{d}e,f"
                   "\0",
                   13),
       "a\\%b\\!c\\{d\\}e\\,f."},
  };
  for (const auto& c : cases) {
    // The mark in front shows that the text is appended: assigning to the string would lose it.
    std::string out = ">";
    AppendNameText(out, c.wire);
    EXPECT_EQ(out, std::string(">") + c.want);
  }
}

TEST(AppendQuoted, EscapesQuotesBackslashesAndUnprintableBytes) {
  std::string out;
  // The size of 17 takes in the final zero byte as data. Bytes are escaped one at a time as three
  // decimal digits, so the UTF-8 pair c3 a4 becomes \195\164, while ; ( ) stay bare inside quotes.
  AppendQuoted(out, std::string("a \"b\" \\ ;()\t\n\x7f\xc3\xa4\0", 17));
  EXPECT_EQ(out, "\"a \\\"b\\\" \\\\ ;()\\009\\010\\127\\195\\164\\000\"");
  out.clear();
  AppendQuoted(out, "");
  EXPECT_EQ(out, "\"\"");
}

TEST(Encodings, HexBase64Base32Hex) {
  struct Case {
    const char* hex;
    const char* base64;
    const char* base32hex;
  };
  // RFC 4648 test vectors for "f", "fo", "foo", "foob", "fooba", "foobar".
  const Case cases[] = {
      {"", "", ""},
      {"66", "Zg==", "CO"},
      {"666F", "Zm8=", "CPNG"},
      {"666F6F", "Zm9v", "CPNMU"},
      {"666F6F62", "Zm9vYg==", "CPNMUOG"},
      {"666F6F6261", "Zm9vYmE=", "CPNMUOJ1"},
      {"666F6F626172", "Zm9vYmFy", "CPNMUOJ1E8"},
  };
  // Base64 is padded with = and base32hex is not. The byte 66 is 01100110: its first five bits are
  // 12, written C, and the other three filled up with zeros are 24, written O.
  for (const auto& c : cases) {
    const std::string bytes = FromHex(c.hex);
    std::string hex, b64, b32;
    AppendHex(hex, bytes);
    AppendBase64(b64, bytes);
    AppendBase32Hex(b32, bytes);
    EXPECT_EQ(hex, c.hex);
    EXPECT_EQ(b64, c.base64) << c.hex;
    EXPECT_EQ(b32, c.base32hex) << c.hex;
  }
  std::string hex;
  AppendHex(hex, FromHex("00ABcdEF"));
  EXPECT_EQ(hex, "00ABCDEF");
}

TEST(AppendIpv6, RecommendedTextForm) {
  struct Case {
    const char* hex;
    const char* want;
  };
  // Leading zeros of a group are dropped and the digits are lower case, so 00EF becomes ef and
  // 0F00 becomes f00.
  const Case cases[] = {
      {"00000000000000000000000000000000", "::"},
      {"00000000000000000000000000000001", "::1"},
      {"20010DB8000000000000000000000001", "2001:db8::1"},
      {"20010DB8000000010001000100010001", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"20010DB8000000000001000000000001", "2001:db8::1:0:0:1"},     // first of equal runs
      {"00010000000000020000000000000000", "1:0:0:2::"},             // the longest run wins
      {"FE800000000000000000000000000000", "fe80::"},
      {"00000000000000000000FFFFC0000201", "::ffff:192.0.2.1"},  // IPv4-mapped
      {"000000000000000000000000C0000201", "::c000:201"},        // not mapped: hex
      {"0064FF9B0000000000000000C0000201", "64:ff9b::c000:201"},
      {"ABCD00EF0F000000000000000000000A", "abcd:ef:f00::a"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendIpv6(out, FromHex(c.hex));
    EXPECT_EQ(out, c.want) << c.hex;
  }
}

TEST(AppendTimestamp, UtcCalendarTime) {
  struct Case {
    std::uint32_t seconds;
    const char* want;
  };
  // The seconds are unsigned: read as signed, 4294967295 would be -1, just before 1970. That case
  // also lies after February 2100, so counting a leap day in that year would put it one day off.
  const Case cases[] = {
      {0, "19700101000000"},
      {951782400, "20000229000000"},  // leap day of a century leap year
      {1704067199, "20231231235959"},
      {1709210096, "20240229123456"},
      {4102444800u, "21000101000000"},
      {4294967295u, "21060207062815"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendTimestamp(out, c.seconds);
    EXPECT_EQ(out, c.want) << c.seconds;
  }
}

}  // namespace
}  // namespace dv::dns
