#include "lantmateriet/gpkg/geometry.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace dv::lantmateriet::gpkg {
namespace {

constexpr std::uint32_t kWKBPoint = 1;
constexpr std::uint32_t kWKBPolygon = 3;
constexpr std::uint32_t kWKBMultiPolygon = 6;

constexpr std::size_t kHeaderSize = 8;       // magic, version, flags, srs_id
constexpr std::size_t kWKBPointSize = 21;    // byte order, type, X, Y
constexpr std::size_t kWKBPrefixSize = 9;    // byte order, type, one count
constexpr std::size_t kWKBGeometryHead = 5;  // byte order, type

Error DecodeError(std::string message) {
  return MakeError(std::move(message), ErrorKind::kValidation);
}

std::uint32_t U32(const std::uint8_t* p, bool little_endian) {
  if (little_endian) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
  }
  return std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 |
         std::uint32_t{p[0]} << 24;
}

std::uint64_t U64Le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::uint64_t U64Be(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

double F64(const std::uint8_t* p, bool little_endian) {
  return little_endian ? Float64FromLittleEndian(p) : Float64FromBigEndian(p);
}

// WKB: 0 is big-endian, every other value little-endian.
bool WkbLittleEndian(std::uint8_t order) { return order != 0; }

// Envelope bytes by the envelope code of the header flags; the undefined codes 5 to 7 are
// taken as no envelope.
std::size_t EnvelopeSize(std::uint8_t flags) {
  switch ((flags >> 1) & 0x07) {
    case 1:
      return 32;
    case 2:
      return 48;
    case 3:
      return 48;
    case 4:
      return 64;
    default:
      return 0;
  }
}

struct Header {
  std::int32_t srs_id = 0;
  std::size_t wkb_offset = 0;
};

Result<Header> ReadHeader(Bytes blob) {
  if (blob.size() < kHeaderSize) return DecodeError("GPB data too short");
  if (blob[0] != 'G' || blob[1] != 'P') return DecodeError("invalid GPB magic bytes");
  const std::uint8_t flags = blob[3];
  const bool little_endian = (flags & 0x01) != 0;
  Header h;
  h.srs_id = static_cast<std::int32_t>(U32(blob.data() + 4, little_endian));
  h.wkb_offset = kHeaderSize + EnvelopeSize(flags);
  return h;
}

// The area an SRS covers, in its own units.
struct Area {
  double min_x, min_y, max_x, max_y;
};

std::optional<Area> AreaOf(std::int32_t srs_id) {
  switch (srs_id) {
    case 3006:  // SWEREF 99 TM, the land survey's own: Sweden, in metres
      return Area{181896.33, 6090353.78, 1086312.94, 7689478.31};
    case 4326:  // WGS 84 and the European and Swedish frames beside it: degrees
    case 4258:
    case 4619:
      return Area{-180, -90, 180, 90};
    default:
      return std::nullopt;
  }
}

// A bound no coordinate of any SRS of this data reaches: a million kilometres.
constexpr double kAnyBound = 1e9;
// How far beyond its area's edge a coordinate may lie, in widths or heights of the area.
constexpr double kReach = 10;

bool Within(double v, double lo, double hi) {
  const double reach = kReach * (hi - lo);
  return v >= lo - reach && v <= hi + reach;
}

Status CheckCoordinate(const Point& p, std::int32_t srs_id) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
    return Errorf(ErrorKind::kValidation, "coordinate ({}, {}) is not a finite number", p.x, p.y);
  }
  const auto area = AreaOf(srs_id);
  const bool ok = area ? Within(p.x, area->min_x, area->max_x) &&
                             Within(p.y, area->min_y, area->max_y)
                       : std::fabs(p.x) <= kAnyBound && std::fabs(p.y) <= kAnyBound;
  if (!ok) {
    return Errorf(ErrorKind::kValidation, "coordinate ({}, {}) lies far outside the area of SRS {}",
                  p.x, p.y, srs_id);
  }
  return {};
}

Status CheckRing(const Ring& ring, std::size_t polygon, std::size_t index, std::int32_t srs_id) {
  if (ring.size() < 4) {
    return Errorf(ErrorKind::kValidation,
                  "ring {} of polygon {} has {} points, fewer than the 4 a ring needs", index + 1,
                  polygon + 1, ring.size());
  }
  for (const auto& p : ring) DV_TRY(CheckCoordinate(p, srs_id));
  if (!(ring.front() == ring.back())) {
    return Errorf(ErrorKind::kValidation, "ring {} of polygon {} is not closed", index + 1,
                  polygon + 1);
  }
  return {};
}

// The body of a WKB polygon into exterior and holes, whose memory is reused (a file's rows
// are read one after the other into the same geometry); the bytes it takes.
Result<std::size_t> ReadPolygonBody(Bytes body, bool little_endian, Ring& exterior,
                                    std::vector<Ring>& holes) {
  if (body.size() < 4) return DecodeError("WKB data too short for ring count");
  const std::uint32_t rings = U32(body.data(), little_endian);
  std::size_t p = 4;
  std::size_t used_holes = 0;
  if (rings == 0) exterior.clear();
  for (std::uint32_t r = 0; r < rings; ++r) {
    if (body.size() - p < 4) return DecodeError("WKB data too short for point count");
    const std::uint32_t points = U32(body.data() + p, little_endian);
    // 16 bytes per point in 64 bits: at most 2^36, which cannot wrap.
    const std::uint64_t need = std::uint64_t{16} * points;
    if (std::uint64_t{body.size() - p - 4} < need) {
      return DecodeError("WKB data too short for points");
    }
    p += 4;
    if (r > 0 && used_holes == holes.size()) holes.emplace_back();
    Ring& ring = r == 0 ? exterior : holes[used_holes++];
    ring.resize(points);  // safe: the bytes for every point are there
    for (std::uint32_t i = 0; i < points; ++i, p += 16) {
      ring[i] = Point{F64(body.data() + p, little_endian), F64(body.data() + p + 8, little_endian)};
    }
  }
  holes.resize(used_holes);
  return p;
}

