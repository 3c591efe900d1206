// The text of a land-survey outline as it is stored, hashed and sent to PostGIS (WKT). It is
// part of the stored data (content hashes), so its form is fixed: every coordinate "%.6f".
#pragma once

#include <string>

#include "lantmateriet/gpkg/geometry.h"

namespace dv::lantmateriet::importers {

// Whether every coordinate of the multipolygon is a finite number.
bool AllFinite(const gpkg::MultiPolygon& mp);

// WKT of a multipolygon: "MULTIPOLYGON(((x y,x y,...),(hole...)),(...))", every coordinate
// "%.6f", no blanks but the one inside each point, rings as given (not closed or checked).
// No polygons gives "". So does a multipolygon with a coordinate that is not a finite number:
// such geometry has no text the database could read, and the row is stored without it.
std::string MultiPolygonToWKT(const gpkg::MultiPolygon& mp);
// The same text into out, whose memory is reused: for a file's rows one after the other.
void MultiPolygonToWKTInto(const gpkg::MultiPolygon& mp, std::string& out);

}  // namespace dv::lantmateriet::importers
