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
                                std::numeric_limits<double>::lowest()};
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

}  // namespace
}  // namespace dv::sync
