/*
 * Checks the EWKB writers and the WKT reader without a database, against hex literals and bytes
 * assembled field by field with WkbBuilder. Polygons go through MultiPolygonToWKT first, since
 * both MultiPolygonToEWKBHex and ParseMultiPolygonWKT take text, so coordinates carry six decimals
 * from there on. Points go straight from doubles to hex. The later tests feed the readers
 * malformed text, where the concern is what is skipped and that reading ends.
 */
#include "sync/ewkb.h"
#include "sync/texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "lantmateriet/importers/types.h"
#include "support/gpkg_writer.h"

namespace dv::lantmateriet::importers {
namespace {

using sync::CoordPair;
using sync::FormatFixed6;
using sync::MultiPolygonToEWKBHex;
using sync::ParseCoordPair;
using sync::ParseMultiPolygonWKT;
using sync::Point;
using sync::PointToEWKBHex;

// SWEREF 99 TM, the reference system of every land-survey geometry.
constexpr std::uint32_t kSweref = 3006;

using testsupport::WkbBuilder;

// Two lower-case digits per byte, high half first, so 0xBE becomes "be". The case matters because
// the results are compared as strings.
std::string Hex(const testsupport::ByteVec& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

gpkg::Polygon Poly(gpkg::Ring exterior, std::vector<gpkg::Ring> holes = {}) {
  return gpkg::Polygon{std::move(exterior), std::move(holes)};
}

// The exterior has five points and the hole four, closing points included; the expected bytes
// below repeat these counts.
const gpkg::MultiPolygon kSquareWithHole = {
    Poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{{2, 2}, {3, 2}, {3, 3}, {2, 2}}})};

TEST(PointToEWKBHex, Layout) {
  // 01 marks little-endian order, 01000020 is type 1 with the SRID flag 0x20000000, and be0b0000
  // is 3006 (0x0BBE) with its low byte first. The 32 zeros are two doubles of 8 bytes.
  EXPECT_EQ(PointToEWKBHex(0, 0, kSweref), "0101000020be0b0000" + std::string(32, '0'));
  EXPECT_EQ(PointToEWKBHex(1.0, 2.0, kSweref),
            "0101000020be0b0000"
            "000000000000f03f"
            "0000000000000040");
  const double x = 6581234.125, y = -674321.5;
  EXPECT_EQ(PointToEWKBHex(x, y, kSweref),
            Hex(WkbBuilder().Byte(1).U32(0x20000001).U32(3006).F64(x).F64(y).Bytes()));
  // 1 byte for the order, 4 each for type and SRID, and 8 for each coordinate make 25 bytes, or 50
  // digits.
  EXPECT_EQ(PointToEWKBHex(x, y, kSweref).size(), 50u);
}

TEST(MultiPolygonToEWKBHex, PolygonWithHole) {
  const std::string wkt = MultiPolygonToWKT(kSquareWithHole);
  // The SRID and its flag stand only in the outer header; the inner polygon repeats the byte order
  // but has the plain type 3. Then come its ring count and, before each ring's coordinates, that
  // ring's point count.
  const auto expected = WkbBuilder()
                            .Byte(1)
                            .U32(0x20000006)
                            .U32(3006)
                            .U32(1)
                            .Byte(1)
                            .U32(3)
                            .U32(2)
                            .U32(5)
                            .F64(0)
                            .F64(0)
                            .F64(10)
                            .F64(0)
                            .F64(10)
                            .F64(10)
                            .F64(0)
                            .F64(10)
                            .F64(0)
                            .F64(0)
                            .U32(4)
                            .F64(2)
                            .F64(2)
                            .F64(3)
                            .F64(2)
                            .F64(3)
                            .F64(3)
                            .F64(2)
                            .F64(2)
                            .Bytes();
  EXPECT_EQ(MultiPolygonToEWKBHex(wkt, kSweref), Hex(expected));
  EXPECT_EQ(MultiPolygonToEWKBHex(wkt, kSweref).rfind("0106000020be0b0000", 0), 0u);
}

TEST(MultiPolygonToEWKBHex, ThreePolygons) {
  // Rings of three, one and two points: the conversion passes on rings too short to be valid, and
  // the different sizes put each polygon header at an offset that depends on the ones before it.
  const gpkg::MultiPolygon three = {Poly({{1, 1}, {2, 2}, {1, 1}}), Poly({{3, 3}}),
                                    Poly({{4, 4}, {5, 5}})};
  const std::string h = MultiPolygonToEWKBHex(MultiPolygonToWKT(three), kSweref);
  // 13 header bytes, then 13 + 16 per point for each polygon without holes.
  ASSERT_EQ(h.size(), 2u * (13 + (13 + 48) + (13 + 16) + (13 + 32)));
  EXPECT_EQ(h.substr(18, 8), "03000000");  // the polygon count at offset 9
  // The polygons start at bytes 13, 74 and 103; each offset is doubled below because a byte takes
  // two digits.
  for (std::size_t offset : {13u, 13u + 61u, 13u + 61u + 29u}) {
    EXPECT_EQ(h.substr(2 * offset, 10), "0103000000") << offset;
    EXPECT_EQ(h.substr(2 * offset + 10, 8), "01000000") << offset;  // one ring
  }
}

TEST(MultiPolygonToEWKBHex, EmptyAndShortTextsGiveNothing) {
  // The last text holds a complete coordinate pair but lacks its closing parentheses, and still
  // gives an empty string rather than partial EWKB.
  for (const char* wkt : {"", "MULTIPOLYGON()", "MULTIPOLYGON(", "x", "MULTIPOLYGON(((1 2)"}) {
    EXPECT_EQ(MultiPolygonToEWKBHex(wkt, kSweref), "") << wkt;
  }
  EXPECT_TRUE(ParseMultiPolygonWKT("MULTIPOLYGON()").empty());
}

TEST(ParseMultiPolygonWKT, ReadsBackWhatTheWriterWrites) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> x(200000, 1000000), y(6100000, 7700000);
  gpkg::MultiPolygon mp;
  for (int p = 0; p < 4; ++p) {
    gpkg::Polygon pg;
    for (int i = 0; i < 50; ++i) pg.exterior.push_back({x(rng), y(rng)});
    // Polygon p gets p holes, from none to three, so a hole attached to the wrong polygon changes
    // the counts compared below. The rings are left open, and neither the writer nor the reader
    // may add a closing point.
    for (int h = 0; h < p; ++h) {
      gpkg::Ring hole;
      // The negated x brings minus signs into the text.
      for (int i = 0; i < 7; ++i) hole.push_back({-x(rng), y(rng)});
      pg.holes.push_back(hole);
    }
    mp.push_back(pg);
  }
  const std::string wkt = MultiPolygonToWKT(mp);
  const auto back = ParseMultiPolygonWKT(wkt);
  ASSERT_EQ(back.size(), mp.size());
  // Each coordinate is the correctly rounded double of its six-decimal text.
  auto same = [](const gpkg::Point& in, const Point& out) {
    EXPECT_EQ(out.x, std::strtod(FormatFixed6(in.x).c_str(), nullptr));
    EXPECT_EQ(out.y, std::strtod(FormatFixed6(in.y).c_str(), nullptr));
  };
  for (std::size_t p = 0; p < mp.size(); ++p) {
    // The sizes are asserted first because the loops index back with the bounds of mp.
    ASSERT_EQ(back[p].exterior.size(), mp[p].exterior.size());
    ASSERT_EQ(back[p].holes.size(), mp[p].holes.size());
    for (std::size_t i = 0; i < mp[p].exterior.size(); ++i)
      same(mp[p].exterior[i], back[p].exterior[i]);
    for (std::size_t h = 0; h < mp[p].holes.size(); ++h) {
      ASSERT_EQ(back[p].holes[h].size(), mp[p].holes[h].size());
      for (std::size_t i = 0; i < mp[p].holes[h].size(); ++i)
        same(mp[p].holes[h][i], back[p].holes[h][i]);
    }
  }
}

