// The normalised land-survey records: one per GeoPackage row, holding exactly the values to
// store, the source file's name and the content hash that tells an unchanged row from a
// changed one. Each is the record generated from its table's declaration
// (entity/<package>/record.h); the hash takes the declared fields in their declared positions
// (see sync/record.h). The text of every hashed value is a stored format: changing any of it
// would make every stored row look changed once.
#pragma once

#include <string>
#include <string_view>

#include "entity/lmaddress/record.h"
#include "entity/lmbuilding/record.h"
#include "entity/lmkommun/record.h"
#include "entity/lmlan/record.h"
#include "entity/lmplacename/record.h"
#include "entity/lmproperty/record.h"
#include "entity/lmrike/record.h"
#include "lantmateriet/gpkg/records.h"

namespace dv::lantmateriet::importers {

using common::Timestamp;

// A point without a usable location (none that could be decoded, or coordinates that are no
// finite numbers) is (0, 0) with has_geom false: stored without geometry (NULL), never at a
// made-up location, and hashed "0.000000" twice as a missing point always was.
using AddressRecord = entity::lmaddress::Record;
// The outline as MultiPolygonToWKT writes it; "" stores NULL.
using BuildingRecord = entity::lmbuilding::Record;
using PropertyRecord = entity::lmproperty::Record;
struct PlaceNameRecord : entity::lmplacename::Record {
  // Lopnummer's shortest plain decimal text when present, else Ortnamn "_" Kommunkod.
  std::string natural_key;
  // The natural key within the municipality: natural_key "|" Kommunkod. The running numbers
  // of different municipalities' files may repeat.
  std::string identity;
};
// The administrative units, hashed over the identity, the object version, the two unit codes
// (a municipality's own code before its county's), the two names, the land and total areas
// and the outline.
using KommunRecord = entity::lmkommun::Record;
using LanRecord = entity::lmlan::Record;
using RikeRecord = entity::lmrike::Record;

// The same records into r, whose buffers are reused: for reading a file row by row.
void FillAddressRecord(AddressRecord& r, const gpkg::Address& row, std::string_view source_file);
void FillBuildingRecord(BuildingRecord& r, const gpkg::Building& row,
                        std::string_view source_file, std::string_view kommunkod);
void FillPropertyRecord(PropertyRecord& r, const gpkg::Property& row,
                        std::string_view source_file);

AddressRecord NewAddressRecord(const gpkg::Address& row, std::string source_file);
// A building row has no municipality field: the caller gives the file's.
BuildingRecord NewBuildingRecord(const gpkg::Building& row, std::string source_file,
                                 std::string kommunkod);
PropertyRecord NewPropertyRecord(const gpkg::Property& row, std::string source_file);
PlaceNameRecord NewPlaceNameRecord(std::string source_file, const gpkg::PlaceName& row);
KommunRecord NewKommunRecord(std::string dataset_version, std::string source_file,
                             const gpkg::Municipality& row);
LanRecord NewLanRecord(std::string dataset_version, std::string source_file,
                       const gpkg::County& row);
RikeRecord NewRikeRecord(std::string dataset_version, std::string source_file,
                         const gpkg::Country& row);

}  // namespace dv::lantmateriet::importers
