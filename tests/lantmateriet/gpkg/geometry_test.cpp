#include "lantmateriet/gpkg/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "support/gpkg_writer.h"

namespace dv::lantmateriet::gpkg {
namespace {

using testsupport::ByteVec;
using testsupport::gpb;
using testsupport::PolygonXY;
using testsupport::wkb_multipolygon;
using testsupport::wkb_point;
using testsupport::wkb_polygon;
using testsupport::WkbBuilder;

Bytes view(const ByteVec& v) { return Bytes(v.data(), v.size()); }

const PolygonXY kSquareWithHole = {
    {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
    {{2, 2}, {3, 2}, {3, 3}, {2, 3}, {2, 2}},
};
const PolygonXY kTriangle = {{{6543210.5, 123456.25},
                              {6543211.5, 123456.25},
                              {6543210.5, 123457.25},
                              {6543210.5, 123456.25}}};

Ring ring_of(const testsupport::RingXY& r) {
  Ring out;
  for (const auto& [x, y] : r) out.push_back(Point{x, y});
  return out;
}

Polygon polygon_of(const PolygonXY& p) {
  Polygon out;
  out.Exterior = ring_of(p[0]);
  for (std::size_t i = 1; i < p.size(); ++i) out.Holes.push_back(ring_of(p[i]));
  return out;
}

// Calls fn for every envelope code (the undefined 5 to 7 included) with every combination of
// header and WKB byte order.
template <typename Fn>
void for_each_encoding(Fn fn) {
  for (int envelope = 0; envelope < 8; ++envelope) {
    for (bool header_le : {true, false}) {
      for (bool wkb_le : {true, false}) {
        SCOPED_TRACE(testing::Message() << "envelope " << envelope << " header_le " << header_le
                                        << " wkb_le " << wkb_le);
        fn(envelope, header_le, wkb_le);
      }
    }
  }
}

TEST(DecodeGPBPoint, EveryEnvelopeCodeAndByteOrder) {
  for_each_encoding([](int envelope, bool header_le, bool wkb_le) {
    const ByteVec blob = gpb(wkb_point(6581234.125, 674321.5, wkb_le), 3006, envelope, header_le);
    auto d = DecodeGPBPoint(view(blob));
    ASSERT_TRUE(d.ok()) << d.error().message();
    EXPECT_EQ(d->point, (Point{6581234.125, 674321.5}));
    EXPECT_EQ(d->srs_id, 3006);
  });
}

TEST(DecodeGPBPoint, NegativeSrsIdAndTrailingBytes) {
  ByteVec blob = gpb(wkb_point(-1.5, 2.25), -1, 1, false);
  blob.insert(blob.end(), {9, 9, 9, 9, 9});
  auto d = DecodeGPBPoint(view(blob));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->srs_id, -1);
  EXPECT_EQ(d->point, (Point{-1.5, 2.25}));
}

TEST(DecodeGPBPoint, AnyNonZeroOrderByteIsLittleEndian) {
  ByteVec wkb = wkb_point(1.0, 2.0, true);
  wkb[0] = 2;
  auto d = DecodeGPBPoint(view(gpb(wkb)));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->point, (Point{1.0, 2.0}));
}

TEST(DecodeGPBPoint, Failures) {
  const ByteVec good = gpb(wkb_point(1, 2), 3006, 1);
  ByteVec bad_magic = good;
  bad_magic[1] = 'Q';
  ByteVec line = gpb(WkbBuilder().byte(1).u32(2).f64(1).f64(2).bytes());
  ByteVec point_z = gpb(WkbBuilder().byte(1).u32(1001).f64(1).f64(2).f64(3).bytes());
  ByteVec big_type = gpb(WkbBuilder(false).byte(0).u32(0x80000001u).f64(1).f64(2).bytes());
  struct Case {
    ByteVec blob;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "GPB data too short"},
      {{'G', 'P', 0, 1, 0, 0, 0}, "GPB data too short"},
      {bad_magic, "invalid GPB magic bytes"},
      {ByteVec(good.begin(), good.end() - 1), "GPB data too short for WKB point"},
      {line, "expected Point (type 1), got type 2"},
      {point_z, "expected Point (type 1), got type 1001"},
      {big_type, "expected Point (type 1), got type 2147483649"},
      {gpb(wkb_polygon(kTriangle)), "expected Point (type 1), got type 3"},
  };
  for (const auto& c : cases) {
    auto d = DecodeGPBPoint(view(c.blob));
    ASSERT_FALSE(d.ok()) << c.message;
    EXPECT_EQ(d.error().message(), c.message);
  }
}

