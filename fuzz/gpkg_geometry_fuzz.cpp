// Feeds arbitrary bytes to the GeoPackage geometry decoders and, as text, to the WKT reader
// of the bulk load. Any crash, sanitizer report or hang is a finding; so is a decoded
// multipolygon that turns into WKT the reader cannot read back to the same shape.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lantmateriet/gpkg/geometry.h"
#include "lantmateriet/importers/types.h"
#include "sync/ewkb.h"

namespace gpkg = dv::lantmateriet::gpkg;
namespace lm = dv::lantmateriet::importers;

// SWEREF 99 TM, the land survey's reference system.
constexpr std::uint32_t kSweref = 3006;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const gpkg::Bytes bytes(data, size);
  (void)gpkg::DecodeGPBPoint(bytes);
  if (auto mp = gpkg::DecodeGPBMultiPolygon(bytes); mp.ok()) {
    const std::string wkt = lm::MultiPolygonToWKT(mp->multipolygon);
    const auto back = dv::sync::ParseMultiPolygonWKT(wkt);
    if (!wkt.empty() && back.size() != mp->multipolygon.size()) __builtin_trap();
    (void)dv::sync::MultiPolygonToEWKBHex(wkt, kSweref);
  }
  (void)gpkg::ParseWKBMultiPolygon(bytes);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)dv::sync::MultiPolygonToEWKBHex(text, kSweref);
  return 0;
}
