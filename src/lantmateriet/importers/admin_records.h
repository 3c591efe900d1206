// The records of the administrative units (municipality, county, country) as the boundary
// importer stores them: one shape for the three layers, each layer placing its two unit codes
// in fields 8 and 9, with a content hash over nine of the fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/timestamp.h"
#include "lantmateriet/gpkg/records.h"
#include "lantmateriet/importers/types.h"

namespace dv::lantmateriet::importers {

// What distinguishes the three layers.
struct AdminLayer {
  enum class Kind { kKommun, kLan, kRike };
  Kind kind;
  // Whether each unit code is stored as it is (the column is NOT NULL) rather than "" as NULL.
  bool code1_plain;
  bool code2_plain;
  // Whether the unit has a country code of its own besides the two unit codes.
  bool has_landskod;
  // Whether the hash takes the second unit code before the first (municipalities: their own
  // code, then the county's).
  bool hash_second_first;

  static const AdminLayer& Kommun();
  static const AdminLayer& Lan();
  static const AdminLayer& Rike();
};

struct AdminUnitRecord {
  std::string objekt_identitet;
  std::optional<std::int64_t> objekt_version;
  common::Timestamp version_giltig_fran;
  common::Timestamp version_giltig_till;
  std::string objekttyp;
  std::string enhetstyp;
  std::string gransstatus;
  // The layer's unit codes: Lanskod and Kommunkod (municipality), Lanskod and Lansbokstav
  // (county), Landskod and NationellIdentifieringskod (country).
  std::string code1;
  std::string code2;
  std::string landskod;  // municipality and county only
  std::string hogsta_forvaltningsniva;
  std::string beslutat_namn;
  std::string namn_kortform;
  std::optional<std::int64_t> landareal;
  std::optional<std::int64_t> vattenareal;
  std::optional<std::int64_t> totalareal;
  common::Timestamp referensdatum_fran;
  common::Timestamp referensdatum_till;
  std::string dataset_version;
  std::string geom_wkt;  // "" without a polygon: stored as NULL
  std::string content_hash;
  std::string source_file;

  // HashFields over the identity, the object version, the two unit codes (in the layer's
  // hash order), the two names, the land and total areas and the geometry text.
  std::string ComputeContentHash(const AdminLayer& layer) const;
};

using KommunRecord = AdminUnitRecord;
using LanRecord = AdminUnitRecord;
using RikeRecord = AdminUnitRecord;

KommunRecord NewKommunRecord(std::string dataset_version, std::string source_file,
                             const gpkg::Municipality& row);
LanRecord NewLanRecord(std::string dataset_version, std::string source_file,
                       const gpkg::County& row);
RikeRecord NewRikeRecord(std::string dataset_version, std::string source_file,
                         const gpkg::Country& row);

}  // namespace dv::lantmateriet::importers
