/*
 * Builds GeoPackage geometry blobs byte by byte with the test writer and checks what the decoders
 * make of them: coordinates, SRS id, bytes consumed and exact error texts. Plain coordinate lists
 * become WKB, the WKB is wrapped in a header, a view of the blob goes to the decoder, and the
 * result is compared with the same lists turned into the library's own types. Decoding and
 * plausibility are tested apart: rings that are too short still decode, and the geometry checks
 * tested at the end are what reports them.
 */
#include "lantmateriet/gpkg/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "support/gpkg_writer.h"

namespace dv::lantmateriet::gpkg {
namespace {

using testsupport::ByteVec;
using testsupport::Gpb;
using testsupport::PolygonXY;
using testsupport::WkbMultipolygon;
using testsupport::WkbPoint;
using testsupport::WkbPolygon;
using testsupport::WkbBuilder;

// Passes on the vector's pointer and length. In a call such as View(Gpb(wkb)) the temporary vector
// lives until the end of the full expression, so the bytes are still there while the decoder runs.
Bytes View(const ByteVec& v) { return Bytes(v.data(), v.size()); }

// The first ring is the exterior and the later ones are holes; each ring repeats its first point
// at the end.
const PolygonXY kSquareWithHole = {
    {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
    {{2, 2}, {3, 2}, {3, 3}, {2, 3}, {2, 2}},
};
// The fractions .5 and .25 are exact in binary, so the tests can compare decoded coordinates with
// plain equality.
const PolygonXY kTriangle = {{{6543210.5, 123456.25},
                              {6543211.5, 123456.25},
                              {6543210.5, 123457.25},
                              {6543210.5, 123456.25}}};

Ring RingOf(const testsupport::RingXY& r) {
  Ring out;
  for (const auto& [x, y] : r) out.push_back(Point{x, y});
  return out;
}

// Needs at least one ring, because p[0] is read unchecked. Expectations for polygons without rings
// are therefore written out by hand in the tests.
Polygon PolygonOf(const PolygonXY& p) {
  Polygon out;
  out.exterior = RingOf(p[0]);
  for (std::size_t i = 1; i < p.size(); ++i) out.holes.push_back(RingOf(p[i]));
  return out;
}

// Calls fn for every envelope code (the undefined 5 to 7 included) with every combination of
// header and WKB byte order.
template <typename Fn>
void ForEachEncoding(Fn fn) {
  // Makes 8 * 2 * 2 = 32 calls. A failed ASSERT inside fn returns from fn alone, so the remaining
  // combinations still run, and the trace tells which one failed.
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
  ForEachEncoding([](int envelope, bool header_le, bool wkb_le) {
    const ByteVec blob = Gpb(WkbPoint(6581234.125, 674321.5, wkb_le), 3006, envelope, header_le);
    auto d = DecodeGPBPoint(View(blob));
    ASSERT_TRUE(d.ok()) << d.error().Message();
    EXPECT_EQ(d->point, (Point{6581234.125, 674321.5}));
    EXPECT_EQ(d->srs_id, 3006);
  });
}

// The SRS id is a signed 32-bit number: the bytes FF FF FF FF must come out as -1, not as
// 4294967295. The five bytes after the point must be ignored rather than make the blob invalid.
TEST(DecodeGPBPoint, NegativeSrsIdAndTrailingBytes) {
  ByteVec blob = Gpb(WkbPoint(-1.5, 2.25), -1, 1, false);
  blob.insert(blob.end(), {9, 9, 9, 9, 9});
  auto d = DecodeGPBPoint(View(blob));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->srs_id, -1);
  EXPECT_EQ(d->point, (Point{-1.5, 2.25}));
}

TEST(DecodeGPBPoint, AnyNonZeroOrderByteIsLittleEndian) {
  ByteVec wkb = WkbPoint(1.0, 2.0, true);
  // The first WKB byte is the order flag. The coordinates stay little-endian, so treating 2 as
  // big-endian would garble both the type and the point.
  wkb[0] = 2;
  auto d = DecodeGPBPoint(View(Gpb(wkb)));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->point, (Point{1.0, 2.0}));
}

TEST(DecodeGPBPoint, Failures) {
  const ByteVec good = Gpb(WkbPoint(1, 2), 3006, 1);
  ByteVec bad_magic = good;
  bad_magic[1] = 'Q';
  ByteVec line = Gpb(WkbBuilder().Byte(1).U32(2).F64(1).F64(2).Bytes());
  ByteVec point_z = Gpb(WkbBuilder().Byte(1).U32(1001).F64(1).F64(2).F64(3).Bytes());
  // With the top bit set, 0x80000001 is 2147483649 as an unsigned number. The expected message
  // holds that value, so a signed read, which would print a negative number, fails the test.
  ByteVec big_type = Gpb(WkbBuilder(false).Byte(0).U32(0x80000001u).F64(1).F64(2).Bytes());
  struct Case {
    ByteVec blob;
    std::string message;
  };
  // The seven-byte blob is one byte short of the fixed header of 8 (magic 2, version 1, flags 1,
  // SRS id 4). Dropping the last byte of the good blob leaves 20 of the 21 bytes a WKB point takes
  // (order 1, type 4, coordinates 16).
  const std::vector<Case> cases = {
      {{}, "GPB data too short"},
      {{'G', 'P', 0, 1, 0, 0, 0}, "GPB data too short"},
      {bad_magic, "invalid GPB magic bytes"},
      {ByteVec(good.begin(), good.end() - 1), "GPB data too short for WKB point"},
      {line, "expected Point (type 1), got type 2"},
      {point_z, "expected Point (type 1), got type 1001"},
      {big_type, "expected Point (type 1), got type 2147483649"},
      {Gpb(WkbPolygon(kTriangle)), "expected Point (type 1), got type 3"},
  };
  for (const auto& c : cases) {
    auto d = DecodeGPBPoint(View(c.blob));
    ASSERT_FALSE(d.ok()) << c.message;
    EXPECT_EQ(d.error().Message(), c.message);
  }
}

TEST(DecodeGPBPoint, TruncationAtEveryByteFailsCleanly) {
  for (int envelope : {0, 1, 2, 4}) {
    const ByteVec blob = Gpb(WkbPoint(3.5, 4.5), 3006, envelope);
    // Without an envelope the blob has 8 + 21 = 29 bytes, so the lengths 0 to 28 must each fail.
    for (std::size_t n = 0; n < blob.size(); ++n) {
      // A copy of exactly n bytes, so that reading past it is caught by the sanitizers.
      const ByteVec cut(blob.begin(), blob.begin() + static_cast<long>(n));
      auto d = DecodeGPBPoint(View(cut));
      EXPECT_FALSE(d.ok()) << "envelope " << envelope << " length " << n;
    }
    // The uncut blob must decode, which shows that the failures above come from the cut and not
    // from a malformed blob.
    EXPECT_TRUE(DecodeGPBPoint(View(blob)).ok());
  }
}

TEST(DecodeGPBMultiPolygon, PolygonAndMultiPolygonInEveryOrder) {
  ForEachEncoding([](int envelope, bool header_le, bool wkb_le) {
    // A lone polygon comes back as a multipolygon with one member, so callers handle a single
    // result type for both WKB types.
    auto one = DecodeGPBMultiPolygon(
        View(Gpb(WkbPolygon(kSquareWithHole, wkb_le), 3006, envelope, header_le)));
    ASSERT_TRUE(one.ok()) << one.error().Message();
    EXPECT_EQ(one->srs_id, 3006);
    EXPECT_EQ(one->multipolygon, MultiPolygon{PolygonOf(kSquareWithHole)});

    // The triangle's coordinates are far too large for degrees, yet decoding under 4326 succeeds:
    // the decoder reports the SRS id and leaves the range to CheckMultiPolygon.
    auto two = DecodeGPBMultiPolygon(View(
        Gpb(WkbMultipolygon({kTriangle, kSquareWithHole}, wkb_le), 4326, envelope, header_le)));
    ASSERT_TRUE(two.ok()) << two.error().Message();
    EXPECT_EQ(two->srs_id, 4326);
    EXPECT_EQ(two->multipolygon,
              (MultiPolygon{PolygonOf(kTriangle), PolygonOf(kSquareWithHole)}));
  });
}

TEST(DecodeGPBMultiPolygon, MixedByteOrdersInsideOneMultiPolygon) {
  // The outer WKB is big-endian while its members are little, big and little. Each member has an
  // order byte of its own, so a decoder that carried the outer order inwards would misread the
  // first and third.
  const ByteVec wkb =
      WkbMultipolygon({kTriangle, kSquareWithHole, kTriangle}, false, {true, false, true});
  auto d = DecodeGPBMultiPolygon(View(Gpb(wkb, 3006, 0, true)));
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_EQ(d->multipolygon, (MultiPolygon{PolygonOf(kTriangle), PolygonOf(kSquareWithHole),
                                           PolygonOf(kTriangle)}));
}

TEST(DecodeGPBMultiPolygon, ThreeRingsGiveExteriorAndTwoHoles) {
  // The two holes have three points each, fewer than CheckMultiPolygon accepts, and still decode.
  // The last expectation also pins the order: the third ring of the input is holes[1].
  const PolygonXY p = {
      {{0, 0}, {9, 0}, {9, 9}, {0, 0}}, {{1, 1}, {2, 1}, {1, 1}}, {{5, 5}, {6, 5}, {5, 5}}};
  auto d = DecodeGPBMultiPolygon(View(Gpb(WkbPolygon(p))));
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->multipolygon.size(), 1u);
  EXPECT_EQ(d->multipolygon[0].exterior.size(), 4u);
  ASSERT_EQ(d->multipolygon[0].holes.size(), 2u);
  EXPECT_EQ(d->multipolygon[0].holes[1][0], (Point{5, 5}));
}

