#include "common/text.h"

#include <gtest/gtest.h>

namespace dv::common {
namespace {

TEST(Quote, EscapesLikeThePrintedForm) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"S\xC3\xB6" "dermalm", "\"S\xC3\xB6" "dermalm\""},  // printable Unicode kept
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl\r", "\"tab\\there\\nnl\\r\""},
      {"\a\b\f\v", "\"\\a\\b\\f\\v\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"bad\xff\xfe", "\"bad\\xff\\xfe\""},  // invalid bytes
      {"\xC2\xA0", "\"\\u00a0\""},           // no-break space is not printable
      {"\xE2\x80\x8B", "\"\\u200b\""},       // zero-width space
      {"\xF3\xB0\x80\x80", "\"\\U000f0000\""},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\"\xE6\x97\xA5\xE6\x9C\xAC\""},
      {"\xC3", "\"\\xc3\""},  // truncated sequence
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(EscapeControls, LeavesPrintableTextAndQuotesAlone) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"Byggnader f\xC3\xB6r \"Ale\" \\ kommun", "Byggnader f\xC3\xB6r \"Ale\" \\ kommun"},
      {"red\x1b[31m", "red\\x1b[31m"},
      {"two\r\nlines\t", "two\\r\\nlines\\t"},
      {"csi\xC2\x9B", "csi\\u009b"},                 // C1 control
      {"rtl\xE2\x80\xAE" "evil", "rtl\\u202e" "evil"},  // right-to-left override
      {"bad\xff", "bad\\xff"},
      {std::string("nul\0", 4), "nul\\x00"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
}

TEST(Padding, CountsCharactersNotBytes) {
  EXPECT_EQ(PadRight("ab", 5), "ab   ");
  EXPECT_EQ(PadRight("\xC3\xA5\xC3\xA4\xC3\xB6", 5), "\xC3\xA5\xC3\xA4\xC3\xB6  ");
  EXPECT_EQ(PadRight("longer than width", 4), "longer than width");
  EXPECT_EQ(PadLeft("7", 3), "  7");
  EXPECT_EQ(PadLeft("\xC3\xA5", 2), " \xC3\xA5");
  EXPECT_EQ(CharCount("G\xC3\xB6" "teborg"), 8u);
}

TEST(Latin1, EveryByteBecomesTheCharacterOfTheSameNumber) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"PeOrgNr\tNamn", "PeOrgNr\tNamn"},
      {"G\xF6teborg", "G\xC3\xB6teborg"},                          // ö
      {"\xC5\xC4\xD6\xE5\xE4\xF6", "\xC3\x85\xC3\x84\xC3\x96\xC3\xA5\xC3\xA4\xC3\xB6"},  // ÅÄÖåäö
      {"\x85\xA0", "\xC2\x85\xC2\xA0"},                         // next line, no-break space
      {"\x80\xBF\xC0\xFF", "\xC2\x80\xC2\xBF\xC3\x80\xC3\xBF"},  // the ends of both halves
      {"\xC3\xA5", "\xC3\x83\xC2\xA5"},  // UTF-8 bytes are read as two Latin-1 characters
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    std::string out = "kept:";
    AppendLatin1AsUtf8(out, c.in);
    EXPECT_EQ(out, "kept:" + c.want) << Quote(c.in);
  }
  // All 256 bytes, each read back as one code point of the same number.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string utf8;
  AppendLatin1AsUtf8(utf8, all);
  ASSERT_TRUE(ValidUtf8(utf8));
  std::size_t i = 0;
  for (char32_t want = 0; want < 256; ++want) {
    ASSERT_LT(i, utf8.size());
    EXPECT_EQ(DecodeUtf8(utf8, i), want);
  }
  EXPECT_EQ(i, utf8.size());
  EXPECT_EQ(utf8.size(), 128u + 2 * 128u);
}

