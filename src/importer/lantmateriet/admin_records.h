// The records of the administrative units (municipality, county, country) as the boundary
// importer stores them: one shape for the three layers, each layer placing its two unit codes
// in fields 8 and 9, with a content hash over nine of the fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/timestamp.h"
#include "importer/lantmateriet/types.h"
#include "lantmateriet/gpkg/records.h"

namespace dv::importer::lantmateriet {

// What distinguishes the three layers.
struct AdminLayer {
  enum class Kind { kKommun, kLan, kRike };
  Kind kind;
  // Whether each unit code is stored as it is (the column is NOT NULL) rather than "" as NULL.
  bool code1Plain;
  bool code2Plain;
  // Whether the unit has a country code of its own besides the two unit codes.
  bool hasLandskod;
  // Whether the hash takes the second unit code before the first (municipalities: their own
  // code, then the county's).
  bool hashSecondFirst;

  static const AdminLayer& Kommun();
  static const AdminLayer& Lan();
  static const AdminLayer& Rike();
};

struct AdminUnitRecord {
  std::string ObjektIdentitet;
  std::optional<std::int64_t> ObjektVersion;
  common::Timestamp VersionGiltigFran;
  common::Timestamp VersionGiltigTill;
  std::string Objekttyp;
  std::string Enhetstyp;
  std::string Gransstatus;
  // The layer's unit codes: Lanskod and Kommunkod (municipality), Lanskod and Lansbokstav
  // (county), Landskod and NationellIdentifieringskod (country).
  std::string Code1;
  std::string Code2;
  std::string Landskod;  // municipality and county only
  std::string HogstaForvaltningsniva;
  std::string BeslutatNamn;
  std::string NamnKortform;
  std::optional<std::int64_t> Landareal;
  std::optional<std::int64_t> Vattenareal;
  std::optional<std::int64_t> Totalareal;
  common::Timestamp ReferensdatumFran;
  common::Timestamp ReferensdatumTill;
  std::string DatasetVersion;
  std::string GeomWKT;  // "" without a polygon: stored as NULL
  std::string ContentHash;
  std::string SourceFile;

  // HashFields over the identity, the object version, the two unit codes (in the layer's
  // hash order), the two names, the land and total areas and the geometry text.
  std::string ComputeContentHash(const AdminLayer& layer) const;
};

using KommunRecord = AdminUnitRecord;
using LanRecord = AdminUnitRecord;
using RikeRecord = AdminUnitRecord;

KommunRecord NewKommunRecord(std::string datasetVersion, std::string sourceFile,
                             const gpkg::Municipality& row);
LanRecord NewLanRecord(std::string datasetVersion, std::string sourceFile, const gpkg::County& row);
RikeRecord NewRikeRecord(std::string datasetVersion, std::string sourceFile,
                         const gpkg::Country& row);

}  // namespace dv::importer::lantmateriet
