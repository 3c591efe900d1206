/*
 * Checks Decimal against tables of texts: what FromString accepts, how ShiftPoint moves the point,
 * and how a value turns into text, a 64-bit integer or a double. Most values go in as text and are
 * compared through String or the converted result, so a digit lost on the way shows up as a
 * mismatch.
 */
#include "common/decimal.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace dv::common {
namespace {

TEST(Decimal, ReadsPlainNotationOnly) {
  struct Case {
    const char* text;
    std::optional<const char*> want;  // String() of the value; nullopt: no value
  };
  // The text that comes back is normalised: needless zeros at either end go, a digit stands before
  // the point, and -0 loses its sign. One side of the point may be empty, but not both.
  const Case cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"000123", "123"},
      {"1234.50", "1234.5"},
      {"-1234.99", "-1234.99"},
      {".5", "0.5"},
      {"5.", "5"},
      {"-.05", "-0.05"},
      {"0.000", "0"},
      {"123456789012345678901234567890.123456789", "123456789012345678901234567890.123456789"},
      {"", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"-.", std::nullopt},
      {"1.2.3", std::nullopt},  // two points
      {"1-2", std::nullopt},    // inner minus
      {".-5", std::nullopt},
      {"--5", std::nullopt},
      {"5-", std::nullopt},
      {"+5", std::nullopt},
      {"1e5", std::nullopt},
      {" 5", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto d = Decimal::FromString(c.text);
    if (c.want) {
      ASSERT_TRUE(d.has_value()) << c.text;
      EXPECT_EQ(d->String(), *c.want) << c.text;
    } else {
      EXPECT_FALSE(d.has_value()) << c.text;
    }
  }
}

TEST(Decimal, ShiftsThePointExactly) {
  struct Case {
    const char* text;
    std::int64_t places;
    const char* want;
  };
  const Case cases[] = {
      {"1.5", 2, "150"},
      {"41.5", -2, "0.415"},
      {"-3", 3, "-3000"},
      {"0", 40, "0"},
      {"7", -20, "0.00000000000000000007"},  // beyond 16 places nothing is rounded away
      {"123.456", 0, "123.456"},
      {"1", 50, "100000000000000000000000000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    // The parsed value is dereferenced unchecked, so every text in this table has to be valid.
    EXPECT_EQ(Decimal::FromString(c.text)->ShiftPoint(c.places).String(), c.want)
        << c.text << " " << c.places;
  }
}

TEST(Decimal, SignAndNegation) {
  EXPECT_EQ(Decimal().Sign(), 0);
  EXPECT_EQ(Decimal::FromString("-0.1")->Sign(), -1);
  EXPECT_EQ(Decimal::FromString("-0.1")->Negated().String(), "0.1");
  EXPECT_EQ(Decimal::FromString("0")->Negated().String(), "0");
  EXPECT_EQ(Decimal::FromInt(-42).String(), "-42");
  // The lowest value has no positive counterpart in 64 bits, so a plain negation could not yield
  // its digits.
  EXPECT_EQ(Decimal::FromInt(std::numeric_limits<std::int64_t>::min()).String(),
            "-9223372036854775808");
}

TEST(Decimal, TruncatesTowardZeroWithinSixtyFourBits) {
  struct Case {
    const char* text;
    std::int64_t shift;
    std::optional<std::int64_t> want;
  };
  // The fraction is cut before the range counts, so 9223372036854775807.9 still fits. The limit
  // applies to the shifted value, not to the text: 92233720368547758070 moved by -1 is exactly the
  // maximum, while 1 moved by 19 is beyond it.
  const Case cases[] = {
      {"1234.99", 0, 1234},
      {"-1234.99", 0, -1234},
      {"0.999", 0, 0},
      {"-0.999", 0, 0},
      {"0.0000000000000000000000000001", 0, 0},
      {"9223372036854775807", 0, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", 0, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807.9", 0, std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", 0, std::nullopt},
      {"-9223372036854775809", 0, std::nullopt},
      {"1", 19, std::nullopt},
      {"1", 18, 1000000000000000000},
      {"92233720368547758070", -1, std::numeric_limits<std::int64_t>::max()},
      {"922337203685477580800000000000", -11, std::nullopt},
      {"123456789012345678901234567890", -20, 1234567890},
      {"5", 50, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decimal::FromString(c.text)->ShiftPoint(c.shift).TruncatedInt64(), c.want)
        << c.text << " shifted " << c.shift;
  }
}

TEST(Decimal, ConvertsToTheNearestDouble) {
  EXPECT_EQ(Decimal::FromString("0.1")->ToDouble(), 0.1);
  EXPECT_EQ(Decimal::FromString("-2345123")->ToDouble(), -2345123.0);
  EXPECT_EQ(Decimal::FromString("0.415")->ToDouble(), 0.415);
  // Halfway between two doubles: ties go to the even one, not toward zero.
  EXPECT_EQ(Decimal::FromString("9007199254740993")->ToDouble(), 9007199254740992.0);
  // Doubles are 2 apart here, so 9007199254740995 lies midway between the ones ending in 994 and
  // 996; this tie goes up where the one above goes down.
  EXPECT_EQ(Decimal::FromString("9007199254740995")->ToDouble(), 9007199254740996.0);
  EXPECT_EQ(Decimal::FromString("1")->ShiftPoint(-50).ToDouble(), 1e-50);
  // 10 to the power 400 is beyond the largest double, about 1.8e308, and becomes infinity.
  EXPECT_TRUE(std::isinf(Decimal::FromString("1")->ShiftPoint(400).ToDouble()));
  EXPECT_EQ(Decimal().ToDouble(), 0.0);
}

TEST(Decimal, EqualityComparesValues) {
  EXPECT_EQ(*Decimal::FromString("1.50"), *Decimal::FromString("1.5"));
  // The two sides are reached by different routes, 150 read directly and 1.5 shifted by 2; only
  // the value counts.
  EXPECT_EQ(*Decimal::FromString("150"), Decimal::FromString("1.5")->ShiftPoint(2));
  EXPECT_EQ(*Decimal::FromString("-0"), Decimal());
  EXPECT_FALSE(*Decimal::FromString("1.5") == *Decimal::FromString("-1.5"));
}

}  // namespace
}  // namespace dv::common