TEST(ParseMultiPolygonWKT, NegativeZeroKeepsItsSign) {
  // The first x is not zero but rounds to zero at six decimals and keeps its minus sign in the
  // text. The checks use signbit because -0.0 == 0.0 would hide a lost sign.
  const std::string wkt = MultiPolygonToWKT({Poly({{-0.0000001, 0}, {1, -0.0}})});
  EXPECT_EQ(wkt, "MULTIPOLYGON(((-0.000000 0.000000,1.000000 -0.000000)))");
  const auto back = ParseMultiPolygonWKT(wkt);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(std::signbit(back[0].exterior[0].x));
  EXPECT_FALSE(std::signbit(back[0].exterior[0].y));
  EXPECT_TRUE(std::signbit(back[0].exterior[1].y));
  // The negative zero's bits reach the EWKB.
  EXPECT_NE(MultiPolygonToEWKBHex(wkt, kSweref).find("0000000000000080"), std::string::npos);
}

TEST(ParseCoordPair, Numbers) {
  // Reading starts at pos; next is the index just after what was consumed, where a caller can go
  // on.
  struct Case {
    std::string text;
    std::size_t pos;
    double x, y;
    std::size_t next;
  };
  // In "12.5 -3.25," the numbers end at index 10, the comma. In "1.2.3 4" the x is 1.2 and the
  // stray ".3" is passed over, so y is still 4. A lone minus sign reads as 0, as does a missing y.
  const Case cases[] = {
      {"12.5 -3.25,", 0, 12.5, -3.25, 10},
      {"(1 2)", 1, 1, 2, 4},
      {"7   8", 0, 7, 8, 5},
      {"1.2.3 4", 0, 1.2, 4, 7},
      {"- 5", 0, 0, 5, 3},
      {"9", 0, 9, 0, 1},
      {"6543210.123457 674321.000001", 0, 6543210.123457, 674321.000001, 28},
  };
  for (const auto& c : cases) {
    const CoordPair p = ParseCoordPair(c.text, c.pos);
    EXPECT_EQ(p.x, c.x) << c.text;
    EXPECT_EQ(p.y, c.y) << c.text;
    EXPECT_EQ(p.next, c.next) << c.text;
  }
}

