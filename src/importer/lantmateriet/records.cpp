/*
 * Turns raw GeoPackage rows into the records the importers store and gives each its content hash.
 * A factory copies the fields, normalises the geometry, and computes the hash last, since the hash
 * reads the finished record. The source file is left out of the hashes, so an unchanged row
 * delivered in a file of another name still compares as equal. The order and text form of the
 * hashed values are part of the stored data and must stay stable.
 */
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
Location LocationOf(const gpkg::Point& p, bool decoded) {
  // The decoded flag is tested first, so the coordinates of a row without a decoded point are not
  // looked at. One NaN or infinite coordinate is enough to drop the point, and both then become 0.
  if (!decoded || !std::isfinite(p.X) || !std::isfinite(p.Y)) return {};
  return {p.X, p.Y, true};
}

}  // namespace

AddressRecord NewAddressRecord(const gpkg::Address& row, std::string sourceFile) {
  AddressRecord r;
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
  const Location at = LocationOf(row.Geometry, row.HasGeometry);
  r.GeomX = at.x;
  r.GeomY = at.y;
  r.HasGeom = at.valid;
  r.SourceFile = std::move(sourceFile);
  // Must stay after the assignments above; a field set later would be stored but hashed with its
  // default value.
  r.ContentHash = r.ComputeContentHash();
  return r;
}

// The list holds views, some of them into temporary strings such as the formatted time. Those live
// until the end of the full expression, which covers the HashFields call; moving the list into a
// named variable first would leave the views dangling. Coordinates are hashed with six decimals,
// so 100.1234561 and 100.1234564 both read "100.123456" and count as unchanged.
std::string AddressRecord::ComputeContentHash() const {
  return HashFields(std::initializer_list<std::string_view>{
      ObjektIdentitet,
      TimeToString(VersionGiltigFran),
      Adressplatsnummer,
      Bokstavstillagg,
      Lagestillagg,
      IntPtrToString(Lagestillaggsnummer),
      Adressplatstyp,
      StatusForBelagenhetsadress,
      Insamlingslage,
      BoolToString(AvvikerFranStandarden),
      AvvikandeAdressplatsbeteckning,
      IntPtrToString(Postnummer),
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
      FormatFixed6(GeomX),
      FormatFixed6(GeomY),
  });
}

// The municipality code comes from the caller and is hashed with the rest, so the same building
// imported under another code counts as changed.
BuildingRecord NewBuildingRecord(const gpkg::Building& row, std::string sourceFile,
                                 std::string kommunkod) {
  BuildingRecord r;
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
  // This text is both the stored geometry and the hashed one, so a difference in how the
  // coordinates are written changes the hash even if the shape is the same.
  r.GeomWKT = MultiPolygonToWKT(row.Geometry);
  r.SourceFile = std::move(sourceFile);
  r.ContentHash = r.ComputeContentHash();
  return r;
}

// Missing numbers go through the pointer helpers, which keep the optional fields usable in a list
// of text. A field added to the record takes part in change detection only once it is listed here,
// and listing it changes the hash of existing rows.
std::string BuildingRecord::ComputeContentHash() const {
  return HashFields(std::initializer_list<std::string_view>{
      ObjektIdentitet,
      TimeToString(VersionGiltigFran),
      FloatPtrToString(LagesosakerhetPlan),
      FloatPtrToString(LagesosakerhetHojd),
      UrsprungligOrganisation,
      IntPtrToString(Objektversion),
      IntPtrToString(Objekttypnr),
      Objekttyp,
      Insamlingslage,
      Byggnadsnamn1,
      Byggnadsnamn2,
      Byggnadsnamn3,
      IntPtrToString(Husnummer),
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

PropertyRecord NewPropertyRecord(const gpkg::Property& row, std::string sourceFile) {
  PropertyRecord r;
  r.ObjektIdentitet = row.ObjektIdentitet;
  r.Registerenhetsreferens = row.Registerenhetsreferens;
  r.Objekttyp = row.Objekttyp;
  r.SenastAndrad = row.SenastAndrad;
  r.Lanskod = row.Lanskod;
  // Taken from the row, unlike for buildings, so one file can yield records with different codes.
  r.Kommunkod = row.Kommunkod;
  r.Kommunnamn = row.Kommunnamn;
  r.Trakt = row.Trakt;
  r.Block = row.Block;
  r.Enhet = row.Enhet;
  r.Omradesnummer = row.Omradesnummer;
  r.Samfallighetslittera = row.Samfallighetslittera;
  r.OsakertLage = row.OsakertLage;
  r.Etikett = row.Etikett;
  r.GeomWKT = MultiPolygonToWKT(row.Geometry);
  r.SourceFile = std::move(sourceFile);
  r.ContentHash = r.ComputeContentHash();
  return r;
}

// The geometry is part of the hash, so a moved boundary is detected even when the other attributes
// are the same.
std::string PropertyRecord::ComputeContentHash() const {
  return HashFields(std::initializer_list<std::string_view>{
      ObjektIdentitet,
      Registerenhetsreferens,
      Objekttyp,
      TimeToString(SenastAndrad),
      Lanskod,
      Kommunkod,
      Kommunnamn,
      Trakt,
      Block,
      IntPtrToString(Enhet),
      IntPtrToString(Omradesnummer),
      Samfallighetslittera,
      BoolToString(OsakertLage),
      Etikett,
      GeomWKT,
  });
}

// The source file comes first here, while the other factories take it after the row.
PlaceNameRecord NewPlaceNameRecord(std::string sourceFile, const gpkg::PlaceName& row) {
  PlaceNameRecord r;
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
  const Location at = LocationOf(row.Geometry, row.HasGeometry);
  r.GeomX = at.x;
  r.GeomY = at.y;
  r.HasGeom = at.valid;
  r.SourceFile = std::move(sourceFile);
  // Needs the number, name and code set above. Presence decides, not the value: 1234.0 gives
  // "1234", a present 0 gives "0", and a missing number gives for example "Berga_0180". The
  // importer builds the keys of stored rows by the same rule; if the two drifted apart, existing
  // rows would look new and their stored versions would look missing from the file.
  r.NaturalKey = r.Lopnummer ? FormatShortest(*r.Lopnummer) : r.Ortnamn + "_" + r.Kommunkod;
  r.ContentHash = r.ComputeContentHash();
  return r;
}

// The natural key is not hashed itself, but the number, name and code it is made of are. A missing
// number is hashed as empty text, which differs from the "0" of a present zero.
std::string PlaceNameRecord::ComputeContentHash() const {
  return HashFields(std::initializer_list<std::string_view>{
      Lopnummer ? FormatShortest(*Lopnummer) : std::string(),
      Ortnamn,
      Kvartsruta,
      IntPtrToString(Nkoordinat),
      IntPtrToString(Ekoordinat),
      Lanskod,
      Kommunkod,
      Detaljtyp,
      Sprak,
      Sockenstadkod,
      Sockenstadnamn,
      FormatFixed6(GeomX),
      FormatFixed6(GeomY),
  });
}

}  // namespace dv::importer::lantmateriet