TEST(DecodeGPBMultiPolygon, EmptyFormsAndTrailingBytes) {
  // No polygons: an empty multipolygon with the header's SRS id.
  auto none = DecodeGPBMultiPolygon(View(Gpb(WkbMultipolygon({}), 3006)));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->multipolygon.empty());
  EXPECT_EQ(none->srs_id, 3006);

  // A polygon without rings, and one with an empty ring.
  auto no_rings = DecodeGPBMultiPolygon(View(Gpb(WkbPolygon({}))));
  ASSERT_TRUE(no_rings.ok());
  ASSERT_EQ(no_rings->multipolygon.size(), 1u);
  EXPECT_TRUE(no_rings->multipolygon[0].exterior.empty());
  EXPECT_TRUE(no_rings->multipolygon[0].holes.empty());

  ByteVec trailing = Gpb(WkbPolygon(kTriangle));
  trailing.insert(trailing.end(), 40, 0xFF);
  auto t = DecodeGPBMultiPolygon(View(trailing));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->multipolygon, MultiPolygon{PolygonOf(kTriangle)});
}

TEST(DecodeGPBMultiPolygon, Failures) {
  ByteVec bad_magic = Gpb(WkbPolygon(kTriangle));
  bad_magic[0] = 'g';
  struct Case {
    ByteVec blob;
    std::string message;
  };
  // The bare order byte and type make 5 bytes, but the WKB header needs 9 because the count
  // belongs to it. In the last case the count promises two polygons and the data ends after one,
  // so the error comes from the header of the second.
  const std::vector<Case> cases = {
      {{'G', 'P'}, "GPB data too short"},
      {bad_magic, "invalid GPB magic bytes"},
      {Gpb(WkbBuilder().Byte(1).U32(3).Bytes()), "GPB data too short for WKB header"},
      {Gpb(WkbPoint(1, 2)), "expected Polygon (3) or MultiPolygon (6), got type 1"},
      {Gpb(WkbBuilder().Byte(1).U32(1003).U32(0).Bytes()),
       "expected Polygon (3) or MultiPolygon (6), got type 1003"},
      {Gpb(WkbBuilder().Byte(1).U32(6).U32(1).Raw(WkbPoint(1, 2)).Bytes()),
       "expected Polygon (type 3) in MultiPolygon, got type 1"},
      {Gpb(WkbBuilder().Byte(1).U32(6).U32(2).Raw(WkbPolygon(kTriangle)).Bytes()),
       "WKB data too short for polygon header"},
  };
  for (const auto& c : cases) {
    auto d = DecodeGPBMultiPolygon(View(c.blob));
    ASSERT_FALSE(d.ok()) << c.message;
    EXPECT_EQ(d.error().Message(), c.message);
  }
}

