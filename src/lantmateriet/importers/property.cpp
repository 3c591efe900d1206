/*
 * Binds the shared municipality import to parcels. ImportProperties gathers the table description
 * and the settings taken from the options, and hands them to ImportMunicipalityFile with three
 * callbacks: one scans the layer, one fetches rows by row id, one turns a row into a record. The
 * result and the caller's partial statistics pass straight through.
 */
#include "lantmateriet/importers/importers.h"

#include <string_view>

#include "lantmateriet/importers/file.h"
#include "lantmateriet/importers/records.h"
#include "lantmateriet/importers/tables.h"

namespace dv::lantmateriet::importers {
namespace {

constexpr std::string_view kTag = "lantmateriet-property";
constexpr std::int64_t kProgressEvery = 2000;

}  // namespace

Result<Stats> ImportProperties(const Context& ctx, database::Pool db, const Options& opts,
                               const std::string& path, Stats* partial) {
  const MunicipalityFile file{.table = &PropertyTable(),
                              .log = common::log::Logger(opts.verbose, std::string(kTag)),
                              .fast = opts.fast_mode,
                              .batch_size = opts.batch_size,
                              .progress_every = kProgressEvery,
                              .what = "properties"};
  return ImportMunicipalityFile<PropertyRecord, gpkg::Property>(
      ctx, db, file, path,
      [](const gpkg::Reader& r, const Context& c, const gpkg::Reader::Visit<gpkg::Property>& visit) {
        return r.ScanProperties(c, visit);
      },
      [](const gpkg::Reader& r, const Context& c, const std::vector<std::int64_t>& rowids) {
        return r.PropertiesAt(c, rowids);
      },
      [](PropertyRecord& r, const gpkg::Property& row, const std::string& source, const std::string&) {
        // The last argument goes unused: a property row brings its own municipality code, copied
        // with its other source fields, whereas a building must be given one.
        FillPropertyRecord(r, row, source);
      },
      partial);
}

}  // namespace dv::lantmateriet::importers
