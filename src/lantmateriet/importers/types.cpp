/*
 * Writes a multipolygon as WKT in one pass, after checking that its coordinates are all finite.
 * Both entry points share one writer and so give the same text. That text goes into content
 * hashes, so a changed digit, comma or blank would make unchanged rows look changed.
 */
#include "lantmateriet/importers/types.h"

#include <cmath>

#include "sync/texts.h"

namespace dv::lantmateriet::importers {

using sync::AppendFixed6;

bool AllFinite(const gpkg::MultiPolygon& mp) {
  auto ring_ok = [](const gpkg::Ring& r) {
    for (const auto& p : r) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    return true;
  };
  for (const auto& poly : mp) {
    if (!ring_ok(poly.exterior)) return false;
    for (const auto& h : poly.holes) {
      if (!ring_ok(h)) return false;
    }
  }
  return true;
}

std::string MultiPolygonToWKT(const gpkg::MultiPolygon& mp) {
  std::string out;
  MultiPolygonToWKTInto(mp, out);
  return out;
}

void MultiPolygonToWKTInto(const gpkg::MultiPolygon& mp, std::string& out) {
  out.clear();
  // The empty test is needed because AllFinite is true for no polygons, which would otherwise give
  // "MULTIPOLYGON()".
  if (mp.empty() || !AllFinite(mp)) return;
  std::size_t points = 0;
  for (const auto& poly : mp) {
    points += poly.exterior.size();
    for (const auto& h : poly.holes) points += h.size();
  }
  // Typical SWEREF 99 TM points take about 32 characters.
  out.reserve(16 + 36 * points + 4 * mp.size());
  auto ring = [&out](const gpkg::Ring& r) {
    out += '(';
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i > 0) out += ',';
      // The point (1, 2.5) becomes "1.000000 2.500000".
      AppendFixed6(out, r[i].x);
      out += ' ';
      AppendFixed6(out, r[i].y);
    }
    out += ')';
  };
  out += "MULTIPOLYGON(";
  for (std::size_t i = 0; i < mp.size(); ++i) {
    if (i > 0) out += ',';
    out += '(';
    // The exterior must come first, since WKT tells it from the holes by position alone.
    ring(mp[i].exterior);
    for (const auto& h : mp[i].holes) {
      out += ',';
      ring(h);
    }
    out += ')';
  }
  out += ')';
}

}  // namespace dv::lantmateriet::importers
