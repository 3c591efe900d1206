/*
 * Imports one municipality's buildings by handing the shared ImportMunicipalityFile a description
 * of the run and three callbacks: one scans the layer, one fetches rows again by rowid, and one
 * fills a record from a row. The order of work and the database writes lie in that shared
 * function.
 */
#include "lantmateriet/importers/importers.h"

#include <string_view>

#include "lantmateriet/importers/file.h"
#include "lantmateriet/importers/records.h"
#include "lantmateriet/importers/tables.h"

namespace dv::lantmateriet::importers {
namespace {

constexpr std::string_view kTag = "lantmateriet-building";
constexpr std::int64_t kProgressEvery = 2000;

}  // namespace

Result<Stats> ImportBuildings(const Context& ctx, database::Pool db, const Options& opts,
                              const std::string& path, Stats* partial) {
  // Designated initializers must keep the member order of MunicipalityFile; members not named here
  // take their defaults.
  const MunicipalityFile file{.table = &BuildingTable(),
                              .log = common::log::Logger(opts.verbose, std::string(kTag)),
                              .fast = opts.fast_mode,
                              .batch_size = opts.batch_size,
                              .progress_every = kProgressEvery,
                              .what = "buildings"};
  return ImportMunicipalityFile<BuildingRecord, gpkg::Building>(
      ctx, db, file, path,
      [](const gpkg::Reader& r, const Context& c, const gpkg::Reader::Visit<gpkg::Building>& visit) {
        return r.ScanBuildings(c, visit);
      },
      [](const gpkg::Reader& r, const Context& c, const std::vector<std::int64_t>& rowids) {
        return r.BuildingsAt(c, rowids);
      },
      [](BuildingRecord& r, const gpkg::Building& row, const std::string& source, const std::string& kommun) {
        // Passes kommun on, unlike the address importer, because each building gets its
        // municipality code from the file name.
        FillBuildingRecord(r, row, source, kommun);
      },
      partial);
}

}  // namespace dv::lantmateriet::importers