TEST(DecodeGPBMultiPolygon, TruncationAtEveryByteFailsCleanly) {
  for (bool le : {true, false}) {
    // The two members use opposite byte orders, and envelope code 3 is the defined one that the
    // point test above leaves out. A cut exactly between the polygons must fail too, since the
    // count still promises a second.
    const ByteVec blob =
        Gpb(WkbMultipolygon({kSquareWithHole, kTriangle}, le, {le, !le}), 3006, 3, le);
    for (std::size_t n = 0; n < blob.size(); ++n) {
      const ByteVec cut(blob.begin(), blob.begin() + static_cast<long>(n));
      auto d = DecodeGPBMultiPolygon(View(cut));
      ASSERT_FALSE(d.ok()) << "length " << n;
    }
    ASSERT_TRUE(DecodeGPBMultiPolygon(View(blob)).ok());
  }
}

// Damaged counts from a file must fail on the bytes that are there, not allocate for the
// count they claim.
TEST(DecodeGPBMultiPolygon, HugeCountsFailWithoutAllocating) {
  struct Case {
    ByteVec wkb;
    std::string message;
  };
  // A point takes 16 bytes, so 0x10000000 points need 2^32 bytes, which is 0 in 32-bit arithmetic:
  // a length check done in 32 bits would let that count through. The last case has room for its
  // first ring but nothing left for the second ring's point count.
  const std::vector<Case> cases = {
      {WkbBuilder().Byte(1).U32(6).U32(0xFFFFFFFFu).Bytes(),
       "WKB data too short for polygon header"},
      {WkbBuilder().Byte(1).U32(3).U32(0xFFFFFFFFu).Bytes(), "WKB data too short for point count"},
      {WkbBuilder().Byte(1).U32(3).U32(1).U32(0xFFFFFFFFu).F64(1).F64(2).Bytes(),
       "WKB data too short for points"},
      {WkbBuilder().Byte(1).U32(3).U32(1).U32(0x10000000u).F64(1).F64(2).Bytes(),
       "WKB data too short for points"},
      {WkbBuilder(false).Byte(0).U32(3).U32(2).U32(1).F64(1).F64(2).Bytes(),
       "WKB data too short for point count"},
  };
  for (const auto& c : cases) {
    auto d = DecodeGPBMultiPolygon(View(Gpb(c.wkb)));
    ASSERT_FALSE(d.ok()) << c.message;
    EXPECT_EQ(d.error().Message(), c.message);
  }
}

