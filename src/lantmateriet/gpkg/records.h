// One record type per feature layer of the land survey's GeoPackages, field for column in
// the order of the layer's columns (see layers.cpp for the column lists). Values are as the
// file stores them: texts unchanged (NULL as ""), numbers absent when NULL, times with the
// offset they were written with, coordinates untransformed beside the file's SRS id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/timestamp.h"
#include "lantmateriet/gpkg/geometry.h"

namespace dv::lantmateriet::gpkg {

using OptInt = std::optional<std::int64_t>;
using OptReal = std::optional<double>;
using common::Timestamp;

// Layer `belagenhetsadress`.
struct Address {
  std::int64_t FID = 0;
  Point Geometry;  // (0, 0) when the row has no decodable point
  std::int32_t SrsID = 0;
  bool HasGeometry = false;  // whether Geometry was decoded from the row
  std::string ObjektIdentitet;
  Timestamp VersionGiltigFran;
  std::string Adressplatsnummer;
  std::string StatusForBelagenhetsadress;
  std::string Bokstavstillagg;
  std::string Lagestillagg;
  OptInt Lagestillaggsnummer;
  std::string Adressplatstyp;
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
};

// Layer `byggnad`.
struct Building {
  std::int64_t FID = 0;
  MultiPolygon Geometry;
  std::int32_t SrsID = 0;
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
};

// Layer `registerenhetsomradesyta` (property areas).
struct Property {
  std::int64_t FID = 0;
  MultiPolygon Geometry;
  std::int32_t SrsID = 0;
  std::string ObjektIdentitet;
  std::string Registerenhetsreferens;
  std::string Objekttyp;
  Timestamp SenastAndrad;
  std::string Lanskod;
  std::string Kommunkod;
  std::string Kommunnamn;
  std::string Trakt;
  std::string Block;
  OptInt Enhet;
  OptInt Omradesnummer;
  std::string Samfallighetslittera;  // column `samjelittera`
  bool OsakertLage = false;
  std::string Etikett;
};

// Layer `ortnamn` (place names).
struct PlaceName {
  std::int64_t FID = 0;
  Point Geometry;  // (0, 0) when the row has no decodable point
  std::int32_t SrsID = 0;
  bool HasGeometry = false;  // whether Geometry was decoded from the row
  std::string Ortnamn;
  std::string Kvartsruta;
  OptInt Nkoordinat;
  OptInt Ekoordinat;
  std::string Lanskod;
  std::string Kommunkod;
  std::string Detaljtyp;
  std::string Sprak;
  OptReal Lopnummer;
  std::string Sockenstadkod;
  std::string Sockenstadnamn;
};

// The fields the administrative-unit layers share; each layer adds its code columns, which
// stand between `Gransstatus` and `HogstaForvaltningsniva` in the file.
struct AdminUnit {
  std::int64_t ID = 0;
  MultiPolygon Geometry;
  std::int32_t SrsID = 0;
  std::string ObjektIdentitet;
  OptInt ObjektVersion;
  Timestamp VersionGiltigFran;
  Timestamp VersionGiltigTill;
  std::string Objekttyp;
  std::string Enhetstyp;
  std::string Gransstatus;
  std::string HogstaForvaltningsniva;
  std::string BeslutatNamn;
  std::string NamnKortform;
  OptInt Landareal;             // column `landareal_varde`
  OptInt Vattenareal;           // column `vattenareal_varde`
  OptInt Totalareal;            // column `totalareal_varde`
  Timestamp ReferensdatumFran;  // a date: midnight UTC
  Timestamp ReferensdatumTill;
};

// Layer `kommun`.
struct Municipality : AdminUnit {
  std::string Lanskod;
  std::string Kommunkod;
  std::string Landskod;
};

// Layer `lan`.
struct County : AdminUnit {
  std::string Lanskod;
  std::string Lansbokstav;
  std::string Landskod;
};

// Layer `rike`.
struct Country : AdminUnit {
  std::string Landskod;
  std::string NationellIdentifieringskod;
};

}  // namespace dv::lantmateriet::gpkg
