/*
 * Builds SQL and GeoJSON texts for property tests. SeedProperty inserts one row, with text values
 * quoted by Literal and missing ones written as NULL.
 */
#include "support/fiber_seed.h"

#include <fmt/format.h>

namespace dv::testsupport {

namespace {
std::string Literal(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Doubling the quote keeps it inside the literal: a'b becomes 'a''b'.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}
}  // namespace

void SeedProperty(const PgDatabase& db, const PropertySeed& p) {
  // The half-sides are in degrees, longitude twice latitude, because a degree of longitude is
  // about half as long at Swedish latitudes. The box is then transformed from WGS 84 to SRID 3006.
  const std::string geom =
      p.lon == 0 && p.lat == 0
          ? "NULL"
          : fmt::format("ST_Transform(ST_MakeEnvelope({}, {}, {}, {}, 4326), 3006)",
                        p.lon - 0.0004, p.lat - 0.0002, p.lon + 0.0004, p.lat + 0.0002);
  db.Exec(fmt::format(
      "INSERT INTO lantmateriet.properties (objekt_identitet, registerenhetsreferens, kommunkod, "
      "trakt, block, enhet, content_hash, geom, deleted_at) VALUES ({}, {}, '0180', {}, {}, {}, "
      "'h', {}, {})",
      Literal(p.objekt_identitet),
      p.registerenhetsreferens.empty() ? "NULL" : Literal(p.registerenhetsreferens),
      Literal(p.trakt), Literal(p.block), p.enhet, geom, p.deleted ? "now()" : "NULL"));
}

// The ring has five points, as GeoJSON requires the first to be repeated at the end.
std::string GeoJSONSquare(double lon0, double lat0, double lon1, double lat1) {
  return fmt::format(
      R"({{"type":"Polygon","coordinates":[[[{0},{1}],[{2},{1}],[{2},{3}],[{0},{3}],[{0},{1}]]]}})",
      lon0, lat0, lon1, lat1);
}

}  // namespace dv::testsupport
