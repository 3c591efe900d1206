// Parameter texts, the COPY text escaping and the reading of the server's value texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "database/copy.h"
#include "database/param.h"
#include "database/rows.h"

namespace dv::database {
namespace {

using namespace std::chrono;

TEST(Param, TextForms) {
  EXPECT_EQ(Param(42).Text(), "42");
  // One past 2^53 in magnitude, the first integer a double cannot hold: a detour through floating
  // point would end in 2 instead of 3.
  EXPECT_EQ(Param(std::int64_t{-9007199254740993}).Text(), "-9007199254740993");
  // The largest 64-bit unsigned value would turn into -1 if it were stored as signed.
  EXPECT_EQ(Param(std::uint64_t{18446744073709551615u}).Text(), "18446744073709551615");
  EXPECT_EQ(Param(1.5).Text(), "1.5");
  // Expects the shortest text that reads back as the same double; printing 17 digits would give
  // 0.10000000000000001.
  EXPECT_EQ(Param(0.1).Text(), "0.1");
  EXPECT_EQ(Param(std::numeric_limits<double>::infinity()).Text(), "Infinity");
  EXPECT_EQ(Param(true).Text(), "true");
  EXPECT_EQ(Param("x").Text(), "x");
  // Null has three spellings here, and a null pointer must be caught before it is read as text.
  EXPECT_TRUE(Param(std::nullopt).IsNull());
  EXPECT_TRUE(Param(static_cast<const char*>(nullptr)).IsNull());
  EXPECT_TRUE(Param(std::optional<std::string>()).IsNull());
  EXPECT_EQ(Param(std::optional<int>(7)).Text(), "7");
  // The 5 microseconds must be padded to six digits, since ".5" would mean half a second.
  const TimePoint t = sys_days(year(2024) / 2 / 29) + hours(13) + microseconds(5);
  EXPECT_EQ(Param(t).Text(), "2024-02-29T13:00:00.000005Z");
  // The length is given because the literal starts with a zero byte, at which a plain C string
  // would end.
  Param b(Bytes{std::string("\x00\xff", 2)});
  EXPECT_TRUE(b.Binary());
  EXPECT_EQ(b.Text().size(), 2u);
}

TEST(Param, ArraysQuoteTheirElements) {
  // Quoting keeps the text "NULL" apart from a real null, which the cases below write bare, and
  // keeps the empty string visible as an element.
  EXPECT_EQ(Param(std::vector<std::string>{"a", "b c", "d\"e", "f\\g", "NULL", ""}).Text(),
            R"({"a","b c","d\"e","f\\g","NULL",""})");
  EXPECT_EQ(Param(std::vector<std::int64_t>{1, -2, 3}).Text(), "{1,-2,3}");
  EXPECT_EQ(Param(std::vector<std::optional<int>>{1, std::nullopt}).Text(), "{1,NULL}");
  EXPECT_EQ(Param(std::vector<std::optional<std::string>>{"x", std::nullopt}).Text(),
            R"({"x",NULL})");
  EXPECT_EQ(Param(std::vector<std::string>{}).Text(), "{}");
}

TEST(Identifiers, AreQuotedByOneHelper) {
  EXPECT_EQ(QuoteIdent("addresses"), "\"addresses\"");
  EXPECT_EQ(QuoteIdent("we\"ird"), "\"we\"\"ird\"");
  EXPECT_EQ((TableName{"lantmateriet", "addresses"}).Quoted(), "\"lantmateriet\".\"addresses\"");
  // An empty schema must drop the dot too, or the result would be an invalid name.
  EXPECT_EQ((TableName{"", "t"}).Quoted(), "\"t\"");
  EXPECT_EQ((TableName{"scb", "foretag"}).Display(), "scb.foretag");
}

TEST(CopyText, EscapesTheFormatsSpecialCharacters) {
  struct Case {
    std::string in, want;
  };
  // In COPY text, \N stands for null and \. for the end of the data. Doubling the backslash makes
  // both arrive as plain text; UTF-8 bytes pass through untouched.
  const Case cases[] = {
      {"plain", "plain"},
      {"a\tb", "a\\tb"},
      {"line1\nline2", "line1\\nline2"},
      {"cr\r", "cr\\r"},
      {"back\\slash", "back\\\\slash"},
      {"\\N", "\\\\N"},
      {"\\.", "\\\\."},
      {"\xC3\xA5\xC3\xA4\xC3\xB6 \xF0\x9F\x98\x80", "\xC3\xA5\xC3\xA4\xC3\xB6 \xF0\x9F\x98\x80"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendCopyText(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TimePoint At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
}

TEST(ScanValue, TimesInTheISOStyle) {
  struct Case {
    std::string in;
    TimePoint want;
  };
  // The offset is subtracted to reach UTC: 03:04:05.5-05:30 becomes 08:34:05.5, and +01:12:12
  // moves midnight back to 22:47:48 on the day before. A fraction is scaled by its digits, so .5
  // is 500000 microseconds.
  const Case cases[] = {
      {"2024-01-02", At(2024, 1, 2)},
      {"2024-01-02 03:04:05", At(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02 03:04:05+00", At(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02 03:04:05.123456+01", At(2024, 1, 2, 2, 4, 5, 123456)},
      {"2024-01-02 03:04:05.5-05:30", At(2024, 1, 2, 8, 34, 5, 500000)},
      {"1900-01-01 00:00:00+01:12:12", At(1899, 12, 31, 22, 47, 48)},
  };
  for (const auto& c : cases) {
    TimePoint got;
    auto st = detail::ScanValue(c.in, got);
    ASSERT_TRUE(st.ok()) << c.in << ": " << st.error().Message();
    EXPECT_EQ(got, c.want) << c.in;
  }
  for (const std::string bad :
       {"infinity", "2024-01-02 BC", "2024-13-01", "2024-01-02 3:04:05", "2024-01-02 03:04:05+",
        "2024-01-02 03:04:05+1", "2024-01-02 03:04:05+01:00:00:00", "yesterday", ""}) {
    TimePoint got;
    EXPECT_FALSE(detail::ScanValue(bad, got).ok()) << bad;
  }
}

TEST(ScanValue, NumbersBooleansArraysBytes) {
  std::int64_t i = 0;
  EXPECT_TRUE(detail::ScanValue("-42", i).ok());
  EXPECT_EQ(i, -42);
  // Too large and not a number give different messages; this value has only digits but exceeds
  // 2^63-1.
  EXPECT_EQ(detail::ScanValue("99999999999999999999", i).error().Message(),
            "value \"99999999999999999999\" is out of range");
  EXPECT_EQ(detail::ScanValue("1.5", i).error().Message(), "value \"1.5\" is not an integer");
  // 40000 is a fine integer but above 32767, so the range check has to follow the target type.
  std::int16_t small = 0;
  EXPECT_FALSE(detail::ScanValue("40000", small).ok());
  double d = 0;
  EXPECT_TRUE(detail::ScanValue("1.25e3", d).ok());
  EXPECT_EQ(d, 1250.0);
  EXPECT_TRUE(detail::ScanValue("-Infinity", d).ok());
  EXPECT_TRUE(std::isinf(d) && d < 0);
  bool b = false;
  EXPECT_TRUE(detail::ScanValue("t", b).ok());
  EXPECT_TRUE(b);
  EXPECT_FALSE(detail::ScanValue("yes", b).ok());

  std::vector<std::string> words;
  // The comma inside quotes does not split, the quoted NULL stays text, and a backslash escapes
  // outside quotes as well: the bare f\\g reads as f\g.
  ASSERT_TRUE(detail::ScanValue(R"({a,"b,c","d\"e","NULL",f\\g})", words).ok());
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b,c", "d\"e", "NULL", "f\\g"}));
  // The vector still holds five words from the call above, so an empty array has to clear it.
  ASSERT_TRUE(detail::ScanValue("{}", words).ok());
  EXPECT_TRUE(words.empty());
  EXPECT_EQ(detail::ScanValue("{a,NULL}", words).error().Message(), "array holds a NULL element");
  EXPECT_FALSE(detail::ScanValue("{{1,2},{3,4}}", words).ok());
  std::vector<std::int64_t> nums;
  ASSERT_TRUE(detail::ScanValue("{1,-2,3}", nums).ok());
  EXPECT_EQ(nums, (std::vector<std::int64_t>{1, -2, 3}));

  Bytes bytes;
  // Four hex digits give two bytes; the odd digit count below cannot form a whole byte and is
  // refused.
  ASSERT_TRUE(detail::ScanValue("\\x0aff", bytes).ok());
  EXPECT_EQ(bytes.data, std::string("\x0a\xff", 2));
  EXPECT_FALSE(detail::ScanValue("\\x0", bytes).ok());
}

}  // namespace
}  // namespace dv::database
