#include "importer/lantmateriet/records.h"

#include <cmath>
#include <utility>

#include "importer/hash.h"

namespace dv::importer::lantmateriet {
namespace {

struct Location {
  double x = 0;
  double y = 0;
  bool valid = false;
};

// A row's point, or (0, 0) and not valid when it has none or it is not a finite location.
Location location(const gpkg::Point& p, bool decoded) {
  if (!decoded || !std::isfinite(p.X) || !std::isfinite(p.Y)) return {};
  return {p.X, p.Y, true};
}

}  // namespace

addressRecord newAddressRecord(const gpkg::Address& row, std::string sourceFile) {
  addressRecord r;
  r.ObjektIdentitet = row.ObjektIdentitet;
  r.VersionGiltigFran = row.VersionGiltigFran;
  r.Adressplatsnummer = row.Adressplatsnummer;
  r.Bokstavstillagg = row.Bokstavstillagg;
  r.Lagestillagg = row.Lagestillagg;
  r.Lagestillaggsnummer = row.Lagestillaggsnummer;
  r.Adressplatstyp = row.Adressplatstyp;
  r.StatusForBelagenhetsadress = row.StatusForBelagenhetsadress;
  r.Insamlingslage = row.Insamlingslage;
  r.AvvikerFranStandarden = row.AvvikerFranStandarden;
  r.AvvikandeAdressplatsbeteckning = row.AvvikandeAdressplatsbeteckning;
  r.Postnummer = row.Postnummer;
  r.Postort = row.Postort;
  r.Popularnamn = row.Popularnamn;
  r.Anlaggningstyp = row.Anlaggningstyp;
  r.Anlaggningstext = row.Anlaggningstext;
  r.Distriktskod = row.Distriktskod;
  r.Distriktsnamn = row.Distriktsnamn;
  r.Lanskod = row.Lanskod;
  r.Kommunkod = row.Kommunkod;
  r.Kommunnamn = row.Kommunnamn;
  r.KommundelFaststalltNamn = row.KommundelFaststalltNamn;
  r.AdressomradeFaststalltNamn = row.AdressomradeFaststalltNamn;
  r.Adressomradestyp = row.Adressomradestyp;
  r.GardsadressomradeFaststalltNamn = row.GardsadressomradeFaststalltNamn;
  r.RegisterenhetsreferensObjektIdentitet = row.RegisterenhetsreferensObjektIdentitet;
  const Location at = location(row.Geometry, row.HasGeometry);
  r.GeomX = at.x;
  r.GeomY = at.y;
  r.HasGeom = at.valid;
  r.SourceFile = std::move(sourceFile);
  r.ContentHash = r.computeContentHash();
  return r;
}

std::string addressRecord::computeContentHash() const {
  return HashFields(std::initializer_list<std::string_view>{
      ObjektIdentitet,
      timeToString(VersionGiltigFran),
      Adressplatsnummer,
      Bokstavstillagg,
      Lagestillagg,
      intPtrToString(Lagestillaggsnummer),
      Adressplatstyp,
      StatusForBelagenhetsadress,
      Insamlingslage,
      BoolToString(AvvikerFranStandarden),
      AvvikandeAdressplatsbeteckning,
      intPtrToString(Postnummer),
      Postort,
      Popularnamn,
      Anlaggningstyp,
      Anlaggningstext,
      Distriktskod,
      Distriktsnamn,
      Lanskod,
      Kommunkod,
      Kommunnamn,
      KommundelFaststalltNamn,
      AdressomradeFaststalltNamn,
      Adressomradestyp,
      GardsadressomradeFaststalltNamn,
      RegisterenhetsreferensObjektIdentitet,
      formatFixed6(GeomX),
      formatFixed6(GeomY),
  });
}

buildingRecord newBuildingRecord(const gpkg::Building& row, std::string sourceFile,
                                 std::string kommunkod) {
  buildingRecord r;
  r.ObjektIdentitet = row.ObjektIdentitet;
  r.VersionGiltigFran = row.VersionGiltigFran;
  r.LagesosakerhetPlan = row.LagesosakerhetPlan;
  r.LagesosakerhetHojd = row.LagesosakerhetHojd;
  r.UrsprungligOrganisation = row.UrsprungligOrganisation;
  r.Objektversion = row.Objektversion;
  r.Objekttypnr = row.Objekttypnr;
  r.Objekttyp = row.Objekttyp;
  r.Insamlingslage = row.Insamlingslage;
  r.Byggnadsnamn1 = row.Byggnadsnamn1;
  r.Byggnadsnamn2 = row.Byggnadsnamn2;
  r.Byggnadsnamn3 = row.Byggnadsnamn3;
  r.Husnummer = row.Husnummer;
  r.Huvudbyggnad = row.Huvudbyggnad;
  r.Andamal1 = row.Andamal1;
  r.Andamal2 = row.Andamal2;
  r.Andamal3 = row.Andamal3;
  r.Andamal4 = row.Andamal4;
  r.Andamal5 = row.Andamal5;
  r.Kommunkod = std::move(kommunkod);
  r.GeomWKT = multiPolygonToWKT(row.Geometry);
  r.SourceFile = std::move(sourceFile);
  r.ContentHash = r.computeContentHash();
  return r;
}

std::string buildingRecord::computeContentHash() const {
  return HashFields(std::initializer_list<std::string_view>{
      ObjektIdentitet,
      timeToString(VersionGiltigFran),
      floatPtrToString(LagesosakerhetPlan),
      floatPtrToString(LagesosakerhetHojd),
      UrsprungligOrganisation,
      intPtrToString(Objektversion),
      intPtrToString(Objekttypnr),
      Objekttyp,
      Insamlingslage,
      Byggnadsnamn1,
      Byggnadsnamn2,
      Byggnadsnamn3,
      intPtrToString(Husnummer),
      Huvudbyggnad,
      Andamal1,
      Andamal2,
      Andamal3,
      Andamal4,
      Andamal5,
      Kommunkod,
      GeomWKT,
  });
}

propertyRecord newPropertyRecord(const gpkg::Property& row, std::string sourceFile) {
  propertyRecord r;
  r.ObjektIdentitet = row.ObjektIdentitet;
  r.Registerenhetsreferens = row.Registerenhetsreferens;
  r.Objekttyp = row.Objekttyp;
  r.SenastAndrad = row.SenastAndrad;
  r.Lanskod = row.Lanskod;
  r.Kommunkod = row.Kommunkod;
  r.Kommunnamn = row.Kommunnamn;
  r.Trakt = row.Trakt;
  r.Block = row.Block;
  r.Enhet = row.Enhet;
  r.Omradesnummer = row.Omradesnummer;
  r.Samfallighetslittera = row.Samfallighetslittera;
  r.OsakertLage = row.OsakertLage;
  r.Etikett = row.Etikett;
  r.GeomWKT = multiPolygonToWKT(row.Geometry);
  r.SourceFile = std::move(sourceFile);
  r.ContentHash = r.computeContentHash();
  return r;
}

std::string propertyRecord::computeContentHash() const {
  return HashFields(std::initializer_list<std::string_view>{
      ObjektIdentitet,
      Registerenhetsreferens,
      Objekttyp,
      timeToString(SenastAndrad),
      Lanskod,
      Kommunkod,
      Kommunnamn,
      Trakt,
      Block,
      intPtrToString(Enhet),
      intPtrToString(Omradesnummer),
      Samfallighetslittera,
      BoolToString(OsakertLage),
      Etikett,
      GeomWKT,
  });
}

placeNameRecord newPlaceNameRecord(std::string sourceFile, const gpkg::PlaceName& row) {
  placeNameRecord r;
  r.Lopnummer = row.Lopnummer;
  r.Ortnamn = row.Ortnamn;
  r.Kvartsruta = row.Kvartsruta;
  r.Nkoordinat = row.Nkoordinat;
  r.Ekoordinat = row.Ekoordinat;
  r.Lanskod = row.Lanskod;
  r.Kommunkod = row.Kommunkod;
  r.Detaljtyp = row.Detaljtyp;
  r.Sprak = row.Sprak;
  r.Sockenstadkod = row.Sockenstadkod;
  r.Sockenstadnamn = row.Sockenstadnamn;
  const Location at = location(row.Geometry, row.HasGeometry);
  r.GeomX = at.x;
  r.GeomY = at.y;
  r.HasGeom = at.valid;
  r.SourceFile = std::move(sourceFile);
  r.NaturalKey = r.Lopnummer ? formatShortest(*r.Lopnummer) : r.Ortnamn + "_" + r.Kommunkod;
  r.ContentHash = r.computeContentHash();
  return r;
}

std::string placeNameRecord::computeContentHash() const {
  return HashFields(std::initializer_list<std::string_view>{
      Lopnummer ? formatShortest(*Lopnummer) : std::string(),
      Ortnamn,
      Kvartsruta,
      intPtrToString(Nkoordinat),
      intPtrToString(Ekoordinat),
      Lanskod,
      Kommunkod,
      Detaljtyp,
      Sprak,
      Sockenstadkod,
      Sockenstadnamn,
      formatFixed6(GeomX),
      formatFixed6(GeomY),
  });
}

}  // namespace dv::importer::lantmateriet
