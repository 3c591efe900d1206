// Land-survey properties for the fibre tests, written straight into lantmateriet.properties.
#pragma once

#include <string>

#include "support/pg.h"

namespace dv::testsupport {

struct PropertySeed {
  std::string objekt_identitet;
  std::string registerenhetsreferens;  // empty: NULL
  std::string trakt;                   // the designation is "<trakt> <block>:<enhet>"
  std::string block = "1";
  int enhet = 1;
  // The centre of a square of about 50 x 50 m, in WGS 84; no geometry when both are 0.
  double lon = 0;
  double lat = 0;
  bool deleted = false;
};

void SeedProperty(const PgDatabase& db, const PropertySeed& p);

// A GeoJSON polygon (WGS 84) of the square [lon0, lon1] x [lat0, lat1].
std::string GeoJSONSquare(double lon0, double lat0, double lon1, double lat1);

}  // namespace dv::testsupport