// A WKB Polygon (type 3) or MultiPolygon (type 6) into mp, whose memory is reused; the bytes
// of the geometry. After a failure mp holds whatever was read.
Result<std::size_t> ReadWKBMultiPolygon(Bytes wkb, MultiPolygon& mp) {
  if (wkb.size() < kWKBPrefixSize) return DecodeError("WKB data too short");
  const bool le = WkbLittleEndian(wkb[0]);
  const std::uint32_t type = U32(wkb.data() + 1, le);

  if (type == kWKBPolygon) {
    if (mp.empty()) mp.emplace_back();
    mp.resize(1);
    DV_ASSIGN(const std::size_t body,
              ReadPolygonBody(wkb.subspan(kWKBGeometryHead), le, mp[0].exterior, mp[0].holes));
    return kWKBGeometryHead + body;
  }
  if (type != kWKBMultiPolygon) {
    return Errorf(ErrorKind::kValidation, "expected Polygon (3) or MultiPolygon (6), got type {}",
                  type);
  }

  // The count comes from the file: the list grows polygon by polygon, so a damaged count
  // fails at the first polygon that does not fit instead of sizing anything.
  const std::uint32_t count = U32(wkb.data() + 5, le);
  std::size_t p = kWKBPrefixSize;
  std::size_t used = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (wkb.size() - p < kWKBPrefixSize) {
      return DecodeError("WKB data too short for polygon header");
    }
    const bool poly_le = WkbLittleEndian(wkb[p]);
    const std::uint32_t poly_type = U32(wkb.data() + p + 1, poly_le);
    if (poly_type != kWKBPolygon) {
      return Errorf(ErrorKind::kValidation, "expected Polygon (type 3) in MultiPolygon, got type {}",
                    poly_type);
    }
    if (used == mp.size()) mp.emplace_back();
    Polygon& poly = mp[used++];
    DV_ASSIGN(const std::size_t body, ReadPolygonBody(wkb.subspan(p + kWKBGeometryHead), poly_le,
                                                      poly.exterior, poly.holes));
    p += kWKBGeometryHead + body;
  }
  mp.resize(used);
  return p;
}

}  // namespace

Status CheckPoint(const Point& p, std::int32_t srs_id) { return CheckCoordinate(p, srs_id); }

Status CheckMultiPolygon(const MultiPolygon& mp, std::int32_t srs_id) {
  for (std::size_t i = 0; i < mp.size(); ++i) {
    DV_TRY(CheckRing(mp[i].exterior, i, 0, srs_id));
    for (std::size_t h = 0; h < mp[i].holes.size(); ++h) {
      DV_TRY(CheckRing(mp[i].holes[h], i, h + 1, srs_id));
    }
  }
  return {};
}

double Float64FromBigEndian(const std::uint8_t* p) { return std::bit_cast<double>(U64Be(p)); }

double Float64FromLittleEndian(const std::uint8_t* p) { return std::bit_cast<double>(U64Le(p)); }

Result<DecodedPoint> DecodeGPBPoint(Bytes blob) {
  DV_ASSIGN(const Header h, ReadHeader(blob));
  if (blob.size() < h.wkb_offset + kWKBPointSize) {
    return DecodeError("GPB data too short for WKB point");
  }
  const std::uint8_t* wkb = blob.data() + h.wkb_offset;
  const bool le = WkbLittleEndian(wkb[0]);
  const std::uint32_t type = U32(wkb + 1, le);
  if (type != kWKBPoint)
    return Errorf(ErrorKind::kValidation, "expected Point (type 1), got type {}", type);
  DecodedPoint out;
  out.point.x = F64(wkb + 5, le);
  out.point.y = F64(wkb + 13, le);
  out.srs_id = h.srs_id;
  return out;
}

Status DecodeGPBMultiPolygonInto(Bytes blob, MultiPolygon& out, std::int32_t& srs_id) {
  srs_id = 0;
  Status read = [&]() -> Status {
    DV_ASSIGN(const Header h, ReadHeader(blob));
    if (blob.size() < h.wkb_offset + kWKBPrefixSize) {
      return DecodeError("GPB data too short for WKB header");
    }
    DV_TRY(ReadWKBMultiPolygon(blob.subspan(h.wkb_offset), out));
    srs_id = h.srs_id;
    return {};
  }();
  if (!read.ok()) out.clear();
  return read;
}

Result<DecodedMultiPolygon> DecodeGPBMultiPolygon(Bytes blob) {
  DecodedMultiPolygon out;
  DV_TRY(DecodeGPBMultiPolygonInto(blob, out.multipolygon, out.srs_id));
  return out;
}

Result<ParsedMultiPolygon> ParseWKBMultiPolygon(Bytes wkb) {
  ParsedMultiPolygon out;
  DV_ASSIGN(out.consumed, ReadWKBMultiPolygon(wkb, out.multipolygon));
  return out;
}

Result<ParsedPolygonBody> ParsePolygonBody(Bytes body, bool little_endian) {
  ParsedPolygonBody out;
  DV_ASSIGN(out.consumed, ReadPolygonBody(body, little_endian, out.exterior, out.holes));
  return out;
}

}  // namespace dv::lantmateriet::gpkg
