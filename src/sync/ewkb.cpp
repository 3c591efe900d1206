/*
 * Turns coordinates and WKT text into hex EWKB. For a multipolygon, ParseMultiPolygonWKT builds
 * the rings in memory, and EncodeMultiPolygonEWKB adds up the exact byte count before it writes
 * them through HexWriter. Sizing and writing must therefore change together.
 */
#include "sync/ewkb.h"

#include <bit>
#include <charconv>
#include <cstdint>

namespace dv::sync {
namespace {

constexpr std::uint32_t kSRIDFlag = 0x20000000;
constexpr std::uint32_t kPointType = 1;
constexpr std::uint32_t kPolygonType = 3;
constexpr std::uint32_t kMultiPolygonType = 6;
constexpr std::size_t kHeaderBytes = 13;       // order, type, SRID, polygon count
// 1 + 4 + 4 + 4 bytes. The exterior's point count is already in here, so only holes add 4 bytes
// for theirs.
constexpr std::size_t kPolygonHeadBytes = 13;  // order, type, ring count, exterior count

// Writes bytes as hex digits straight into a text sized in advance.
class HexWriter {
 public:
  // Byte does not check bounds: the caller must write exactly this many bytes. Fewer would leave
  // trailing zeros, more would run past the text.
  explicit HexWriter(std::size_t bytes) : out_(2 * bytes, '0') {}

  void Byte(std::uint8_t b) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_[pos_++] = kHex[b >> 4];
    out_[pos_++] = kHex[b & 0x0F];
  }
  // Lowest byte first, matching the order byte 1 that the encoders write: 6 becomes 06000000.
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) Byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void F64(double d) {
    const auto v = std::bit_cast<std::uint64_t>(d);
    for (int i = 0; i < 8; ++i) Byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Points(const std::vector<Point>& ring) {
    U32(static_cast<std::uint32_t>(ring.size()));
    for (const auto& p : ring) {
      F64(p.x);
      F64(p.y);
    }
  }
  std::string Take() && { return std::move(out_); }

 private:
  std::string out_;
  std::size_t pos_ = 0;
};

bool NumberChar(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// The number in the run at s[pos] and the position after the run.
double ReadNumber(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < s.size() && NumberChar(s[pos])) ++pos;
  double v = 0;
  // The fixed format takes no exponent. "1.2.3" gives 1.2 while pos still moves past the whole
  // run; a lone "-" or a value out of range gives 0.
  const auto r = std::from_chars(s.data() + start, s.data() + pos, v, std::chars_format::fixed);
  return r.ec == std::errc() ? v : 0.0;
}

}  // namespace

std::string PointToEWKBHex(double x, double y, std::uint32_t srid) {
  // 1 + 4 + 4 + 8 + 8 bytes: order, type, SRID and two doubles.
  HexWriter w(25);
  w.Byte(1);
  w.U32(kSRIDFlag | kPointType);
  w.U32(srid);
  w.F64(x);
  w.F64(y);
  return std::move(w).Take();
}

CoordPair ParseCoordPair(std::string_view s, std::size_t pos) {
  CoordPair out;
  out.x = ReadNumber(s, pos);
  while (pos < s.size() && s[pos] == ' ') ++pos;
  out.y = ReadNumber(s, pos);
  out.next = pos;
  return out;
}

std::vector<Polygon> ParseMultiPolygonWKT(std::string_view wkt) {
  std::vector<Polygon> out;
  // "MULTIPOLYGON(" is 13 characters and the closing ")" one more; anything shorter would make the
  // subtraction below wrap around.
  if (wkt.size() < 14) return out;
  const std::string_view body = wkt.substr(13, wkt.size() - 14);

  bool in_polygon = false;
  bool in_ring = false;
  bool exterior_expected = true;
  Polygon poly;
  std::vector<Point> ring;
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == ',') {
      ++i;
    } else if (c == '(') {
      // The two flags stand for the nesting depth: the first "(" opens a polygon, the next a ring,
      // and one inside a ring changes nothing.
      if (!in_polygon) {
        poly = Polygon{};
        in_polygon = true;
        exterior_expected = true;
      } else if (!in_ring) {
        ring.clear();
        in_ring = true;
      }
      ++i;
    } else if (c == ')') {
      if (in_ring) {
        // The first ring to close in a polygon is its exterior, each later one a hole.
        if (exterior_expected) {
          poly.exterior = std::move(ring);
          exterior_expected = false;
        } else {
          poly.holes.push_back(std::move(ring));
        }
        // A moved-from vector has no specified content, so it is replaced with an empty one.
        ring = {};
        in_ring = false;
      } else if (in_polygon) {
        out.push_back(std::move(poly));
        poly = Polygon{};
        in_polygon = false;
      }
      ++i;
    } else if (in_ring && NumberChar(c)) {
      // A number character always begins a non-empty run, so the walk moves on.
      const CoordPair pair = ParseCoordPair(body, i);
      ring.push_back(Point{pair.x, pair.y});
      i = pair.next;
    } else {
      ++i;
    }
  }
  return out;
}

std::string EncodeMultiPolygonEWKB(const std::vector<Polygon>& polygons, std::uint32_t srid) {
  // One polygon with a 4-point exterior takes 13 + 13 + 64 = 90 bytes, or 180 digits; a 4-point
  // hole adds 4 + 64.
  std::size_t size = kHeaderBytes;
  for (const auto& p : polygons) {
    size += kPolygonHeadBytes + 16 * p.exterior.size();
    for (const auto& h : p.holes) size += 4 + 16 * h.size();
  }
  HexWriter w(size);
  w.Byte(1);
  w.U32(kSRIDFlag | kMultiPolygonType);
  w.U32(srid);
  w.U32(static_cast<std::uint32_t>(polygons.size()));
  for (const auto& p : polygons) {
    // Each member repeats the order byte and its type, but without the SRID flag: the SRID stands
    // once, in the outer header.
    w.Byte(1);
    w.U32(kPolygonType);
    w.U32(static_cast<std::uint32_t>(p.holes.size() + 1));
    w.Points(p.exterior);
    for (const auto& h : p.holes) w.Points(h);
  }
  return std::move(w).Take();
}

std::string MultiPolygonToEWKBHex(std::string_view wkt, std::uint32_t srid) {
  if (wkt.empty()) return {};
  const std::vector<Polygon> polygons = ParseMultiPolygonWKT(wkt);
  // Without this, a text with no polygon would be encoded as a multipolygon of zero members
  // instead of giving "".
  if (polygons.empty()) return {};
  return EncodeMultiPolygonEWKB(polygons, srid);
}

}  // namespace dv::sync
