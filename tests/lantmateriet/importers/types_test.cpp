#include "lantmateriet/importers/types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

namespace dv::lantmateriet::importers {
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

gpkg::Polygon Poly(gpkg::Ring exterior, std::vector<gpkg::Ring> holes = {}) {
  return gpkg::Polygon{std::move(exterior), std::move(holes)};
}

TEST(MultiPolygonToWKT, Forms) {
  EXPECT_EQ(MultiPolygonToWKT({}), "");
  EXPECT_EQ(MultiPolygonToWKT({Poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
                                    {{{2, 2}, {3, 2}, {3, 3}, {2, 3}, {2, 2}}})}),
            "MULTIPOLYGON(((0.000000 0.000000,10.000000 0.000000,10.000000 10.000000,0.000000 "
            "10.000000,0.000000 0.000000),(2.000000 2.000000,3.000000 2.000000,3.000000 "
            "3.000000,2.000000 3.000000,2.000000 2.000000)))");
  // Two polygons, an open ring kept open, an empty ring, negative values and rounding.
  EXPECT_EQ(MultiPolygonToWKT({Poly({{-1.0000006, 2.4999994}, {3, 4}}), Poly({}, {{}})}),
            "MULTIPOLYGON(((-1.000001 2.499999,3.000000 4.000000)),((),()))");
}

TEST(MultiPolygonToWKT, NonFiniteCoordinatesGiveNoText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (gpkg::Point bad : {gpkg::Point{nan, 0}, gpkg::Point{0, inf}, gpkg::Point{-inf, 1}}) {
    EXPECT_EQ(MultiPolygonToWKT({Poly({{0, 0}, {1, 0}}), Poly({{0, 0}}, {{{1, 1}, bad}})}), "");
    EXPECT_EQ(MultiPolygonToWKT({Poly({bad})}), "");
  }
}

}  // namespace
}  // namespace dv::lantmateriet::importers
