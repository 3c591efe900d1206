#include "arsredovisning/numeric_value.h"

#include <gtest/gtest.h>

namespace dv::arsredovisning {
namespace {

constexpr const char* kNone = nullptr;  // no value

struct Case {
  const char* text;
  const char* format;
  std::int64_t scale;
  const char* sign;
  const char* want;  // the value's plain text, or kNone
};

// (text, format, scale, sign) -> value. U+00A0 no-break space, U+2212 minus sign, U+2013 en
// dash, U+2014 em dash, U+2010 hyphen, U+2011 non-breaking hyphen.
const Case kCases[] = {
    // Plain figures and the default treatment (blanks dropped, "," read as the point).
    {"1234", "", 0, "", "1234"},
    {"  1234  ", "", 0, "", "1234"},
    {"1 234", "", 0, "", "1234"},
    {"1\xC2\xA0"
     "234",
     "", 0, "", "1234"},
    {"1 234,50", "", 0, "", "1234.5"},
    {"1 234.50", "ixt:numdotdecimal", 0, "", "1234.5"},
    {"1,234.50", "ixt:numdotdecimal", 0, "", kNone},  // becomes 1.234.50: two points
    {"12 kr", "", 0, "", "12"},
    {"kr", "", 0, "", kNone},
    {"1-2", "", 0, "", kNone},  // an inner minus
    // Negative marks.
    {"(15)", "", 0, "", "-15"},
    {"15-", "", 0, "", "-15"},
    {"\xE2\x88\x92"
     "15",
     "", 0, "", "-15"},
    {"15\xE2\x88\x92", "", 0, "", "-15"},
    {"-15", "", 0, "", "-15"},
    {"- 15", "", 0, "", "-15"},
    {"(-5)", "", 0, "", "5"},     // the parentheses negate what the inner minus made
    {"-(15)", "", 0, "", "-15"},  // marks never cancel each other
    {"-15-", "", 0, "", "-15"},
    {"(1 020 000)", "ixt:numspacecomma", 0, "", "-1020000"},
    // The sign attribute turns the sign around once more.
    {"15", "", 0, "-", "-15"},
    {"-15", "", 0, "-", "15"},
    {"(15)", "", 0, "-", "15"},
    {"15", "", 0, "+", "15"},
    {"15", "", 0, " -", "15"},  // only exactly "-"
    // Zero placeholders: zero whatever the scale and sign.
    {"-", "", 0, "", "0"},
    {"\xE2\x80\x93", "", 0, "", "0"},
    {"\xE2\x80\x93", "ixt:numspacecomma", 6, "-", "0"},
    {"\xE2\x80\x94", "ixt:num-dot-decimal", -3, "", "0"},
    {"\xE2\x80\x90", "", 0, "", "0"},
    {"\xE2\x80\x91", "", 0, "", "0"},
    {"\xE2\x88\x92", "", 0, "", "0"},
    {" \xE2\x80\x93 ", "", 0, "", "0"},
    {"123", "ixt:fixed-zero", 3, "-", "0"},
    {"", "", 0, "", "0"},
    // Formats.
    {"1,234.5", "ixt:num-dot-decimal", 0, "", "1234.5"},
    {"1.234,5", "ixt:num-comma-decimal", 0, "", "1234.5"},
    {"1.234,5", "ixt:numdotcomma", 0, "", "1234.5"},
    {"1 234,5", "ixt:numspacecomma", 0, "", "1234.5"},
    {"1 234.5", "ixt:numspacedot", 0, "", "1234.5"},
    {"1,5", "ixt:numcomma", 0, "", "1.5"},
    {"1,5", "ixt:numcomma", 2, "", "150"},
    {"1,234", "ixt:numcommadot", 0, "", "1234"},  // comma thousands, dot decimal
    {"1,234.56", "ixt:numcommadot", 0, "", "1234.56"},
    {"1,234", "ixt:numcommadecimal", 0, "", "1.234"},
    {"1.234,56", "ixt:numcommadecimal", 0, "", kNone},
    {"\xE2\x80\x94", "ixt:numdash", 0, "", "0"},
    {"12", "ixt:numdash", 0, "", "12"},
    // Scale: an exact shift either way, refused beyond the bound.
    {"2,3", "ixt:numcomma", 6, "", "2300000"},
    {"41,5", "ixt:numcomma", -2, "", "0.415"},
    {"7", "", -20, "", "0.00000000000000000007"},
    {"7", "", -50, "", "0.00000000000000000000000000000000000000000000000007"},
    {"7", "", 50, "", "700000000000000000000000000000000000000000000000000"},
    {"7", "", 51, "", kNone},
    {"7", "", -51, "", kNone},
    {"7", "", 9223372036854775807, "", kNone},
    {"1 500", "", 3, "-", "-1500000"},
};

TEST(ParseNumericValue, RefusesFiguresLongerThanTheLimit) {
  const std::string longest = "-" + std::string(kMaxFigureLength - 3, '9') + ".5";
  const auto value = ParseNumericValue(longest, "", 0, "");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->String(), longest);
  // What is dropped before the count does not count.
  EXPECT_TRUE(ParseNumericValue("1 234 " + std::string(2000, ' ') + "567", "", 0, ""));
  EXPECT_FALSE(ParseNumericValue(std::string(kMaxFigureLength + 1, '9'), "", 0, ""));
  EXPECT_FALSE(ParseNumericValue(std::string(10'000'000, '7'), "", 0, ""));
}

TEST(ParseNumericValue, ReadsDisplayedFigures) {
  for (const Case& c : kCases) {
    const auto got = ParseNumericValue(c.text, c.format, c.scale, c.sign);
    const std::string label = std::string("text=\"") + c.text + "\" format=" + c.format +
                              " scale=" + std::to_string(c.scale) + " sign=" + c.sign;
    if (c.want == kNone) {
      EXPECT_FALSE(got.has_value()) << label << " gave " << got->String();
    } else {
      ASSERT_TRUE(got.has_value()) << label;
      EXPECT_EQ(got->String(), c.want) << label;
    }
  }
}

TEST(ParseScale, ReadsADecimalIntegerElseZero) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0", 0},
      {"3", 3},
      {"-2", -2},
      {"+6", 6},
      {"", 0},
      {"x", 0},
      {" 3", 0},
      {"3 ", 0},
      {"1.5", 0},
      {"+-3", 0},
      {"-", 0},
      {"0x10", 0},
      {"1_0", 0},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseScale(text), want) << text;
}

}  // namespace
}  // namespace dv::arsredovisning