// One geometry decoded into again and again, as a layer's rows are read, holds after each
// blob exactly what a fresh decode of that blob gives: more or fewer polygons, holes and
// points than the row before, polygons without rings, none at all, and after a failure
// nothing (SRS id 0).
TEST(DecodeGPBMultiPolygonInto, ReusedGeometryHoldsWhatAFreshDecodeGives) {
  const PolygonXY two_holes = {{{0, 0}, {9, 0}, {9, 9}, {0, 9}, {0, 0}},
                               {{1, 1}, {2, 1}, {2, 2}, {1, 1}},
                               {{5, 5}, {6, 5}, {6, 6}, {5, 6}, {5, 5}}};
  const PolygonXY long_ring = {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {3, 2}, {2, 2}, {1, 2},
                            {0, 2}, {0, 1}, {0, 0}}};
  // The blob with a count of 2 and one polygon fails after a whole polygon could be read, and the
  // point blob fails on its type. Both must leave the reused geometry empty, whatever the decode
  // before them put there.
  const std::vector<ByteVec> blobs = {
      Gpb(WkbPolygon(kSquareWithHole), 3006),
      Gpb(WkbMultipolygon({kTriangle, two_holes, long_ring}), 3006),
      Gpb(WkbPolygon(kTriangle, false), 4326, 1, false),
      Gpb(WkbMultipolygon({long_ring, kSquareWithHole}, false, {true, false}), 3006, 2),
      Gpb(WkbPolygon(two_holes), 3006),
      Gpb(WkbPolygon({}), 3006),
      Gpb(WkbMultipolygon({two_holes, two_holes}), 3006),
      Gpb(WkbMultipolygon({}), 3006),
      Gpb(WkbMultipolygon({kTriangle}), 3006),
      Gpb(WkbBuilder().Byte(1).U32(6).U32(2).Raw(WkbPolygon(two_holes)).Bytes(), 3006),
      Gpb(WkbMultipolygon({kSquareWithHole, kTriangle}), 3006),
      Gpb(WkbPoint(1, 2), 3006),
      Gpb(WkbPolygon({{}, {{1, 1}}}), 3006),
      Gpb(WkbPolygon(long_ring), 3006),
  };
  MultiPolygon reused;
  // No blob carries -7, so a decode that forgets to set the id is noticed.
  std::int32_t srs_id = -7;
  // Every order of two blobs, then all of them in a row.
  std::vector<std::size_t> order;
  // With 14 blobs this gives 14 * 14 = 196 pairs, or 392 decodes, and the plain run adds 14 more.
  // Every blob thus follows every other one, itself included, with that one's leftovers in the
  // reused geometry.
  for (std::size_t a = 0; a < blobs.size(); ++a) {
    for (std::size_t b = 0; b < blobs.size(); ++b) order.insert(order.end(), {a, b});
  }
  for (std::size_t i = 0; i < blobs.size(); ++i) order.push_back(i);
  for (std::size_t i : order) {
    SCOPED_TRACE(testing::Message() << "blob " << i);
    const auto fresh = DecodeGPBMultiPolygon(View(blobs[i]));
    const Status into = DecodeGPBMultiPolygonInto(View(blobs[i]), reused, srs_id);
    ASSERT_EQ(into.ok(), fresh.ok());
    if (fresh.ok()) {
      EXPECT_EQ(reused, fresh->multipolygon);
      EXPECT_EQ(srs_id, fresh->srs_id);
    } else {
      EXPECT_EQ(into.error().Message(), fresh.error().Message());
      EXPECT_TRUE(reused.empty());
      EXPECT_EQ(srs_id, 0);
    }
  }
}

