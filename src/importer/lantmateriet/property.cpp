#include "importer/lantmateriet/property.h"

#include <string_view>

#include "entity/lmproperty/lmproperty.h"
#include "entity/lmpropertyarchive/lmpropertyarchive.h"
#include "entity/lmpropertychangelog/lmpropertychangelog.h"
#include "importer/lantmateriet/ewkb.h"
#include "importer/lantmateriet/keyedfile.h"
#include "importer/lantmateriet/records.h"
#include "importer/lantmateriet/values.h"

namespace dv::importer::lantmateriet {
namespace {

using database::Param;
using database::Params;

constexpr std::string_view kTag = "lantmateriet-property";
constexpr std::int64_t kProgressEvery = 2000;

const TableSql& propertyTable() {
  static const TableSql t(TableDef{&entity::lmproperty::Descriptor,
                                   &entity::lmpropertychangelog::Descriptor,
                                   &entity::lmpropertyarchive::Descriptor,
                                   GeomInput::WKT,
                                   {"objekt_identitet"}});
  return t;
}

struct PropertyValues {
  using Record = propertyRecord;
  static const std::string& key(const propertyRecord& r) { return r.ObjektIdentitet; }

  static Params values(const propertyRecord& r) {
    Params v;
    v.reserve(17);
    v.emplace_back(r.ObjektIdentitet);
    v.push_back(nullString(r.Registerenhetsreferens));
    v.push_back(nullString(r.Objekttyp));
    v.push_back(nullTime(r.SenastAndrad));
    v.push_back(nullString(r.Lanskod));
    v.emplace_back(r.Kommunkod);
    v.push_back(nullString(r.Kommunnamn));
    v.push_back(nullString(r.Trakt));
    v.push_back(nullString(r.Block));
    v.push_back(nullInt(r.Enhet));
    v.push_back(nullInt(r.Omradesnummer));
    v.push_back(nullString(r.Samfallighetslittera));
    v.emplace_back(r.OsakertLage);
    v.push_back(nullString(r.Etikett));
    v.push_back(nullString(r.GeomWKT));
    v.emplace_back(r.ContentHash);
    v.emplace_back(r.SourceFile);
    return v;
  }

  static Param copyGeometry(const propertyRecord& r) {
    auto hex = MultiPolygonToEWKBHex(r.GeomWKT);
    if (hex.empty()) return std::nullopt;
    return hex;
  }
};

}  // namespace

template <>
Result<Stats> PropertyImporter::ImportFile(const Context& ctx, const std::string& path,
                                           Stats* partial) const {
  const KeyedFile file{.table = &propertyTable(),
                       .log = {s_.verbose, kTag},
                       .fast = s_.fastMode,
                       .batchSize = static_cast<std::size_t>(s_.batchSize),
                       .progressEvery = kProgressEvery};
  return importMunicipalityFile<PropertyValues>(
      ctx, s_.db, file, path, "properties",
      [](const gpkg::Reader& r, const Context& c) { return r.QueryProperties(c); },
      [](const gpkg::Property& row, const std::string& source, const std::string&) {
        return newPropertyRecord(row, source);
      },
      partial);
}

}  // namespace dv::importer::lantmateriet
