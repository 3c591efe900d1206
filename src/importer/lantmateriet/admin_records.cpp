/*
 * Turns municipality, county and country rows into one common record shape and gives each its
 * content hash. The three New functions choose which codes go into Code1 and Code2, FromUnit
 * copies the fields the layers share, and ComputeContentHash runs last, on the filled record. The
 * AdminLayer passed to the hash must be the one the codes were placed for, since it decides their
 * order.
 */
#include "importer/lantmateriet/admin_records.h"

#include <utility>

#include "importer/hash.h"
#include "importer/lantmateriet/types.h"

namespace dv::importer::lantmateriet {
namespace {

// Leaves ContentHash empty for the caller to set. The codes come as arguments because each layer
// takes them from different fields of its row.
AdminUnitRecord FromUnit(const gpkg::AdminUnit& u, std::string version, std::string source,
                         std::string code1, std::string code2, std::string landskod) {
  AdminUnitRecord r;
  r.Code1 = std::move(code1);
  r.Code2 = std::move(code2);
  r.Landskod = std::move(landskod);
  r.ObjektIdentitet = u.ObjektIdentitet;
  r.ObjektVersion = u.ObjektVersion;
  r.VersionGiltigFran = u.VersionGiltigFran;
  r.VersionGiltigTill = u.VersionGiltigTill;
  r.Objekttyp = u.Objekttyp;
  r.Enhetstyp = u.Enhetstyp;
  r.Gransstatus = u.Gransstatus;
  r.HogstaForvaltningsniva = u.HogstaForvaltningsniva;
  r.BeslutatNamn = u.BeslutatNamn;
  r.NamnKortform = u.NamnKortform;
  r.Landareal = u.Landareal;
  r.Vattenareal = u.Vattenareal;
  r.Totalareal = u.Totalareal;
  r.ReferensdatumFran = u.ReferensdatumFran;
  r.ReferensdatumTill = u.ReferensdatumTill;
  r.DatasetVersion = std::move(version);
  r.SourceFile = std::move(source);
  // Without a polygon GeomWKT stays "", which still enters the hash as an empty field, so gaining
  // or losing a geometry changes the hash.
  if (!u.Geometry.empty()) r.GeomWKT = MultiPolygonToWKT(u.Geometry);
  return r;
}

}  // namespace

const AdminLayer& AdminLayer::Kommun() {
  // The values are positional, in the order the fields are declared: here the county code may
  // become NULL, while the municipality code is stored as it is.
  static const AdminLayer kLayer{Kind::kKommun, false, true, true, true};
  return kLayer;
}

const AdminLayer& AdminLayer::Lan() {
  static const AdminLayer kLayer{Kind::kLan, true, false, true, false};
  return kLayer;
}

const AdminLayer& AdminLayer::Rike() {
  // No separate country code: for this layer it is already Code1.
  static const AdminLayer kLayer{Kind::kRike, true, false, false, false};
  return kLayer;
}

std::string AdminUnitRecord::ComputeContentHash(const AdminLayer& layer) const {
  // For a municipality with Lanskod "01" and Kommunkod "0180", "0180" is hashed before "01".
  // Changing the order would make unchanged units look changed.
  const std::string& first = layer.hashSecondFirst ? Code2 : Code1;
  const std::string& second = layer.hashSecondFirst ? Code1 : Code2;
  // The list is built inside the call so that temporary strings its views point to last until
  // HashFields returns. Fields left out, such as Vattenareal or Gransstatus, can change without
  // altering the hash.
  return HashFields(std::initializer_list<std::string_view>{
      ObjektIdentitet,
      IntPtrToString(ObjektVersion),
      first,
      second,
      BeslutatNamn,
      NamnKortform,
      IntPtrToString(Landareal),
      IntPtrToString(Totalareal),
      GeomWKT,
  });
}

KommunRecord NewKommunRecord(std::string datasetVersion, std::string sourceFile,
                             const gpkg::Municipality& row) {
  auto r = FromUnit(row, std::move(datasetVersion), std::move(sourceFile), row.Lanskod,
                    row.Kommunkod, row.Landskod);
  // Must follow FromUnit, since the hash reads the codes and the geometry text it sets.
  r.ContentHash = r.ComputeContentHash(AdminLayer::Kommun());
  return r;
}

LanRecord NewLanRecord(std::string datasetVersion, std::string sourceFile,
                       const gpkg::County& row) {
  auto r = FromUnit(row, std::move(datasetVersion), std::move(sourceFile), row.Lanskod,
                    row.Lansbokstav, row.Landskod);
  r.ContentHash = r.ComputeContentHash(AdminLayer::Lan());
  return r;
}

RikeRecord NewRikeRecord(std::string datasetVersion, std::string sourceFile,
                         const gpkg::Country& row) {
  // The country code goes in as Code1, so Landskod is left empty.
  auto r = FromUnit(row, std::move(datasetVersion), std::move(sourceFile), row.Landskod,
                    row.NationellIdentifieringskod, "");
  r.ContentHash = r.ComputeContentHash(AdminLayer::Rike());
  return r;
}

}  // namespace dv::importer::lantmateriet