TEST(ParsePolygonBody, RingCountAndConsumedBytes) {
  const ByteVec three = {0, 0, 0};
  auto short_body = ParsePolygonBody(View(three), true);
  ASSERT_FALSE(short_body.ok());
  EXPECT_EQ(short_body.error().Message(), "WKB data too short for ring count");

  // The body begins at the ring count, after the order byte and type, so the caller passes the
  // byte order as an argument. It holds 4 bytes of ring count, 4 + 16 for the one-point ring and 4
  // for the empty ring, 28 in all; the extra byte 7 must not be counted as consumed.
  const ByteVec body = WkbBuilder(false).U32(2).U32(1).F64(1).F64(2).U32(0).Byte(7).Bytes();
  auto b = ParsePolygonBody(View(body), false);
  ASSERT_TRUE(b.ok()) << b.error().Message();
  EXPECT_EQ(b->exterior, (Ring{Point{1, 2}}));
  ASSERT_EQ(b->holes.size(), 1u);
  EXPECT_TRUE(b->holes[0].empty());
  EXPECT_EQ(b->consumed, body.size() - 1);
}

TEST(ParseWKBMultiPolygon, ConsumedBytes) {
  // The expected size is 9 bytes of header and 4 + 5 * 16 = 84 for each of the two rings, 177
  // together.
  const ByteVec poly = WkbPolygon(kSquareWithHole);
  auto p = ParseWKBMultiPolygon(View(poly));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->consumed, poly.size());

  ByteVec multi = WkbMultipolygon({kTriangle, kTriangle});
  const std::size_t size = multi.size();
  multi.push_back(0x42);
  auto m = ParseWKBMultiPolygon(View(multi));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->consumed, size);

  // A polygon header cut one byte before the end of its 9 bytes.
  const ByteVec tiny = {1, 3, 0, 0, 0, 0, 0, 0};
  auto t = ParseWKBMultiPolygon(View(tiny));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().Message(), "WKB data too short");
}

