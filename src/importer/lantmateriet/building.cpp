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

const TableSql& buildingTable() {
  static const TableSql t(TableDef{&entity::lmbuilding::Descriptor,
                                   &entity::lmbuildingchangelog::Descriptor,
                                   &entity::lmbuildingarchive::Descriptor,
                                   GeomInput::WKT,
                                   {"objekt_identitet"}});
  return t;
}

struct BuildingValues {
  using Record = buildingRecord;
  static const std::string& key(const buildingRecord& r) { return r.ObjektIdentitet; }

  static Params values(const buildingRecord& r) {
    Params v;
    v.reserve(23);
    v.emplace_back(r.ObjektIdentitet);
    v.push_back(nullTime(r.VersionGiltigFran));
    v.push_back(nullFloat(r.LagesosakerhetPlan));
    v.push_back(nullFloat(r.LagesosakerhetHojd));
    v.push_back(nullString(r.UrsprungligOrganisation));
    v.push_back(nullInt(r.Objektversion));
    v.push_back(nullInt(r.Objekttypnr));
    v.push_back(nullString(r.Objekttyp));
    v.push_back(nullString(r.Insamlingslage));
    v.push_back(nullString(r.Byggnadsnamn1));
    v.push_back(nullString(r.Byggnadsnamn2));
    v.push_back(nullString(r.Byggnadsnamn3));
    v.push_back(nullInt(r.Husnummer));
    v.push_back(nullString(r.Huvudbyggnad));
    v.push_back(nullString(r.Andamal1));
    v.push_back(nullString(r.Andamal2));
    v.push_back(nullString(r.Andamal3));
    v.push_back(nullString(r.Andamal4));
    v.push_back(nullString(r.Andamal5));
    v.emplace_back(r.Kommunkod);
    v.push_back(nullString(r.GeomWKT));
    v.emplace_back(r.ContentHash);
    v.emplace_back(r.SourceFile);
    return v;
  }

  static Param copyGeometry(const buildingRecord& r) {
    auto hex = MultiPolygonToEWKBHex(r.GeomWKT);
    if (hex.empty()) return std::nullopt;
    return hex;
  }
};

}  // namespace

template <>
Result<Stats> BuildingImporter::ImportFile(const Context& ctx, const std::string& path,
                                           Stats* partial) const {
  const KeyedFile file{.table = &buildingTable(),
                       .log = {s_.verbose, kTag},
                       .fast = s_.fastMode,
                       .batchSize = static_cast<std::size_t>(s_.batchSize),
                       .progressEvery = kProgressEvery};
  return importMunicipalityFile<BuildingValues>(
      ctx, s_.db, file, path, "buildings",
      [](const gpkg::Reader& r, const Context& c) { return r.QueryBuildings(c); },
      [](const gpkg::Building& row, const std::string& source, const std::string& kommun) {
        return newBuildingRecord(row, source, kommun);
      },
      partial);
}

}  // namespace dv::importer::lantmateriet
