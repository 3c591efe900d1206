#include "importer/lantmateriet/admin_records.h"

#include <utility>

#include "importer/hash.h"
#include "importer/lantmateriet/types.h"

namespace dv::importer::lantmateriet {
namespace {

adminUnitRecord fromUnit(const gpkg::AdminUnit& u, std::string version, std::string source,
                         std::string code1, std::string code2, std::string landskod) {
  adminUnitRecord r;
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
  if (!u.Geometry.empty()) r.GeomWKT = multiPolygonToWKT(u.Geometry);
  return r;
}

}  // namespace

const AdminLayer& AdminLayer::kommun() {
  static const AdminLayer l{Kind::Kommun, false, true, true, true};
  return l;
}

const AdminLayer& AdminLayer::lan() {
  static const AdminLayer l{Kind::Lan, true, false, true, false};
  return l;
}

const AdminLayer& AdminLayer::rike() {
  static const AdminLayer l{Kind::Rike, true, false, false, false};
  return l;
}

std::string adminUnitRecord::computeContentHash(const AdminLayer& layer) const {
  const std::string& first = layer.hashSecondFirst ? Code2 : Code1;
  const std::string& second = layer.hashSecondFirst ? Code1 : Code2;
  return HashFields(std::initializer_list<std::string_view>{
      ObjektIdentitet,
      intPtrToString(ObjektVersion),
      first,
      second,
      BeslutatNamn,
      NamnKortform,
      intPtrToString(Landareal),
      intPtrToString(Totalareal),
      GeomWKT,
  });
}

kommunRecord newKommunRecord(std::string datasetVersion, std::string sourceFile,
                             const gpkg::Municipality& row) {
  auto r = fromUnit(row, std::move(datasetVersion), std::move(sourceFile), row.Lanskod,
                    row.Kommunkod, row.Landskod);
  r.ContentHash = r.computeContentHash(AdminLayer::kommun());
  return r;
}

lanRecord newLanRecord(std::string datasetVersion, std::string sourceFile,
                       const gpkg::County& row) {
  auto r = fromUnit(row, std::move(datasetVersion), std::move(sourceFile), row.Lanskod,
                    row.Lansbokstav, row.Landskod);
  r.ContentHash = r.computeContentHash(AdminLayer::lan());
  return r;
}

rikeRecord newRikeRecord(std::string datasetVersion, std::string sourceFile,
                         const gpkg::Country& row) {
  auto r = fromUnit(row, std::move(datasetVersion), std::move(sourceFile), row.Landskod,
                    row.NationellIdentifieringskod, "");
  r.ContentHash = r.computeContentHash(AdminLayer::rike());
  return r;
}

}  // namespace dv::importer::lantmateriet