TEST(DecodeGPBPoint, TruncationAtEveryByteFailsCleanly) {
  for (int envelope : {0, 1, 2, 4}) {
    const ByteVec blob = gpb(wkb_point(3.5, 4.5), 3006, envelope);
    for (std::size_t n = 0; n < blob.size(); ++n) {
      // A copy of exactly n bytes, so that reading past it is caught by the sanitizers.
      const ByteVec cut(blob.begin(), blob.begin() + static_cast<long>(n));
      auto d = DecodeGPBPoint(view(cut));
      EXPECT_FALSE(d.ok()) << "envelope " << envelope << " length " << n;
    }
    EXPECT_TRUE(DecodeGPBPoint(view(blob)).ok());
  }
}

TEST(DecodeGPBMultiPolygon, PolygonAndMultiPolygonInEveryOrder) {
  for_each_encoding([](int envelope, bool header_le, bool wkb_le) {
    auto one = DecodeGPBMultiPolygon(
        view(gpb(wkb_polygon(kSquareWithHole, wkb_le), 3006, envelope, header_le)));
    ASSERT_TRUE(one.ok()) << one.error().message();
    EXPECT_EQ(one->srs_id, 3006);
    EXPECT_EQ(one->multipolygon, MultiPolygon{polygon_of(kSquareWithHole)});

    auto two = DecodeGPBMultiPolygon(view(
        gpb(wkb_multipolygon({kTriangle, kSquareWithHole}, wkb_le), 4326, envelope, header_le)));
    ASSERT_TRUE(two.ok()) << two.error().message();
    EXPECT_EQ(two->srs_id, 4326);
    EXPECT_EQ(two->multipolygon,
              (MultiPolygon{polygon_of(kTriangle), polygon_of(kSquareWithHole)}));
  });
}

TEST(DecodeGPBMultiPolygon, MixedByteOrdersInsideOneMultiPolygon) {
  const ByteVec wkb =
      wkb_multipolygon({kTriangle, kSquareWithHole, kTriangle}, false, {true, false, true});
  auto d = DecodeGPBMultiPolygon(view(gpb(wkb, 3006, 0, true)));
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(d->multipolygon, (MultiPolygon{polygon_of(kTriangle), polygon_of(kSquareWithHole),
                                           polygon_of(kTriangle)}));
}

TEST(DecodeGPBMultiPolygon, ThreeRingsGiveExteriorAndTwoHoles) {
  const PolygonXY p = {
      {{0, 0}, {9, 0}, {9, 9}, {0, 0}}, {{1, 1}, {2, 1}, {1, 1}}, {{5, 5}, {6, 5}, {5, 5}}};
  auto d = DecodeGPBMultiPolygon(view(gpb(wkb_polygon(p))));
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->multipolygon.size(), 1u);
  EXPECT_EQ(d->multipolygon[0].Exterior.size(), 4u);
  ASSERT_EQ(d->multipolygon[0].Holes.size(), 2u);
  EXPECT_EQ(d->multipolygon[0].Holes[1][0], (Point{5, 5}));
}

TEST(DecodeGPBMultiPolygon, EmptyFormsAndTrailingBytes) {
  // No polygons: an empty multipolygon with the header's SRS id.
  auto none = DecodeGPBMultiPolygon(view(gpb(wkb_multipolygon({}), 3006)));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->multipolygon.empty());
  EXPECT_EQ(none->srs_id, 3006);

  // A polygon without rings, and one with an empty ring.
  auto no_rings = DecodeGPBMultiPolygon(view(gpb(wkb_polygon({}))));
  ASSERT_TRUE(no_rings.ok());
  ASSERT_EQ(no_rings->multipolygon.size(), 1u);
  EXPECT_TRUE(no_rings->multipolygon[0].Exterior.empty());
  EXPECT_TRUE(no_rings->multipolygon[0].Holes.empty());

  ByteVec trailing = gpb(wkb_polygon(kTriangle));
  trailing.insert(trailing.end(), 40, 0xFF);
  auto t = DecodeGPBMultiPolygon(view(trailing));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->multipolygon, MultiPolygon{polygon_of(kTriangle)});
}

TEST(DecodeGPBMultiPolygon, Failures) {
  ByteVec bad_magic = gpb(wkb_polygon(kTriangle));
  bad_magic[0] = 'g';
  struct Case {
    ByteVec blob;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{'G', 'P'}, "GPB data too short"},
      {bad_magic, "invalid GPB magic bytes"},
      {gpb(WkbBuilder().byte(1).u32(3).bytes()), "GPB data too short for WKB header"},
      {gpb(wkb_point(1, 2)), "expected Polygon (3) or MultiPolygon (6), got type 1"},
      {gpb(WkbBuilder().byte(1).u32(1003).u32(0).bytes()),
       "expected Polygon (3) or MultiPolygon (6), got type 1003"},
      {gpb(WkbBuilder().byte(1).u32(6).u32(1).raw(wkb_point(1, 2)).bytes()),
       "expected Polygon (type 3) in MultiPolygon, got type 1"},
      {gpb(WkbBuilder().byte(1).u32(6).u32(2).raw(wkb_polygon(kTriangle)).bytes()),
       "WKB data too short for polygon header"},
  };
  for (const auto& c : cases) {
    auto d = DecodeGPBMultiPolygon(view(c.blob));
    ASSERT_FALSE(d.ok()) << c.message;
    EXPECT_EQ(d.error().message(), c.message);
  }
}

