/*
 * Supplies the building-specific parts of the shared municipality import: the table definition,
 * the values of a record and the layer query. ImportFile packs table and settings into a KeyedFile
 * and hands it to ImportMunicipalityFile with two callbacks, one reading the rows and one making a
 * record of each. BuildingValues is the traits type through which the shared code gets a record's
 * key.
 */
#include "importer/lantmateriet/building.h"

#include <string_view>

#include "entity/lmbuilding/lmbuilding.h"
#include "entity/lmbuildingarchive/lmbuildingarchive.h"
#include "entity/lmbuildingchangelog/lmbuildingchangelog.h"
#include "importer/lantmateriet/ewkb.h"
#include "importer/lantmateriet/keyedfile.h"
#include "importer/lantmateriet/records.h"
#include "importer/lantmateriet/values.h"

namespace dv::importer::lantmateriet {
namespace {

using database::Param;
using database::Params;

constexpr std::string_view kTag = "lantmateriet-building";
constexpr std::int64_t kProgressEvery = 2000;

const TableSql& BuildingTable() {
  // Built on the first call and kept until the program ends, so the pointer stored in KeyedFile
  // stays valid for the whole import.
  static const TableSql kTable(TableDef{&entity::lmbuilding::kDescriptor,
                                   &entity::lmbuildingchangelog::kDescriptor,
                                   &entity::lmbuildingarchive::kDescriptor,
                                   GeomInput::kWKT,
                                   {"objekt_identitet"}});
  return kTable;
}

struct BuildingValues {
  using Record = BuildingRecord;
  static const std::string& Key(const BuildingRecord& r) { return r.ObjektIdentitet; }

  // The values carry no column names, so their order alone ties them to columns; adding or moving
  // one here must go with the same change in the column order.
  static Params Values(const BuildingRecord& r) {
    Params v;
    v.reserve(23);
    v.emplace_back(r.ObjektIdentitet);
    v.push_back(NullTime(r.VersionGiltigFran));
    v.push_back(NullFloat(r.LagesosakerhetPlan));
    v.push_back(NullFloat(r.LagesosakerhetHojd));
    v.push_back(NullString(r.UrsprungligOrganisation));
    v.push_back(NullInt(r.Objektversion));
    v.push_back(NullInt(r.Objekttypnr));
    v.push_back(NullString(r.Objekttyp));
    v.push_back(NullString(r.Insamlingslage));
    v.push_back(NullString(r.Byggnadsnamn1));
    v.push_back(NullString(r.Byggnadsnamn2));
    v.push_back(NullString(r.Byggnadsnamn3));
    v.push_back(NullInt(r.Husnummer));
    v.push_back(NullString(r.Huvudbyggnad));
    v.push_back(NullString(r.Andamal1));
    v.push_back(NullString(r.Andamal2));
    v.push_back(NullString(r.Andamal3));
    v.push_back(NullString(r.Andamal4));
    v.push_back(NullString(r.Andamal5));
    // The key, this code, the hash and the source file go in as they stand, without the Null
    // helpers used for the other columns.
    v.emplace_back(r.Kommunkod);
    v.push_back(NullString(r.GeomWKT));
    v.emplace_back(r.ContentHash);
    v.emplace_back(r.SourceFile);
    return v;
  }

  // The geometry as hex EWKB instead of the WKT that Values gives. Empty text, or text without a
  // complete polygon, becomes NULL rather than an empty string.
  static Param CopyGeometry(const BuildingRecord& r) {
    auto hex = MultiPolygonToEWKBHex(r.GeomWKT);
    if (hex.empty()) return std::nullopt;
    return hex;
  }
};

}  // namespace

template <>
Result<Stats> BuildingImporter::ImportFile(const Context& ctx, const std::string& path,
                                           Stats* partial) const {
  // batchSize is cast to an unsigned type, so a negative setting would turn into a huge batch.
  const KeyedFile file{.table = &BuildingTable(),
                       .log = {s_.verbose, kTag},
                       .fast = s_.fastMode,
                       .batchSize = static_cast<std::size_t>(s_.batchSize),
                       .progressEvery = kProgressEvery};
  return ImportMunicipalityFile<BuildingValues>(
      ctx, s_.db, file, path, "buildings",
      [](const gpkg::Reader& r, const Context& c) { return r.QueryBuildings(c); },
      [](const gpkg::Building& row, const std::string& source, const std::string& kommun) {
        return NewBuildingRecord(row, source, kommun);
      },
      partial);
}

}  // namespace dv::importer::lantmateriet
