// Geometry of the land survey's GeoPackages and its decoding from GeoPackage binary form
// (a small header, an optional envelope, then WKB).
//
// The bytes come from outside files, so every size is computed in 64 bits and checked against
// the bytes that remain before anything is read or allocated: a damaged count ends in a
// "too short" error, never in a huge allocation or a read past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"

namespace dv::lantmateriet::gpkg {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

using Ring = std::vector<Point>;

struct Polygon {
  Ring exterior;            // the first ring of the WKB polygon
  std::vector<Ring> holes;  // the later rings, in file order
  friend bool operator==(const Polygon&, const Polygon&) = default;
};

using MultiPolygon = std::vector<Polygon>;

using Bytes = std::span<const std::uint8_t>;

struct DecodedPoint {
  Point point;
  std::int32_t srs_id = 0;
};

struct DecodedMultiPolygon {
  MultiPolygon multipolygon;
  std::int32_t srs_id = 0;
};

// A GeoPackage binary blob holding a 2-D WKB Point.
Result<DecodedPoint> DecodeGPBPoint(Bytes blob);
// A GeoPackage binary blob holding a 2-D WKB Polygon (one polygon) or MultiPolygon.
Result<DecodedMultiPolygon> DecodeGPBMultiPolygon(Bytes blob);
// The same into out, whose polygons and rings keep their memory from the geometry before (a
// layer's rows are read one after the other into one geometry), and srs_id. On failure out is
// empty and srs_id 0.
Status DecodeGPBMultiPolygonInto(Bytes blob, MultiPolygon& out, std::int32_t& srs_id);

// Whether a decoded geometry can stand for a place: every coordinate a finite number within
// reach of the area its SRS covers (more than ten times that area's width or height beyond
// its edge is a damaged value, not a place; SRS ids without a known area are held to a
// million kilometres), and every polygon ring closed with at least four points, as a ring
// needs to enclose anything. The error says what is wrong.
Status CheckPoint(const Point& p, std::int32_t srs_id);
Status CheckMultiPolygon(const MultiPolygon& mp, std::int32_t srs_id);

// The pieces beneath the decoders, offered for tests and fuzzing.

struct ParsedMultiPolygon {
  MultiPolygon multipolygon;
  std::size_t consumed = 0;  // bytes of the WKB geometry
};
// A WKB Polygon (type 3) or MultiPolygon (type 6); bytes after it are not looked at.
Result<ParsedMultiPolygon> ParseWKBMultiPolygon(Bytes wkb);

struct ParsedPolygonBody {
  Ring exterior;
  std::vector<Ring> holes;
  std::size_t consumed = 0;
};
// The body of a WKB polygon (ring count, then per ring a point count and the points), read
// in the given byte order.
Result<ParsedPolygonBody> ParsePolygonBody(Bytes body, bool little_endian);

// IEEE 754 doubles from 8 bytes in the named byte order.
double Float64FromBigEndian(const std::uint8_t* p);
double Float64FromLittleEndian(const std::uint8_t* p);

}  // namespace dv::lantmateriet::gpkg
