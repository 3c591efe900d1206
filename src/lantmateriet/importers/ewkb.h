// Hexadecimal EWKB (PostGIS's extended well-known binary, SRID 3006) for the COPY rows of the
// bulk load, built without the database: points from their coordinates, multipolygons from
// the WKT text the records carry (see MultiPolygonToWKT), read back by a small reader that
// knows exactly that text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dv::lantmateriet::importers {

// SWEREF 99 TM, the reference system of every land-survey geometry.
inline constexpr unsigned kSRID = 3006;

// 25 bytes as 50 lower-case hex digits: order 1, type 0x20000001, SRID 3006, X, Y.
std::string PointToEWKBHex(double x, double y);

// The EWKB multipolygon of a WKT text written by MultiPolygonToWKT; "" for an empty text or
// one that yields no polygon (stored as NULL).
std::string MultiPolygonToEWKBHex(std::string_view wkt);

// The WKT reader's own geometry.
struct Point {
  double x = 0;
  double y = 0;
};

struct Polygon {
  std::vector<Point> exterior;
  std::vector<std::vector<Point>> holes;
};

// Reads the polygons of a MultiPolygonToWKT text, in the order their closing ")" comes. It
// checks nothing: the first 13 characters and the last are skipped unseen, and a character
// inside a ring that cannot begin a number is stepped over.
std::vector<Polygon> ParseMultiPolygonWKT(std::string_view wkt);

struct CoordPair {
  double x = 0;
  double y = 0;
  std::size_t next = 0;  // the position after the second number
};
// Two numbers at s[pos], separated by blanks. A number is the longest run of digits, "." and
// "-"; its value is the correctly rounded double of its longest decimal prefix (0 when it
// has none).
CoordPair ParseCoordPair(std::string_view s, std::size_t pos);

// Hex EWKB of a MultiPolygon (type 0x20000006, SRID 3006) with untagged Polygon members.
std::string EncodeMultiPolygonEWKB(const std::vector<Polygon>& polygons);

}  // namespace dv::lantmateriet::importers
