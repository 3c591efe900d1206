// One record type per feature layer of the land survey's GeoPackages: the row's identifier,
// its geometry and the srs_id of the geometry's header, and the data fields the layer's
// columns give, which are those of the table the layer is synced into (SourceFields of
// entity/<package>/record.h, declared in src/entity/schema/lm_*.toml with their file columns).
// Values are as the file stores them: texts unchanged (NULL as ""), numbers absent when NULL,
// times with the offset they were written with, coordinates untransformed beside the file's
// SRS id. A geometry that is there but cannot be decoded (zero geometry), or decodes to no
// place (see CheckPoint, CheckMultiPolygon; kept as decoded), is named in geometry_error;
// the importers then leave the row's stored version alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/timestamp.h"
#include "entity/lmaddress/record.h"
#include "entity/lmbuilding/record.h"
#include "entity/lmkommun/record.h"
#include "entity/lmlan/record.h"
#include "entity/lmplacename/record.h"
#include "entity/lmproperty/record.h"
#include "entity/lmrike/record.h"
#include "lantmateriet/gpkg/geometry.h"

namespace dv::lantmateriet::gpkg {

using OptInt = std::optional<std::int64_t>;
using OptReal = std::optional<double>;
using common::Timestamp;

// Layer `belagenhetsadress`.
struct Address : entity::lmaddress::SourceFields {
  std::int64_t fid = 0;
  Point geometry;  // (0, 0) when the row has no decodable point
  std::int32_t srs_id = 0;
  bool has_geometry = false;  // whether Geometry was decoded from the row
  std::string geometry_error;  // why a geometry the row has could not be taken; "" when none
};

// Layer `byggnad`.
struct Building : entity::lmbuilding::SourceFields {
  std::int64_t fid = 0;
  MultiPolygon geometry;
  std::int32_t srs_id = 0;
  std::string geometry_error;  // why a geometry the row has could not be taken; "" when none
};

// Layer `registerenhetsomradesyta` (property areas); samfallighetslittera is the column
// `samjelittera`.
struct Property : entity::lmproperty::SourceFields {
  std::int64_t fid = 0;
  MultiPolygon geometry;
  std::int32_t srs_id = 0;
  std::string geometry_error;  // why a geometry the row has could not be taken; "" when none
};

// Layer `ortnamn` (place names).
struct PlaceName : entity::lmplacename::SourceFields {
  std::int64_t fid = 0;
  Point geometry;  // (0, 0) when the row has no decodable point
  std::int32_t srs_id = 0;
  bool has_geometry = false;  // whether Geometry was decoded from the row
  std::string geometry_error;  // why a geometry the row has could not be taken; "" when none
};

// The administrative-unit layers share their columns but for the unit codes; the areas are
// the columns `landareal_varde`, `vattenareal_varde`, `totalareal_varde`, and the reference
// dates are days (midnight UTC).

// Layer `kommun`: lanskod, kommunkod, landskod.
struct Municipality : entity::lmkommun::SourceFields {
  std::int64_t id = 0;
  MultiPolygon geometry;
  std::int32_t srs_id = 0;
  std::string geometry_error;  // why a geometry the row has could not be taken; "" when none
};

// Layer `lan`: lanskod, lansbokstav, landskod.
struct County : entity::lmlan::SourceFields {
  std::int64_t id = 0;
  MultiPolygon geometry;
  std::int32_t srs_id = 0;
  std::string geometry_error;  // why a geometry the row has could not be taken; "" when none
};

// Layer `rike`: landskod, nationell_identifieringskod.
struct Country : entity::lmrike::SourceFields {
  std::int64_t id = 0;
  MultiPolygon geometry;
  std::int32_t srs_id = 0;
  std::string geometry_error;  // why a geometry the row has could not be taken; "" when none
};

}  // namespace dv::lantmateriet::gpkg
