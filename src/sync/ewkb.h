// Hexadecimal EWKB (PostGIS's extended well-known binary, with the table's SRID) for the COPY
// rows of a bulk load, built without the database: points from their coordinates,
// multipolygons from the WKT text the records carry (the form MultiPolygonToWKT of the land
// survey writes: "MULTIPOLYGON(((x y,x y,...),(hole...)),(...))"), read back by a small reader
// that knows exactly that text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dv::sync {

// 25 bytes as 50 lower-case hex digits: order 1, type 0x20000001, the SRID, X, Y.
std::string PointToEWKBHex(double x, double y, std::uint32_t srid);

// The EWKB multipolygon of a WKT text of that form; "" for an empty text or one that yields
// no polygon (stored as NULL).
std::string MultiPolygonToEWKBHex(std::string_view wkt, std::uint32_t srid);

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

// Hex EWKB of a MultiPolygon (type 0x20000006, the SRID) with untagged Polygon members.
std::string EncodeMultiPolygonEWKB(const std::vector<Polygon>& polygons, std::uint32_t srid);

}  // namespace dv::sync
