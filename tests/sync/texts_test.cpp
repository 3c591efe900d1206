// The text forms of hashed values: fixed six decimals exactly as printf writes them, the
// shortest decimal, optional values as "" when absent, times to the second.
#include "sync/texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

namespace dv::sync {
namespace {

std::string Printf6(double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

TEST(FormatFixed6, SameTextAsPrintf) {
  const double fixed_cases[] = {0.0,
                                -0.0,
                                6543210.1234567,
                                6543210.1234565,
                                0.0000005,
                                0.0000015,
                                0.0000025,
                                -0.0000004,
                                2.5e-7,
                                999999.9999995,
                                1e15,
                                -123456789.987654321,
                                1e300,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::lowest(),
                                // Exact ties at the sixth decimal go to the even digit.
                                0.0078125,
                                0.0234375,
                                -0.0078125,
                                6543210.0078125,
                                6543210.0234375,
                                // Around the largest text written by integer arithmetic.
                                18446744073709.551615,
                                18446744073709.5,
                                4503599627370495.5,
                                1.0 / 3.0,
                                -1e-9,
                                1e-7,
                                -0.9999995};
  for (double v : fixed_cases) EXPECT_EQ(FormatFixed6(v), Printf6(v)) << v;

  // Random coordinates at SWEREF 99 TM magnitudes and random bit patterns.
  std::mt19937_64 rng(20240601);
  std::uniform_real_distribution<double> coord(-1e7, 1e7);
  for (int i = 0; i < 200000; ++i) {
    const double v = coord(rng);
    ASSERT_EQ(FormatFixed6(v), Printf6(v)) << v;
  }
  for (int i = 0; i < 20000; ++i) {
    double v;
    const std::uint64_t bits = rng();
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    ASSERT_EQ(FormatFixed6(v), Printf6(v)) << bits;
  }
}

// Every magnitude the integer path writes, and the values that round at the sixth decimal.
TEST(FormatFixed6, SameTextAsPrintfAcrossMagnitudes) {
  std::mt19937_64 rng(20261218);
  std::uniform_real_distribution<double> exponent(-9, 14);
  std::uniform_real_distribution<double> mantissa(1, 10);
  for (int i = 0; i < 200000; ++i) {
    double v = mantissa(rng) * std::pow(10.0, std::floor(exponent(rng)));
    if (i % 2 == 1) v = -v;
    ASSERT_EQ(FormatFixed6(v), Printf6(v)) << v;
  }
  // Halves of the sixth decimal and their neighbours.
  for (std::int64_t k = 0; k < 20000; ++k) {
    const double tie = (static_cast<double>(k) + 0.5) / 1e6;
    for (double v : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1.0), -tie}) {
      ASSERT_EQ(FormatFixed6(v), Printf6(v)) << k;
    }
  }
}

TEST(HashTextForms, OptionalValues) {
  EXPECT_EQ(IntPtrToString(std::nullopt), "");
  EXPECT_EQ(IntPtrToString(0), "0");
  EXPECT_EQ(IntPtrToString(-42), "-42");
  EXPECT_EQ(IntPtrToString(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(FloatPtrToString(std::nullopt), "");
  EXPECT_EQ(FloatPtrToString(0.0), "0.000000");
  EXPECT_EQ(FloatPtrToString(-1.25), "-1.250000");
  EXPECT_EQ(FormatShortest(4711.0), "4711");
  EXPECT_EQ(FormatShortest(0.1), "0.1");
  EXPECT_EQ(FormatShortest(1e20), "100000000000000000000");
  EXPECT_EQ(TimeToString(common::Timestamp{}), "0001-01-01T00:00:00Z");
}

// The hand-written time text against the general formatter, over the times the files carry
// and the edges of the calendar and of the offsets.
TEST(TimeText, SameTextAsTheGeneralFormatter) {
  const std::string_view texts[] = {
      "2021-03-04T05:06:07Z",           "2021-03-04T05:06:07.89+01:00",
      "2021-03-04T00:30:00+01:00",      "2021-12-31T23:59:59-05:30",
      "1970-01-01T00:00:00Z",           "1969-12-31T23:59:59Z",
      "1969-12-31T23:59:59.999999999-00:01",
      "2000-02-29T12:00:00Z",           "2024-02-29T23:59:59+14:00",
      "1900-02-28T23:59:59-23:59",      "2100-03-01T00:00:00+23:59",
      "1600-02-29T00:00:00Z",           "0001-01-01T00:00:00Z",
      "0001-01-01T00:00:00+01:00",      "0999-12-31T23:59:59+00:00",
      "0000-01-01T00:00:00Z",           "0000-03-01T00:00:00-01:00",
      "9999-12-31T23:59:59Z",           "9999-12-31T23:59:59-23:59",
      "2021-03-28T02:30:00+02:00",      "2021-10-31T02:30:00.5+01:00",
      "2021-06-15t08:09:10z",           "2021-06-15T08:09:10-00:00"};
  for (std::string_view text : texts) {
    const auto t = common::ParseRfc3339(text);
    ASSERT_TRUE(t.has_value()) << text;
    TimeBuffer buf;
    EXPECT_EQ(TimeText(*t, buf), common::FormatRfc3339(*t)) << text;
    EXPECT_EQ(TimeToString(*t), common::FormatRfc3339(*t)) << text;
  }

  // Times no file text gives: the zero time in an offset, years outside 0 to 9999, offsets
  // of odd seconds and of more than a day.
  const common::Timestamp made[] = {
      common::Timestamp{},
      {common::Timestamp::kZeroSeconds, 0, -3600},
      {common::Timestamp::kZeroSeconds - 86400 * 366LL, 0, 0},
      {-62167219200 - 1, 0, 0},  // the last second of the year -1
      {253402300800, 0, 0},      // 10000-01-01
      {253402300799, 0, 3600},   // 9999-12-31T23:59:59Z written in +01:00
      {0, 0, 59},
      {0, 0, -61},
      {0, 0, 99 * 3600 + 59 * 60},
      {0, 0, 100 * 3600},
      {0, 0, -100 * 3600},
      {1700000000, 123, 7 * 3600 + 30 * 60}};
  for (const auto& t : made) {
    TimeBuffer buf;
    EXPECT_EQ(TimeText(t, buf), common::FormatRfc3339(t)) << t.seconds << " " << t.offset;
  }

  // At a moving clock time and offset: every day of one whole 400-year cycle of the
  // calendar (which then repeats) and of the years 1900 to 2100, and every 37th day of the
  // years 0 to 10000.
  const std::int64_t first = -62167219200;  // 0000-01-01T00:00:00Z
  const auto check_day = [&](std::int64_t day) {
    const std::int32_t offset = static_cast<std::int32_t>((day % 97 - 48) * 900);
    const common::Timestamp t{first + day * 86400 + (day * 7919) % 86400, 0, offset};
    TimeBuffer buf;
    ASSERT_EQ(TimeText(t, buf), common::FormatRfc3339(t)) << t.seconds << " " << t.offset;
  };
  for (std::int64_t day = 0; day < 146097; ++day) check_day(day);
  for (std::int64_t day = 693961; day < 693961 + 73415; ++day) check_day(day);  // 1900-2100
  for (std::int64_t day = 0; day < 366LL * 10001; day += 37) check_day(day);
}

}  // namespace
}  // namespace dv::sync