TEST(DecodeGPBMultiPolygon, TruncationAtEveryByteFailsCleanly) {
  for (bool le : {true, false}) {
    const ByteVec blob =
        gpb(wkb_multipolygon({kSquareWithHole, kTriangle}, le, {le, !le}), 3006, 3, le);
    for (std::size_t n = 0; n < blob.size(); ++n) {
      const ByteVec cut(blob.begin(), blob.begin() + static_cast<long>(n));
      auto d = DecodeGPBMultiPolygon(view(cut));
      ASSERT_FALSE(d.ok()) << "length " << n;
    }
    ASSERT_TRUE(DecodeGPBMultiPolygon(view(blob)).ok());
  }
}

// Damaged counts from a file must fail on the bytes that are there, not allocate for the
// count they claim.
TEST(DecodeGPBMultiPolygon, HugeCountsFailWithoutAllocating) {
  struct Case {
    ByteVec wkb;
    std::string message;
  };
  const std::vector<Case> cases = {
      {WkbBuilder().byte(1).u32(6).u32(0xFFFFFFFFu).bytes(),
       "WKB data too short for polygon header"},
      {WkbBuilder().byte(1).u32(3).u32(0xFFFFFFFFu).bytes(), "WKB data too short for point count"},
      {WkbBuilder().byte(1).u32(3).u32(1).u32(0xFFFFFFFFu).f64(1).f64(2).bytes(),
       "WKB data too short for points"},
      {WkbBuilder().byte(1).u32(3).u32(1).u32(0x10000000u).f64(1).f64(2).bytes(),
       "WKB data too short for points"},
      {WkbBuilder(false).byte(0).u32(3).u32(2).u32(1).f64(1).f64(2).bytes(),
       "WKB data too short for point count"},
  };
  for (const auto& c : cases) {
    auto d = DecodeGPBMultiPolygon(view(gpb(c.wkb)));
    ASSERT_FALSE(d.ok()) << c.message;
    EXPECT_EQ(d.error().message(), c.message);
  }
}

TEST(ParsePolygonBody, RingCountAndConsumedBytes) {
  const ByteVec three = {0, 0, 0};
  auto short_body = parsePolygonBody(view(three), true);
  ASSERT_FALSE(short_body.ok());
  EXPECT_EQ(short_body.error().message(), "WKB data too short for ring count");

  const ByteVec body = WkbBuilder(false).u32(2).u32(1).f64(1).f64(2).u32(0).byte(7).bytes();
  auto b = parsePolygonBody(view(body), false);
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(b->exterior, (Ring{Point{1, 2}}));
  ASSERT_EQ(b->holes.size(), 1u);
  EXPECT_TRUE(b->holes[0].empty());
  EXPECT_EQ(b->consumed, body.size() - 1);
}

TEST(ParseWKBMultiPolygon, ConsumedBytes) {
  const ByteVec poly = wkb_polygon(kSquareWithHole);
  auto p = parseWKBMultiPolygon(view(poly));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->consumed, poly.size());

  ByteVec multi = wkb_multipolygon({kTriangle, kTriangle});
  const std::size_t size = multi.size();
  multi.push_back(0x42);
  auto m = parseWKBMultiPolygon(view(multi));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->consumed, size);

  const ByteVec tiny = {1, 3, 0, 0, 0, 0, 0, 0};
  auto t = parseWKBMultiPolygon(view(tiny));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "WKB data too short");
}

TEST(Float64, BothByteOrders) {
  for (double v :
       {0.0, -0.0, 1.0, -6543210.123456789, 1e-300, std::numeric_limits<double>::infinity()}) {
    const ByteVec le = WkbBuilder(true).f64(v).bytes();
    const ByteVec be = WkbBuilder(false).f64(v).bytes();
    EXPECT_EQ(std::signbit(float64FromLittleEndian(le.data())), std::signbit(v));
    EXPECT_EQ(float64FromLittleEndian(le.data()), v);
    EXPECT_EQ(float64FromBigEndian(be.data()), v);
  }
  const ByteVec nan = WkbBuilder(false).f64(std::nan("")).bytes();
  EXPECT_TRUE(std::isnan(float64FromBigEndian(nan.data())));
}

}  // namespace
}  // namespace dv::lantmateriet::gpkg
