/*
 * Describes the property table and how a record maps to it, then leaves reading, comparing,
 * writing and deleting to the shared import for municipality files. The same record can reach the
 * database by two routes: as a parameter list whose geometry is text that the SQL converts, or as
 * a COPY row whose geometry is already encoded.
 */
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

// The last entry lists the columns to keep: updates leave objekt_identitet untouched, and so does
// a revival, since it is the first one kept.
const TableSql& PropertyTable() {
  static const TableSql kTable(TableDef{&entity::lmproperty::kDescriptor,
                                   &entity::lmpropertychangelog::kDescriptor,
                                   &entity::lmpropertyarchive::kDescriptor,
                                   GeomInput::kWKT,
                                   {"objekt_identitet"}});
  return kTable;
}

struct PropertyValues {
  using Record = PropertyRecord;
  static const std::string& Key(const PropertyRecord& r) { return r.ObjektIdentitet; }

  // Bound by position, so a new field must be added at the same place here as in the table's
  // descriptor. The 17 values are 14 fields, the geometry text, the hash and the source file.
  static Params Values(const PropertyRecord& r) {
    Params v;
    v.reserve(17);
    v.emplace_back(r.ObjektIdentitet);
    v.push_back(NullString(r.Registerenhetsreferens));
    v.push_back(NullString(r.Objekttyp));
    v.push_back(NullTime(r.SenastAndrad));
    v.push_back(NullString(r.Lanskod));
    v.emplace_back(r.Kommunkod);
    v.push_back(NullString(r.Kommunnamn));
    v.push_back(NullString(r.Trakt));
    v.push_back(NullString(r.Block));
    v.push_back(NullInt(r.Enhet));
    v.push_back(NullInt(r.Omradesnummer));
    v.push_back(NullString(r.Samfallighetslittera));
    v.emplace_back(r.OsakertLage);
    v.push_back(NullString(r.Etikett));
    v.push_back(NullString(r.GeomWKT));
    v.emplace_back(r.ContentHash);
    v.emplace_back(r.SourceFile);
    return v;
  }

  // COPY takes a column's input text and cannot call a conversion function, hence the encoded
  // form. An empty result becomes NULL.
  static Param CopyGeometry(const PropertyRecord& r) {
    auto hex = MultiPolygonToEWKBHex(r.GeomWKT);
    if (hex.empty()) return std::nullopt;
    return hex;
  }
};

}  // namespace

template <>
Result<Stats> PropertyImporter::ImportFile(const Context& ctx, const std::string& path,
                                           Stats* partial) const {
  const KeyedFile file{.table = &PropertyTable(),
                       .log = {s_.verbose, kTag},
                       .fast = s_.fastMode,
                       .batchSize = static_cast<std::size_t>(s_.batchSize),
                       .progressEvery = kProgressEvery};
  // The last, unnamed argument of the record callback is ignored because a property takes its
  // municipality code from its own row.
  return ImportMunicipalityFile<PropertyValues>(
      ctx, s_.db, file, path, "properties",
      [](const gpkg::Reader& r, const Context& c) { return r.QueryProperties(c); },
      [](const gpkg::Property& row, const std::string& source, const std::string&) {
        return NewPropertyRecord(row, source);
      },
      partial);
}

}  // namespace dv::importer::lantmateriet
