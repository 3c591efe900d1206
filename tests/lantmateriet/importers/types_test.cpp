#include "lantmateriet/importers/types.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace dv::lantmateriet::importers {
namespace {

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

// The text written into one buffer row after row is each time the text of that row alone:
// nothing of a longer text before stays, and a geometry without text empties it.
TEST(MultiPolygonToWKTInto, ReusedBufferHoldsEachTextAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<gpkg::MultiPolygon> rows = {
      {Poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{{2, 2}, {3, 2}, {3, 3}, {2, 2}}}),
       Poly({{674000.123456, 6581000.5}, {674001, 6581000.5}, {674000.123456, 6581000.5}})},
      {Poly({{1, 1}, {2, 1}, {1, 1}})},
      {},
      {Poly({{-1.0000006, 2.4999994}, {3, 4}}), Poly({}, {{}})},
      {Poly({{0, 0}, {nan, 1}})},
      {Poly({{5, 5}, {6, 5}, {6, 6}, {5, 5}})},
  };
  std::string out = "left over";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    MultiPolygonToWKTInto(rows[i], out);
    EXPECT_EQ(out, MultiPolygonToWKT(rows[i])) << "row " << i;
  }
  EXPECT_EQ(out, "MULTIPOLYGON(((5.000000 5.000000,6.000000 5.000000,6.000000 6.000000,5.000000 "
                 "5.000000)))");
}

}  // namespace
}  // namespace dv::lantmateriet::importers