TEST(Float64, BothByteOrders) {
  for (double v :
       {0.0, -0.0, 1.0, -6543210.123456789, 1e-300, std::numeric_limits<double>::infinity()}) {
    const ByteVec le = WkbBuilder(true).F64(v).Bytes();
    const ByteVec be = WkbBuilder(false).F64(v).Bytes();
    // 0.0 and -0.0 compare equal, so the sign bit is checked separately.
    EXPECT_EQ(std::signbit(Float64FromLittleEndian(le.data())), std::signbit(v));
    EXPECT_EQ(Float64FromLittleEndian(le.data()), v);
    EXPECT_EQ(Float64FromBigEndian(be.data()), v);
  }
  // NaN is unequal to itself and would fail the comparisons in the loop, so it is tested on its
  // own.
  const ByteVec nan = WkbBuilder(false).F64(std::nan("")).Bytes();
  EXPECT_TRUE(std::isnan(Float64FromBigEndian(nan.data())));
}

// A coordinate stands for a place within reach of its SRS's area (ten times its width or
// height beyond its edge); other SRS ids are held to a million kilometres.
TEST(GeometryCheck, CoordinatesWithinReachOfTheArea) {
  struct Case {
    Point p;
    std::int32_t srs;
    bool ok;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // SRS id 0 stands for the ids without a known area: a million kilometres is 1e9 metres, so 6.7e8
  // passes and 1.1e9 does not. Infinity is refused under both kinds of id.
  for (const auto& c : std::vector<Case>{
           {{674032.12, 6580822.77}, 3006, true},
           {{0, 0}, 3006, true},                 // off Sweden, still a number of this SRS
           {{-8.8e6, 2.3e7}, 3006, true},        // just within reach
           {{1.1e7, 6580000}, 3006, false},      // beyond it
           {{674032, -6.58e15}, 3006, false},
           {{18.07, 59.33}, 4326, true},
           {{18.07, 1e4}, 4326, false},          // dozens of heights of the globe above the pole
           {{6.7e8, 6.5e8}, 0, true},
           {{6.7e8, 1.1e9}, 0, false},
           {{inf, 1}, 3006, false},
           {{1, -inf}, 0, false},
       }) {
    EXPECT_EQ(CheckPoint(c.p, c.srs).ok(), c.ok) << c.p.x << " " << c.p.y << " " << c.srs;
  }
}

TEST(GeometryCheck, RingsMustBeClosedWithFourPoints) {
  const Ring square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
  // A multipolygon without polygons passes, whereas a polygon without rings is an error further
  // down.
  EXPECT_TRUE(CheckMultiPolygon({}, 3006).ok());
  EXPECT_TRUE(CheckMultiPolygon({Polygon{square, {square}}}, 3006).ok());
  EXPECT_TRUE(CheckMultiPolygon({Polygon{{{0, 0}, {1, 0}, {0, 1}, {0, 0}}, {}}}, 3006).ok());
  auto err = [](const MultiPolygon& mp) {
    auto st = CheckMultiPolygon(mp, 3006);
    return st.ok() ? std::string("ok") : st.error().Message();
  };
  // Rings and polygons are numbered from 1 in the messages and the exterior is ring 1, so the
  // first hole of the second polygon is "ring 2 of polygon 2". That hole is closed, so its count
  // of 3 is the reason it fails; the last case has enough points but does not return to its start.
  EXPECT_EQ(err({Polygon{{}, {}}}), "ring 1 of polygon 1 has 0 points, fewer than the 4 a ring needs");
  EXPECT_EQ(err({Polygon{square, {}}, Polygon{square, {{{0, 0}, {1, 1}, {0, 0}}}}}),
            "ring 2 of polygon 2 has 3 points, fewer than the 4 a ring needs");
  EXPECT_EQ(err({Polygon{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}}}),
            "ring 1 of polygon 1 is not closed");
}

}  // namespace
}  // namespace dv::lantmateriet::gpkg