TEST(Utf8, PrefixNeverSplitsACharacter) {
  const std::string s = "a\xC3\xA5\xE2\x82\xAC\xF0\x9F\x98\x80";  // a å € 😀 (1+2+3+4 bytes)
  struct Case {
    std::size_t max;
    std::size_t want;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6},
                        {7, 6}, {8, 6}, {9, 6}, {10, 10}, {100, 10}};
  for (const auto& c : cases) EXPECT_EQ(Utf8Prefix(s, c.max).size(), c.want) << c.max;
  EXPECT_EQ(Utf8Prefix("plain ascii", 5), "plain");
  EXPECT_TRUE(ValidUtf8(s));
  EXPECT_FALSE(ValidUtf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(ValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(ValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(ValidUtf8("abc\xE2\x82"));       // cut short
}

TEST(Times, ListingAndRfc3339Layouts) {
  using namespace std::chrono;
  const TimePoint t = sys_days{year{2024} / 3 / 9} + 7h + 5min + 3s + 120ms;
  EXPECT_EQ(FormatDatetimeUtc(t), "2024-03-09 07:05:03");
  EXPECT_EQ(FormatRfc3339Utc(t), "2024-03-09T07:05:03Z");
  EXPECT_EQ(FormatRfc3339Utc(t, true), "2024-03-09T07:05:03.12Z");
  EXPECT_EQ(FormatRfc3339Utc(sys_days{year{1999} / 12 / 31}, true), "1999-12-31T00:00:00Z");
}

TEST(TrimSpace, UnicodeWhiteSpaceAtBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xC2\x85", "x"},                      // no-break space, next line
      {"\xE2\x80\x80x\xE3\x80\x80", "x"},              // en quad, ideographic space
      {"\xE2\x80\xA8x\xE2\x80\xAF\xE2\x81\x9F", "x"},  // line separator, narrow nbsp, mmsp
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},              // zero-width space is no white space
      {" \xff ", "\xff"},                              // invalid bytes are kept
      {"\xC2", "\xC2"},
      {"x\xC2", "x\xC2"},                            // a cut-short character is kept
      {"\xA0x\xA0", "\xA0x\xA0"},                    // and a lone continuation byte
      {"\xC2\xA0x\xC2\xA0y\xC2\xA0", "x\xC2\xA0y"},  // inner white space stays
      {"\xE2\x88\x92 ", "\xE2\x88\x92"},             // a minus sign is no white space
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << Quote(in);

  // Only the ends are decoded, and from the back: the result must be what decoding the whole
  // text from the front gives, for every short mix of white space, letters, lone continuation
  // bytes and cut-off sequences.
  const auto by_decoding_all = [](std::string_view t) {
    std::size_t begin = t.size(), end = 0, i = 0;
    while (i < t.size()) {
      const std::size_t at = i;
      bool invalid = false;
      const char32_t cp = DecodeUtf8(t, i, &invalid);
      if (invalid || !IsSpace(cp)) {
        if (begin == t.size()) begin = at;
        end = i;
      }
    }
    return begin >= end ? std::string_view() : t.substr(begin, end - begin);
  };
  const char bytes[] = {' ', 'x', '\xC2', '\xA0', '\x85', '\xE2', '\x80', '\x8B', '\xF0'};
  const std::size_t n = sizeof bytes;
  for (std::size_t len = 1; len <= 5; ++len) {
    std::size_t combos = 1;
    for (std::size_t k = 0; k < len; ++k) combos *= n;
    for (std::size_t c = 0; c < combos; ++c) {
      std::string t;
      for (std::size_t k = 0, v = c; k < len; ++k, v /= n) t.push_back(bytes[v % n]);
      ASSERT_EQ(TrimSpace(t), by_decoding_all(t)) << Quote(t);
    }
  }
  for (char32_t cp : {U' ', U'\u00A0', U'\u1680', U'\u200A', U'\u3000'}) EXPECT_TRUE(IsSpace(cp));
  for (char32_t cp : {U'a', U'\u200B', U'\uFEFF', U'\u180E'}) EXPECT_FALSE(IsSpace(cp));
}

TEST(FoldAscii, IgnoresTheCaseOfAsciiLettersOnly) {
  EXPECT_TRUE(EqualFoldAscii("ix:nonFraction", "IX:NONFRACTION"));
  EXPECT_TRUE(EqualFoldAscii("", ""));
  EXPECT_FALSE(EqualFoldAscii("nonfraction", "nonfractio"));
  EXPECT_FALSE(EqualFoldAscii("\xC3\x85r", "\xC3\xA5r"));  // \u00c5 and \u00e5 differ here
  EXPECT_FALSE(EqualFoldAscii("a[", "A{"));                 // only letters fold
  EXPECT_TRUE(HasPrefixFoldAscii("IX:header", "ix:"));
  EXPECT_TRUE(HasPrefixFoldAscii("ix", ""));
  EXPECT_FALSE(HasPrefixFoldAscii("ix", "ix:"));
  EXPECT_FALSE(HasPrefixFoldAscii("xi:x", "ix:"));
}

}  // namespace
}  // namespace dv::common
