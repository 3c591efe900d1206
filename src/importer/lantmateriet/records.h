// The normalised land-survey records: one per GeoPackage row, holding exactly the values to
// store, the source file's name and the content hash that tells an unchanged row from a
// changed one. The text of every hashed value is a stored format (see types.h); changing
// any of it would make every stored row look changed once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/timestamp.h"
#include "importer/lantmateriet/types.h"
#include "lantmateriet/gpkg/records.h"

namespace dv::importer::lantmateriet {

using common::Timestamp;
using OptInt = std::optional<std::int64_t>;
using OptReal = std::optional<double>;

struct AddressRecord {
  std::string ObjektIdentitet;
  Timestamp VersionGiltigFran;
  std::string Adressplatsnummer;
  std::string Bokstavstillagg;
  std::string Lagestillagg;
  OptInt Lagestillaggsnummer;
  std::string Adressplatstyp;
  std::string StatusForBelagenhetsadress;
  std::string Insamlingslage;
  bool AvvikerFranStandarden = false;
  std::string AvvikandeAdressplatsbeteckning;
  OptInt Postnummer;
  std::string Postort;
  std::string Popularnamn;
  std::string Anlaggningstyp;
  std::string Anlaggningstext;
  std::string Distriktskod;
  std::string Distriktsnamn;
  std::string Lanskod;
  std::string Kommunkod;
  std::string Kommunnamn;
  std::string KommundelFaststalltNamn;
  std::string AdressomradeFaststalltNamn;
  std::string Adressomradestyp;
  std::string GardsadressomradeFaststalltNamn;
  std::string RegisterenhetsreferensObjektIdentitet;
  // The point; (0, 0) with HasGeom false when the row has none that could be decoded or its
  // coordinates are not finite numbers. Such a row is stored without geometry (NULL), never
  // at a made-up location; its hash reads "0.000000" twice as for a missing point.
  double GeomX = 0;
  double GeomY = 0;
  bool HasGeom = false;
  std::string ContentHash;
  std::string SourceFile;

  // HashFields over the 28 hashed fields; reads neither ContentHash nor SourceFile.
  std::string ComputeContentHash() const;
};

struct BuildingRecord {
  std::string ObjektIdentitet;
  Timestamp VersionGiltigFran;
  OptReal LagesosakerhetPlan;
  OptReal LagesosakerhetHojd;
  std::string UrsprungligOrganisation;
  OptInt Objektversion;
  OptInt Objekttypnr;
  std::string Objekttyp;
  std::string Insamlingslage;
  std::string Byggnadsnamn1;
  std::string Byggnadsnamn2;
  std::string Byggnadsnamn3;
  OptInt Husnummer;
  std::string Huvudbyggnad;
  std::string Andamal1;
  std::string Andamal2;
  std::string Andamal3;
  std::string Andamal4;
  std::string Andamal5;
  std::string Kommunkod;  // given by the caller: a building row has no municipality field
  std::string GeomWKT;    // multiPolygonToWKT of the row's geometry; "" stores NULL
  std::string ContentHash;
  std::string SourceFile;

  // HashFields over the 21 hashed fields.
  std::string ComputeContentHash() const;
};

struct PropertyRecord {
  std::string ObjektIdentitet;
  std::string Registerenhetsreferens;
  std::string Objekttyp;
  Timestamp SenastAndrad;
  std::string Lanskod;
  std::string Kommunkod;  // from the row, not from the file name
  std::string Kommunnamn;
  std::string Trakt;
  std::string Block;
  OptInt Enhet;
  OptInt Omradesnummer;
  std::string Samfallighetslittera;
  bool OsakertLage = false;
  std::string Etikett;
  std::string GeomWKT;
  std::string ContentHash;
  std::string SourceFile;

  // HashFields over the 15 hashed fields.
  std::string ComputeContentHash() const;
};

struct PlaceNameRecord {
  OptReal Lopnummer;
  std::string Ortnamn;
  std::string Kvartsruta;
  OptInt Nkoordinat;
  OptInt Ekoordinat;
  std::string Lanskod;
  std::string Kommunkod;
  std::string Detaljtyp;
  std::string Sprak;
  std::string Sockenstadkod;
  std::string Sockenstadnamn;
  // As for addresses: (0, 0) and HasGeom false without a usable point.
  double GeomX = 0;
  double GeomY = 0;
  bool HasGeom = false;
  std::string ContentHash;
  std::string SourceFile;
  // Lopnummer's shortest plain decimal text when present, else Ortnamn "_" Kommunkod.
  std::string NaturalKey;

  // HashFields over the 13 hashed fields.
  std::string ComputeContentHash() const;
};

AddressRecord NewAddressRecord(const gpkg::Address& row, std::string sourceFile);
BuildingRecord NewBuildingRecord(const gpkg::Building& row, std::string sourceFile,
                                 std::string kommunkod);
PropertyRecord NewPropertyRecord(const gpkg::Property& row, std::string sourceFile);
PlaceNameRecord NewPlaceNameRecord(std::string sourceFile, const gpkg::PlaceName& row);

}  // namespace dv::importer::lantmateriet
