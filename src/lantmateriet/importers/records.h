// The normalised land-survey records: one per GeoPackage row, holding exactly the values to
// store, the source file's name and the content hash that tells an unchanged row from a
// changed one. The text of every hashed value is a stored format (see types.h); changing
// any of it would make every stored row look changed once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/timestamp.h"
#include "lantmateriet/gpkg/records.h"
#include "lantmateriet/importers/types.h"

namespace dv::lantmateriet::importers {

using common::Timestamp;
using OptInt = std::optional<std::int64_t>;
using OptReal = std::optional<double>;

struct AddressRecord {
  std::string objekt_identitet;
  Timestamp version_giltig_fran;
  std::string adressplatsnummer;
  std::string bokstavstillagg;
  std::string lagestillagg;
  OptInt lagestillaggsnummer;
  std::string adressplatstyp;
  std::string status_for_belagenhetsadress;
  std::string insamlingslage;
  bool avviker_fran_standarden = false;
  std::string avvikande_adressplatsbeteckning;
  OptInt postnummer;
  std::string postort;
  std::string popularnamn;
  std::string anlaggningstyp;
  std::string anlaggningstext;
  std::string distriktskod;
  std::string distriktsnamn;
  std::string lanskod;
  std::string kommunkod;
  std::string kommunnamn;
  std::string kommundel_faststallt_namn;
  std::string adressomrade_faststallt_namn;
  std::string adressomradestyp;
  std::string gardsadressomrade_faststallt_namn;
  std::string registerenhetsreferens_objekt_identitet;
  // The point; (0, 0) with has_geom false when the row has none that could be decoded or its
  // coordinates are not finite numbers. Such a row is stored without geometry (NULL), never
  // at a made-up location; its hash reads "0.000000" twice as for a missing point.
  double geom_x = 0;
  double geom_y = 0;
  bool has_geom = false;
  std::string content_hash;
  std::string source_file;

  // HashFields over the 28 hashed fields; reads neither ContentHash nor SourceFile.
  std::string ComputeContentHash() const;
};

struct BuildingRecord {
  std::string objekt_identitet;
  Timestamp version_giltig_fran;
  OptReal lagesosakerhet_plan;
  OptReal lagesosakerhet_hojd;
  std::string ursprunglig_organisation;
  OptInt objektversion;
  OptInt objekttypnr;
  std::string objekttyp;
  std::string insamlingslage;
  std::string byggnadsnamn1;
  std::string byggnadsnamn2;
  std::string byggnadsnamn3;
  OptInt husnummer;
  std::string huvudbyggnad;
  std::string andamal1;
  std::string andamal2;
  std::string andamal3;
  std::string andamal4;
  std::string andamal5;
  std::string kommunkod;  // given by the caller: a building row has no municipality field
  std::string geom_wkt;   // MultiPolygonToWKT of the row's geometry; "" stores NULL
  std::string content_hash;
  std::string source_file;

  // HashFields over the 21 hashed fields.
  std::string ComputeContentHash() const;
};

struct PropertyRecord {
  std::string objekt_identitet;
  std::string registerenhetsreferens;
  std::string objekttyp;
  Timestamp senast_andrad;
  std::string lanskod;
  std::string kommunkod;  // from the row, not from the file name
  std::string kommunnamn;
  std::string trakt;
  std::string block;
  OptInt enhet;
  OptInt omradesnummer;
  std::string samfallighetslittera;
  bool osakert_lage = false;
  std::string etikett;
  std::string geom_wkt;
  std::string content_hash;
  std::string source_file;

  // HashFields over the 15 hashed fields.
  std::string ComputeContentHash() const;
};

struct PlaceNameRecord {
  OptReal lopnummer;
  std::string ortnamn;
  std::string kvartsruta;
  OptInt nkoordinat;
  OptInt ekoordinat;
  std::string lanskod;
  std::string kommunkod;
  std::string detaljtyp;
  std::string sprak;
  std::string sockenstadkod;
  std::string sockenstadnamn;
  // As for addresses: (0, 0) and has_geom false without a usable point.
  double geom_x = 0;
  double geom_y = 0;
  bool has_geom = false;
  std::string content_hash;
  std::string source_file;
  // Lopnummer's shortest plain decimal text when present, else Ortnamn "_" Kommunkod.
  std::string natural_key;

  // HashFields over the 13 hashed fields.
  std::string ComputeContentHash() const;
};

AddressRecord NewAddressRecord(const gpkg::Address& row, std::string source_file);
BuildingRecord NewBuildingRecord(const gpkg::Building& row, std::string source_file,
                                 std::string kommunkod);
PropertyRecord NewPropertyRecord(const gpkg::Property& row, std::string source_file);
PlaceNameRecord NewPlaceNameRecord(std::string source_file, const gpkg::PlaceName& row);

}  // namespace dv::lantmateriet::importers
