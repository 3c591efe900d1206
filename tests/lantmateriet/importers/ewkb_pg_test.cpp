// The EWKB that the bulk load sends is read by PostGIS itself here: it must give the same
// geometry, SRID and bytes as PostGIS's own reading of the WKT text of the same record.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <random>
#include <stdexcept>

#include "sync/ewkb.h"
#include "sync/texts.h"
#include "lantmateriet/importers/types.h"
#include "support/pg.h"

namespace dv::lantmateriet::importers {
namespace {

using sync::CoordPair;
using sync::FormatShortest;
using sync::MultiPolygonToEWKBHex;
using sync::ParseCoordPair;
using sync::ParseMultiPolygonWKT;
using sync::Point;
using sync::PointToEWKBHex;

// SWEREF 99 TM, the reference system of every land-survey geometry.
constexpr std::uint32_t kSweref = 3006;

using ConnPtr = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using ResPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

// A plain libpq connection to the test database. A failed connection or query throws, which gtest
// reports as a failure of the running test.
class PostGIS {
 public:
  PostGIS() : conn_(PQconnectdb(db_.Url().c_str()), &PQfinish) {
    // PQconnectdb hands back a connection object even when connecting fails, so the status has to
    // be asked for, and the error text is read from that same object.
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
      throw std::runtime_error(PQerrorMessage(conn_.get()));
    }
  }

  // One row of text values of a query with text parameters.
  std::vector<std::string> Row(const char* sql, const std::vector<std::string>& params) {
    // These pointers borrow the strings in params, which outlive the call.
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    // No parameter types are passed, so the server infers them from the SQL; that is why the
    // queries cast, as in $1::geometry. No lengths are needed for text parameters, and the final 0
    // asks for text results, so booleans arrive as "t" or "f".
    ResPtr r(PQexecParams(conn_.get(), sql, static_cast<int>(values.size()), nullptr, values.data(),
                          nullptr, nullptr, 0),
             &PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) {
      throw std::runtime_error(std::string("query failed: ") + PQerrorMessage(conn_.get()));
    }
    std::vector<std::string> out;
    // The values are copied because r frees them on return. An SQL NULL arrives as an empty
    // string, so it fails a comparison with "t".
    for (int c = 0; c < PQnfields(r.get()); ++c) out.emplace_back(PQgetvalue(r.get(), 0, c));
    return out;
  }

 private:
  // Declared before conn_, so that its URL exists when the connection is opened and the connection
  // is closed before this object is destroyed.
  testsupport::PgDatabase db_;
  ConnPtr conn_;
};

gpkg::Polygon Poly(gpkg::Ring exterior, std::vector<gpkg::Ring> holes = {}) {
  return gpkg::Polygon{std::move(exterior), std::move(holes)};
}

TEST(EWKBInPostGIS, MultiPolygonsMatchTheirWKT) {
  PostGIS pg;
  std::mt19937_64 rng(3006);
  std::uniform_real_distribution<double> dx(-50, 50);
  // A ring of n random points, each coordinate within 50 of the centre, plus the first point again
  // to close it: n = 40 gives 41 points. The fixed seed makes the rings repeatable with a given
  // standard library.
  auto ring_around = [&](double cx, double cy, int n) {
    gpkg::Ring r;
    for (int i = 0; i < n; ++i) r.push_back({cx + dx(rng), cy + dx(rng)});
    r.push_back(r.front());
    return r;
  };
  const std::vector<gpkg::MultiPolygon> cases = {
      {Poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
            {{{2, 2}, {3, 2}, {3, 3}, {2, 3}, {2, 2}}})},
      {Poly({{674032.123456, 6580822.654321},
             {674100.5, 6580822.654321},
             {674100.5, 6580900.000001},
             {674032.123456, 6580822.654321}}),
       Poly({{-1.5, -2.5}, {-1, -2.5}, {-1, -2}, {-1.5, -2.5}})},
      {Poly(ring_around(674000.123456789, 6580000.987654321, 40),
            {ring_around(674000, 6580000, 5), ring_around(674010, 6580010, 6)}),
       Poly(ring_around(319876.5, 6432100.25, 12))},
  };
  for (const auto& mp : cases) {
    // Both sides start from this text, so the writer's rounding to six decimals cannot make them
    // differ: 674000.123456789 is 674000.123457 for both.
    const std::string wkt = MultiPolygonToWKT(mp);
    const std::string ewkb = MultiPolygonToEWKBHex(wkt, kSweref);
    ASSERT_FALSE(ewkb.empty());
    const auto r = pg.Row(
        "SELECT ST_SRID($1::geometry), ST_AsText($1::geometry) = ST_AsText(ST_GeomFromText($2, "
        "3006)), ST_Equals($1::geometry, ST_GeomFromText($2, 3006)), "
        "lower(ST_AsHEXEWKB(ST_GeomFromText($2, 3006), 'NDR')), ST_NumGeometries($1::geometry)",
        {ewkb, wkt});
    EXPECT_EQ(r[0], "3006");
    EXPECT_EQ(r[1], "t") << wkt;
    EXPECT_EQ(r[2], "t") << wkt;
    // PostGIS reads the decimals correctly rounded; so does our reader: same bytes.
    EXPECT_EQ(r[3], ewkb) << wkt;
    EXPECT_EQ(r[4], std::to_string(mp.size()));
  }
}

TEST(EWKBInPostGIS, PointsMatchMakePoint) {
  PostGIS pg;
  // The negative zero and the extreme exponents test the bits: -0.0 equals 0 as a float8, so a
  // lost sign would show only in the comparison of the hex text below.
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{
           {0, 0}, {674032.1234567, 6580822.7654321}, {-0.0, -12.5}, {1e-300, 3e300}}) {
    const std::string ewkb = PointToEWKBHex(x, y, kSweref);
    const auto r = pg.Row(
        "SELECT ST_SRID($1::geometry), ST_X($1::geometry) = $2::float8, "
        "ST_Y($1::geometry) = $3::float8, "
        "lower(ST_AsHEXEWKB(ST_SetSRID(ST_MakePoint($2::float8, $3::float8), 3006), 'NDR'))",
        {ewkb, FormatShortest(x), FormatShortest(y)});
    EXPECT_EQ(r[0], "3006");
    EXPECT_EQ(r[1], "t");
    EXPECT_EQ(r[2], "t");
    EXPECT_EQ(r[3], ewkb);
  }
}

}  // namespace
}  // namespace dv::lantmateriet::importers