// Whatever the text, the reader ends: it steps over characters that begin no number.
TEST(ParseMultiPolygonWKT, AnyTextEnds) {
  // The pairs made of words yield no points, so the first polygon keeps only (1, 2). In the
  // second, 3 ends up as the x of the last point, since "-inf" does not fill that place.
  const auto words = ParseMultiPolygonWKT("MULTIPOLYGON(((nan inf,x y,1 2)),((-inf 3)))");
  ASSERT_EQ(words.size(), 2u);
  ASSERT_EQ(words[0].exterior.size(), 1u);
  EXPECT_EQ(words[0].exterior[0].x, 1);
  ASSERT_FALSE(words[1].exterior.empty());
  EXPECT_EQ(words[1].exterior.back().x, 3);

  std::mt19937 rng(11);
  // The letters can spell nan and inf, which number parsers such as strtod accept, and the
  // parentheses can nest or close in any order.
  const std::string alphabet = "()(),. -0123456789\tnaif\n";
  for (int i = 0; i < 20000; ++i) {
    std::string s = "MULTIPOLYGON(";
    const int n = static_cast<int>(rng() % 64);
    for (int k = 0; k < n; ++k) s += alphabet[rng() % alphabet.size()];
    s += ')';
    // The main check is that this call returns, as an endless loop would hang the test. An even
    // length means whole bytes, and an empty result passes too.
    const std::string h = MultiPolygonToEWKBHex(s, kSweref);
    EXPECT_EQ(h.size() % 2, 0u);
  }
}

}  // namespace
}  // namespace dv::lantmateriet::importers
