#include "lantmateriet/importers/importers.h"

#include <string_view>

#include "lantmateriet/importers/ewkb.h"
#include "lantmateriet/importers/file.h"
#include "lantmateriet/importers/records.h"
#include "lantmateriet/importers/tables.h"
#include "lantmateriet/importers/values.h"

namespace dv::lantmateriet::importers {
namespace {

using database::Param;
using database::Params;

constexpr std::string_view kTag = "lantmateriet-building";
constexpr std::int64_t kProgressEvery = 2000;

struct BuildingValues {
  using Record = BuildingRecord;
  static const std::string& Key(const BuildingRecord& r) { return r.objekt_identitet; }

  static Params Values(const BuildingRecord& r) {
    Params v;
    v.reserve(23);
    v.emplace_back(r.objekt_identitet);
    v.push_back(NullTime(r.version_giltig_fran));
    v.push_back(NullFloat(r.lagesosakerhet_plan));
    v.push_back(NullFloat(r.lagesosakerhet_hojd));
    v.push_back(NullString(r.ursprunglig_organisation));
    v.push_back(NullInt(r.objektversion));
    v.push_back(NullInt(r.objekttypnr));
    v.push_back(NullString(r.objekttyp));
    v.push_back(NullString(r.insamlingslage));
    v.push_back(NullString(r.byggnadsnamn1));
    v.push_back(NullString(r.byggnadsnamn2));
    v.push_back(NullString(r.byggnadsnamn3));
    v.push_back(NullInt(r.husnummer));
    v.push_back(NullString(r.huvudbyggnad));
    v.push_back(NullString(r.andamal1));
    v.push_back(NullString(r.andamal2));
    v.push_back(NullString(r.andamal3));
    v.push_back(NullString(r.andamal4));
    v.push_back(NullString(r.andamal5));
    v.emplace_back(r.kommunkod);
    v.push_back(NullString(r.geom_wkt));
    v.emplace_back(r.content_hash);
    v.emplace_back(r.source_file);
    return v;
  }

  static Param CopyGeometry(const BuildingRecord& r) {
    auto hex = MultiPolygonToEWKBHex(r.geom_wkt);
    if (hex.empty()) return std::nullopt;
    return hex;
  }
};

}  // namespace

Result<Stats> ImportBuildings(const Context& ctx, database::Pool db, const Options& opts,
                              const std::string& path, Stats* partial) {
  const MunicipalityFile file{.table = &BuildingTable(),
                              .log = common::log::Logger(opts.verbose, std::string(kTag)),
                              .fast = opts.fast_mode,
                              .batch_size = opts.batch_size,
                              .progress_every = kProgressEvery,
                              .what = "buildings"};
  return ImportMunicipalityFile<BuildingValues>(
      ctx, db, file, path,
      [](const gpkg::Reader& r, const Context& c) { return r.QueryBuildings(c); },
      [](const gpkg::Building& row, const std::string& source, const std::string& kommun) {
        return NewBuildingRecord(row, source, kommun);
      },
      partial);
}

}  // namespace dv::lantmateriet::importers
