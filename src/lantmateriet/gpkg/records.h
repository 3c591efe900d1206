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
  std::int64_t fid = 0;
  Point geometry;  // (0, 0) when the row has no decodable point
  std::int32_t srs_id = 0;
  bool has_geometry = false;  // whether Geometry was decoded from the row
  std::string objekt_identitet;
  Timestamp version_giltig_fran;
  std::string adressplatsnummer;
  std::string status_for_belagenhetsadress;
  std::string bokstavstillagg;
  std::string lagestillagg;
  OptInt lagestillaggsnummer;
  std::string adressplatstyp;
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
};

// Layer `byggnad`.
struct Building {
  std::int64_t fid = 0;
  MultiPolygon geometry;
  std::int32_t srs_id = 0;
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
};

// Layer `registerenhetsomradesyta` (property areas).
struct Property {
  std::int64_t fid = 0;
  MultiPolygon geometry;
  std::int32_t srs_id = 0;
  std::string objekt_identitet;
  std::string registerenhetsreferens;
  std::string objekttyp;
  Timestamp senast_andrad;
  std::string lanskod;
  std::string kommunkod;
  std::string kommunnamn;
  std::string trakt;
  std::string block;
  OptInt enhet;
  OptInt omradesnummer;
  std::string samfallighetslittera;  // column `samjelittera`
  bool osakert_lage = false;
  std::string etikett;
};

// Layer `ortnamn` (place names).
struct PlaceName {
  std::int64_t fid = 0;
  Point geometry;  // (0, 0) when the row has no decodable point
  std::int32_t srs_id = 0;
  bool has_geometry = false;  // whether Geometry was decoded from the row
  std::string ortnamn;
  std::string kvartsruta;
  OptInt nkoordinat;
  OptInt ekoordinat;
  std::string lanskod;
  std::string kommunkod;
  std::string detaljtyp;
  std::string sprak;
  OptReal lopnummer;
  std::string sockenstadkod;
  std::string sockenstadnamn;
};

// The fields the administrative-unit layers share; each layer adds its code columns, which
// stand between `Gransstatus` and `HogstaForvaltningsniva` in the file.
struct AdminUnit {
  std::int64_t id = 0;
  MultiPolygon geometry;
  std::int32_t srs_id = 0;
  std::string objekt_identitet;
  OptInt objekt_version;
  Timestamp version_giltig_fran;
  Timestamp version_giltig_till;
  std::string objekttyp;
  std::string enhetstyp;
  std::string gransstatus;
  std::string hogsta_forvaltningsniva;
  std::string beslutat_namn;
  std::string namn_kortform;
  OptInt landareal;             // column `landareal_varde`
  OptInt vattenareal;           // column `vattenareal_varde`
  OptInt totalareal;            // column `totalareal_varde`
  Timestamp referensdatum_fran;  // a date: midnight UTC
  Timestamp referensdatum_till;
};

// Layer `kommun`.
struct Municipality : AdminUnit {
  std::string lanskod;
  std::string kommunkod;
  std::string landskod;
};

// Layer `lan`.
struct County : AdminUnit {
  std::string lanskod;
  std::string lansbokstav;
  std::string landskod;
};

// Layer `rike`.
struct Country : AdminUnit {
  std::string landskod;
  std::string nationell_identifieringskod;
};

}  // namespace dv::lantmateriet::gpkg
