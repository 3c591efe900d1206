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

constexpr std::string_view kTag = "lantmateriet-property";
constexpr std::int64_t kProgressEvery = 2000;

struct PropertyValues {
  using Record = PropertyRecord;
  static const std::string& Key(const PropertyRecord& r) { return r.objekt_identitet; }

  static Params Values(const PropertyRecord& r) {
    Params v;
    v.reserve(17);
    v.emplace_back(r.objekt_identitet);
    v.push_back(NullString(r.registerenhetsreferens));
    v.push_back(NullString(r.objekttyp));
    v.push_back(NullTime(r.senast_andrad));
    v.push_back(NullString(r.lanskod));
    v.emplace_back(r.kommunkod);
    v.push_back(NullString(r.kommunnamn));
    v.push_back(NullString(r.trakt));
    v.push_back(NullString(r.block));
    v.push_back(NullInt(r.enhet));
    v.push_back(NullInt(r.omradesnummer));
    v.push_back(NullString(r.samfallighetslittera));
    v.emplace_back(r.osakert_lage);
    v.push_back(NullString(r.etikett));
    v.push_back(NullString(r.geom_wkt));
    v.emplace_back(r.content_hash);
    v.emplace_back(r.source_file);
    return v;
  }

  static Param CopyGeometry(const PropertyRecord& r) {
    auto hex = MultiPolygonToEWKBHex(r.geom_wkt);
    if (hex.empty()) return std::nullopt;
    return hex;
  }
};

}  // namespace

Result<Stats> ImportProperties(const Context& ctx, database::Pool db, const Options& opts,
                               const std::string& path, Stats* partial) {
  const MunicipalityFile file{.table = &PropertyTable(),
                              .log = common::log::Logger(opts.verbose, std::string(kTag)),
                              .fast = opts.fast_mode,
                              .batch_size = opts.batch_size,
                              .progress_every = kProgressEvery,
                              .what = "properties"};
  return ImportMunicipalityFile<PropertyValues>(
      ctx, db, file, path,
      [](const gpkg::Reader& r, const Context& c) { return r.QueryProperties(c); },
      [](const gpkg::Property& row, const std::string& source, const std::string&) {
        return NewPropertyRecord(row, source);
      },
      partial);
}

}  // namespace dv::lantmateriet::importers
