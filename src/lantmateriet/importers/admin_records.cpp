/*
 * Builds the records of municipalities, counties and countries from their GeoPackage rows. Each
 * New...Record function chooses which codes go into code1, code2 and landskod, lets FromUnit copy
 * the fields the three kinds share, and computes the content hash last, because the hash reads the
 * fields just filled, the geometry text among them.
 */
#include "lantmateriet/importers/admin_records.h"

#include <utility>

#include "importer/hash.h"
#include "lantmateriet/importers/types.h"

namespace dv::lantmateriet::importers {
namespace {

// The five strings have the same type, so the compiler does not notice swapped arguments: the
// order is version, source, code1, code2, landskod.
AdminUnitRecord FromUnit(const gpkg::AdminUnit& u, std::string version, std::string source,
                         std::string code1, std::string code2, std::string landskod) {
  AdminUnitRecord r;
  r.code1 = std::move(code1);
  r.code2 = std::move(code2);
  r.landskod = std::move(landskod);
  r.objekt_identitet = u.objekt_identitet;
  r.objekt_version = u.objekt_version;
  r.version_giltig_fran = u.version_giltig_fran;
  r.version_giltig_till = u.version_giltig_till;
  r.objekttyp = u.objekttyp;
  r.enhetstyp = u.enhetstyp;
  r.gransstatus = u.gransstatus;
  r.hogsta_forvaltningsniva = u.hogsta_forvaltningsniva;
  r.beslutat_namn = u.beslutat_namn;
  r.namn_kortform = u.namn_kortform;
  r.landareal = u.landareal;
  r.vattenareal = u.vattenareal;
  r.totalareal = u.totalareal;
  r.referensdatum_fran = u.referensdatum_fran;
  r.referensdatum_till = u.referensdatum_till;
  r.dataset_version = std::move(version);
  r.source_file = std::move(source);
  // Without a polygon geom_wkt stays "", which is also what the hash sees, so gaining or losing a
  // geometry changes the hash.
  if (!u.geometry.empty()) r.geom_wkt = MultiPolygonToWKT(u.geometry);
  return r;
}

}  // namespace

const AdminLayer& AdminLayer::Kommun() {
  // The values follow the member order: kind, code1_plain, code2_plain, has_landskod,
  // hash_second_first. Here the county code may be stored as NULL, the municipality's own code
  // not.
  static const AdminLayer kLayer{Kind::kKommun, false, true, true, true};
  return kLayer;
}

const AdminLayer& AdminLayer::Lan() {
  static const AdminLayer kLayer{Kind::kLan, true, false, true, false};
  return kLayer;
}

const AdminLayer& AdminLayer::Rike() {
  static const AdminLayer kLayer{Kind::kRike, true, false, false, false};
  return kLayer;
}

std::string AdminUnitRecord::ComputeContentHash(const AdminLayer& layer) const {
  // With code1 "01" and code2 "0180", a municipality hashes "0180" and then "01"; the other layers
  // keep code1 first.
  const std::string& first = layer.hash_second_first ? code2 : code1;
  const std::string& second = layer.hash_second_first ? code1 : code2;
  // The importer compares this hash with the stored one, so changing the fields or their order
  // makes stored units look changed. A difference only in a field left out, such as vattenareal or
  // source_file, does not count as a change.
  return importer::HashFields(std::initializer_list<std::string_view>{
      objekt_identitet,
      IntPtrToString(objekt_version),
      first,
      second,
      beslutat_namn,
      namn_kortform,
      IntPtrToString(landareal),
      IntPtrToString(totalareal),
      geom_wkt,
  });
}

KommunRecord NewKommunRecord(std::string dataset_version, std::string source_file,
                             const gpkg::Municipality& row) {
  auto r = FromUnit(row, std::move(dataset_version), std::move(source_file), row.lanskod,
                    row.kommunkod, row.landskod);
  r.content_hash = r.ComputeContentHash(AdminLayer::Kommun());
  return r;
}

LanRecord NewLanRecord(std::string dataset_version, std::string source_file,
                       const gpkg::County& row) {
  auto r = FromUnit(row, std::move(dataset_version), std::move(source_file), row.lanskod,
                    row.lansbokstav, row.landskod);
  r.content_hash = r.ComputeContentHash(AdminLayer::Lan());
  return r;
}

RikeRecord NewRikeRecord(std::string dataset_version, std::string source_file,
                         const gpkg::Country& row) {
  // The country code is already code1, so landskod is left empty, in line with has_landskod being
  // false for this layer.
  auto r = FromUnit(row, std::move(dataset_version), std::move(source_file), row.landskod,
                    row.nationell_identifieringskod, "");
  r.content_hash = r.ComputeContentHash(AdminLayer::Rike());
  return r;
}

}  // namespace dv::lantmateriet::importers
