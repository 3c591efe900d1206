/*
 * Turns coordinates and multipolygon WKT into hex-encoded little-endian EWKB, the binary geometry
 * format of PostGIS. MultiPolygonToEWKBHex first parses the text into polygons, then encodes them.
 * The encoder works out the exact byte count before it writes, because HexWriter fills a text of
 * fixed length and never grows it; a change to what is written needs the same change in the size.
 */
#include "importer/lantmateriet/ewkb.h"

#include <bit>
#include <charconv>
#include <cstdint>

namespace dv::importer::lantmateriet {
namespace {

constexpr std::uint32_t kSRIDFlag = 0x20000000;
constexpr std::uint32_t kPointType = 1;
constexpr std::uint32_t kPolygonType = 3;
constexpr std::uint32_t kMultiPolygonType = 6;
constexpr std::size_t kHeaderBytes = 13;       // order, type, SRID, polygon count
constexpr std::size_t kPolygonHeadBytes = 13;  // order, type, ring count, exterior count

// Writes bytes as hex digits straight into a text sized in advance.
class HexWriter {
 public:
  // bytes counts binary bytes, each taking two digits. A count too small lets byte() write past
  // the end, and one too large leaves trailing zeros.
  explicit HexWriter(std::size_t bytes) : out_(2 * bytes, '0') {}

  void byte(std::uint8_t b) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_[pos_++] = kHex[b >> 4];
    out_[pos_++] = kHex[b & 0x0F];
  }
  // Lowest byte first on every host, as the order byte 1 promises: 6 is written as 06000000.
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void f64(double d) {
    const auto v = std::bit_cast<std::uint64_t>(d);
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void points(const std::vector<point>& ring) {
    u32(static_cast<std::uint32_t>(ring.size()));
    for (const auto& p : ring) {
      f64(p.x);
      f64(p.y);
    }
  }
  std::string take() && { return std::move(out_); }

 private:
  std::string out_;
  std::size_t pos_ = 0;
};

bool number_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// The number in the run at s[pos] and the position after the run.
double read_number(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < s.size() && number_char(s[pos])) ++pos;
  double v = 0;
  const auto r = std::from_chars(s.data() + start, s.data() + pos, v, std::chars_format::fixed);
  // A run that is no number, such as a lone "-", or an empty one, counts as 0.
  return r.ec == std::errc() ? v : 0.0;
}

}  // namespace

std::string PointToEWKBHex(double x, double y) {
  // 25 bytes: order 1, type 4, SRID 4 and two coordinates of 8.
  HexWriter w(25);
  w.byte(1);
  w.u32(kSRIDFlag | kPointType);
  w.u32(kSRID);
  w.f64(x);
  w.f64(y);
  return std::move(w).take();
}

CoordPair parseCoordPair(std::string_view s, std::size_t pos) {
  CoordPair out;
  out.x = read_number(s, pos);
  while (pos < s.size() && s[pos] == ' ') ++pos;
  out.y = read_number(s, pos);
  out.next = pos;
  return out;
}

std::vector<polygon> parseMultiPolygonWKT(std::string_view wkt) {
  std::vector<polygon> out;
  if (wkt.size() < 14) return out;
  // Drops 13 characters in front, the length of "MULTIPOLYGON(", and the final bracket, so the
  // outermost level left is one polygon.
  const std::string_view body = wkt.substr(13, wkt.size() - 14);

  bool in_polygon = false;
  bool in_ring = false;
  bool exterior_expected = true;
  polygon poly;
  std::vector<point> ring;
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == ',') {
      ++i;
    } else if (c == '(') {
      if (!in_polygon) {
        poly = polygon{};
        in_polygon = true;
        exterior_expected = true;
      } else if (!in_ring) {
        ring.clear();
        in_ring = true;
      }
      ++i;
    } else if (c == ')') {
      if (in_ring) {
        // The first ring closed in a polygon is its exterior, each later one a hole.
        if (exterior_expected) {
          poly.exterior = std::move(ring);
          exterior_expected = false;
        } else {
          poly.holes.push_back(std::move(ring));
        }
        ring = {};
        in_ring = false;
      } else if (in_polygon) {
        out.push_back(std::move(poly));
        poly = polygon{};
        in_polygon = false;
      }
      ++i;
    } else if (in_ring && number_char(c)) {
      // A number character always begins a non-empty run, so the walk moves on.
      const CoordPair pair = parseCoordPair(body, i);
      ring.push_back(point{pair.x, pair.y});
      i = pair.next;
    } else {
      ++i;
    }
  }
  // A polygon whose closing bracket never came is not in the result.
  return out;
}

std::string encodeMultiPolygonEWKB(const std::vector<polygon>& polygons) {
  // One polygon with a four-point exterior and no holes takes 13 + 13 + 64 = 90 bytes, so 180
  // digits.
  std::size_t size = kHeaderBytes;
  for (const auto& p : polygons) {
    size += kPolygonHeadBytes + 16 * p.exterior.size();
    for (const auto& h : p.holes) size += 4 + 16 * h.size();
  }
  HexWriter w(size);
  w.byte(1);
  w.u32(kSRIDFlag | kMultiPolygonType);
  w.u32(kSRID);
  w.u32(static_cast<std::uint32_t>(polygons.size()));
  for (const auto& p : polygons) {
    // Each polygon repeats the order byte and type but has no SRID flag, as the SRID stands once
    // in the outer header.
    w.byte(1);
    w.u32(kPolygonType);
    w.u32(static_cast<std::uint32_t>(p.holes.size() + 1));
    w.points(p.exterior);
    for (const auto& h : p.holes) w.points(h);
  }
  return std::move(w).take();
}

std::string MultiPolygonToEWKBHex(std::string_view wkt) {
  if (wkt.empty()) return {};
  const std::vector<polygon> polygons = parseMultiPolygonWKT(wkt);
  if (polygons.empty()) return {};
  return encodeMultiPolygonEWKB(polygons);
}

}  // namespace dv::importer::lantmateriet
