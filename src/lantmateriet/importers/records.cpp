#include "lantmateriet/importers/records.h"

#include <cmath>
#include <utility>

#include "importer/hash.h"

namespace dv::lantmateriet::importers {
namespace {

struct Location {
  double x = 0;
  double y = 0;
  bool valid = false;
};

// A row's point, or (0, 0) and not valid when it has none or it is not a finite location.
Location LocationOf(const gpkg::Point& p, bool decoded) {
  if (!decoded || !std::isfinite(p.x) || !std::isfinite(p.y)) return {};
  return {p.x, p.y, true};
}

}  // namespace

AddressRecord NewAddressRecord(const gpkg::Address& row, std::string source_file) {
  AddressRecord r;
  r.objekt_identitet = row.objekt_identitet;
  r.version_giltig_fran = row.version_giltig_fran;
  r.adressplatsnummer = row.adressplatsnummer;
  r.bokstavstillagg = row.bokstavstillagg;
  r.lagestillagg = row.lagestillagg;
  r.lagestillaggsnummer = row.lagestillaggsnummer;
  r.adressplatstyp = row.adressplatstyp;
  r.status_for_belagenhetsadress = row.status_for_belagenhetsadress;
  r.insamlingslage = row.insamlingslage;
  r.avviker_fran_standarden = row.avviker_fran_standarden;
  r.avvikande_adressplatsbeteckning = row.avvikande_adressplatsbeteckning;
  r.postnummer = row.postnummer;
  r.postort = row.postort;
  r.popularnamn = row.popularnamn;
  r.anlaggningstyp = row.anlaggningstyp;
  r.anlaggningstext = row.anlaggningstext;
  r.distriktskod = row.distriktskod;
  r.distriktsnamn = row.distriktsnamn;
  r.lanskod = row.lanskod;
  r.kommunkod = row.kommunkod;
  r.kommunnamn = row.kommunnamn;
  r.kommundel_faststallt_namn = row.kommundel_faststallt_namn;
  r.adressomrade_faststallt_namn = row.adressomrade_faststallt_namn;
  r.adressomradestyp = row.adressomradestyp;
  r.gardsadressomrade_faststallt_namn = row.gardsadressomrade_faststallt_namn;
  r.registerenhetsreferens_objekt_identitet = row.registerenhetsreferens_objekt_identitet;
  const Location at = LocationOf(row.geometry, row.has_geometry);
  r.geom_x = at.x;
  r.geom_y = at.y;
  r.has_geom = at.valid;
  r.source_file = std::move(source_file);
  r.content_hash = r.ComputeContentHash();
  return r;
}

std::string AddressRecord::ComputeContentHash() const {
  return importer::HashFields(std::initializer_list<std::string_view>{
      objekt_identitet,
      TimeToString(version_giltig_fran),
      adressplatsnummer,
      bokstavstillagg,
      lagestillagg,
      IntPtrToString(lagestillaggsnummer),
      adressplatstyp,
      status_for_belagenhetsadress,
      insamlingslage,
      importer::BoolToString(avviker_fran_standarden),
      avvikande_adressplatsbeteckning,
      IntPtrToString(postnummer),
      postort,
      popularnamn,
      anlaggningstyp,
      anlaggningstext,
      distriktskod,
      distriktsnamn,
      lanskod,
      kommunkod,
      kommunnamn,
      kommundel_faststallt_namn,
      adressomrade_faststallt_namn,
      adressomradestyp,
      gardsadressomrade_faststallt_namn,
      registerenhetsreferens_objekt_identitet,
      FormatFixed6(geom_x),
      FormatFixed6(geom_y),
  });
}

BuildingRecord NewBuildingRecord(const gpkg::Building& row, std::string source_file,
                                 std::string kommunkod) {
  BuildingRecord r;
  r.objekt_identitet = row.objekt_identitet;
  r.version_giltig_fran = row.version_giltig_fran;
  r.lagesosakerhet_plan = row.lagesosakerhet_plan;
  r.lagesosakerhet_hojd = row.lagesosakerhet_hojd;
  r.ursprunglig_organisation = row.ursprunglig_organisation;
  r.objektversion = row.objektversion;
  r.objekttypnr = row.objekttypnr;
  r.objekttyp = row.objekttyp;
  r.insamlingslage = row.insamlingslage;
  r.byggnadsnamn1 = row.byggnadsnamn1;
  r.byggnadsnamn2 = row.byggnadsnamn2;
  r.byggnadsnamn3 = row.byggnadsnamn3;
  r.husnummer = row.husnummer;
  r.huvudbyggnad = row.huvudbyggnad;
  r.andamal1 = row.andamal1;
  r.andamal2 = row.andamal2;
  r.andamal3 = row.andamal3;
  r.andamal4 = row.andamal4;
  r.andamal5 = row.andamal5;
  r.kommunkod = std::move(kommunkod);
  r.geom_wkt = MultiPolygonToWKT(row.geometry);
  r.source_file = std::move(source_file);
  r.content_hash = r.ComputeContentHash();
  return r;
}

std::string BuildingRecord::ComputeContentHash() const {
  return importer::HashFields(std::initializer_list<std::string_view>{
      objekt_identitet,
      TimeToString(version_giltig_fran),
      FloatPtrToString(lagesosakerhet_plan),
      FloatPtrToString(lagesosakerhet_hojd),
      ursprunglig_organisation,
      IntPtrToString(objektversion),
      IntPtrToString(objekttypnr),
      objekttyp,
      insamlingslage,
      byggnadsnamn1,
      byggnadsnamn2,
      byggnadsnamn3,
      IntPtrToString(husnummer),
      huvudbyggnad,
      andamal1,
      andamal2,
      andamal3,
      andamal4,
      andamal5,
      kommunkod,
      geom_wkt,
  });
}

PropertyRecord NewPropertyRecord(const gpkg::Property& row, std::string source_file) {
  PropertyRecord r;
  r.objekt_identitet = row.objekt_identitet;
  r.registerenhetsreferens = row.registerenhetsreferens;
  r.objekttyp = row.objekttyp;
  r.senast_andrad = row.senast_andrad;
  r.lanskod = row.lanskod;
  r.kommunkod = row.kommunkod;
  r.kommunnamn = row.kommunnamn;
  r.trakt = row.trakt;
  r.block = row.block;
  r.enhet = row.enhet;
  r.omradesnummer = row.omradesnummer;
  r.samfallighetslittera = row.samfallighetslittera;
  r.osakert_lage = row.osakert_lage;
  r.etikett = row.etikett;
  r.geom_wkt = MultiPolygonToWKT(row.geometry);
  r.source_file = std::move(source_file);
  r.content_hash = r.ComputeContentHash();
  return r;
}

std::string PropertyRecord::ComputeContentHash() const {
  return importer::HashFields(std::initializer_list<std::string_view>{
      objekt_identitet,
      registerenhetsreferens,
      objekttyp,
      TimeToString(senast_andrad),
      lanskod,
      kommunkod,
      kommunnamn,
      trakt,
      block,
      IntPtrToString(enhet),
      IntPtrToString(omradesnummer),
      samfallighetslittera,
      importer::BoolToString(osakert_lage),
      etikett,
      geom_wkt,
  });
}

PlaceNameRecord NewPlaceNameRecord(std::string source_file, const gpkg::PlaceName& row) {
  PlaceNameRecord r;
  r.lopnummer = row.lopnummer;
  r.ortnamn = row.ortnamn;
  r.kvartsruta = row.kvartsruta;
  r.nkoordinat = row.nkoordinat;
  r.ekoordinat = row.ekoordinat;
  r.lanskod = row.lanskod;
  r.kommunkod = row.kommunkod;
  r.detaljtyp = row.detaljtyp;
  r.sprak = row.sprak;
  r.sockenstadkod = row.sockenstadkod;
  r.sockenstadnamn = row.sockenstadnamn;
  const Location at = LocationOf(row.geometry, row.has_geometry);
  r.geom_x = at.x;
  r.geom_y = at.y;
  r.has_geom = at.valid;
  r.source_file = std::move(source_file);
  r.natural_key = r.lopnummer ? FormatShortest(*r.lopnummer) : r.ortnamn + "_" + r.kommunkod;
  r.content_hash = r.ComputeContentHash();
  return r;
}

std::string PlaceNameRecord::ComputeContentHash() const {
  return importer::HashFields(std::initializer_list<std::string_view>{
      lopnummer ? FormatShortest(*lopnummer) : std::string(),
      ortnamn,
      kvartsruta,
      IntPtrToString(nkoordinat),
      IntPtrToString(ekoordinat),
      lanskod,
      kommunkod,
      detaljtyp,
      sprak,
      sockenstadkod,
      sockenstadnamn,
      FormatFixed6(geom_x),
      FormatFixed6(geom_y),
  });
}

}  // namespace dv::lantmateriet::importers
