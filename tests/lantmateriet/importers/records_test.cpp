/*
 * Pins down how the record builders turn rows read from a GeoPackage into records, above all which
 * texts enter the content hash, in what order and in what form. Sample functions supply a filled
 * row, and matching text lists spell out what that row should hash. A test changes one input and
 * compares the builder's hash with HashFields over the adjusted list, or with another record's
 * hash. Literal hashes stand beside some of these comparisons, because a change inside HashFields
 * itself would move both sides of the others together. Each test builds its own rows, so the tests
 * need no database and no order.
 */
#include "lantmateriet/importers/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "importer/hash.h"
#include "sync/record.h"

namespace dv::lantmateriet::importers {
namespace {

// Throws on a bad literal, so a typo in a test's time ends that test instead of hashing some other
// time. The offset in the text is kept, which the hash cases below depend on.
Timestamp Ts(const char* s) {
  auto t = common::ParseRfc3339(s);
  if (!t) throw std::runtime_error(std::string("bad time in test: ") + s);
  return *t;
}

gpkg::Address SampleAddress() {
  gpkg::Address a;
  a.fid = 99;
  // Both coordinates have seven decimals so that the rounding to six shows in the hashed text:
  // 6543210.1234567 becomes 6543210.123457 and 674321.0000004 becomes 674321.000000.
  a.geometry = {6543210.1234567, 674321.0000004};
  a.srs_id = 3006;
  a.has_geometry = true;
  a.objekt_identitet = "a1b2c3d4-0000-4000-8000-000000000001";
  // The hashed text drops the fraction and keeps the offset, giving 2021-03-04T05:06:07+01:00.
  a.version_giltig_fran = Ts("2021-03-04T05:06:07.89+01:00");
  a.adressplatsnummer = "12";
  a.status_for_belagenhetsadress = "Gällande";
  a.bokstavstillagg = "B";
  a.lagestillagg = "UH";
  a.lagestillaggsnummer = 1101;
  a.adressplatstyp = "Gatuadressplats";
  a.insamlingslage = "Infart";
  a.avviker_fran_standarden = true;
  a.postnummer = 11122;
  a.postort = "STOCKHOLM";
  a.distriktskod = "2010";
  a.distriktsnamn = "Adolf Fredrik";
  a.lanskod = "01";
  a.kommunkod = "0180";
  a.kommunnamn = "Stockholm";
  a.adressomrade_faststallt_namn = "Drottninggatan";
  a.adressomradestyp = "Gata";
  a.registerenhetsreferens_objekt_identitet = "909a6a80-d5ab-90ec-e040-ed8f66444c3f";
  return a;
}

// The texts an address hashes, in order; the last two are the coordinates.
std::vector<std::string> AddressTexts(const std::string& x, const std::string& y) {
  // Fields the sample leaves unset still take a place as an empty text, so the 28 positions stay
  // fixed. Tests below overwrite positions by index: 1 is the time, 9 the J/N flag and 11 the
  // postal code. A text added or moved here shifts those indexes too.
  return {"a1b2c3d4-0000-4000-8000-000000000001",
          "2021-03-04T05:06:07+01:00",
          "12",
          "B",
          "UH",
          "1101",
          "Gatuadressplats",
          "Gällande",
          "Infart",
          "J",
          "",
          "11122",
          "STOCKHOLM",
          "",
          "",
          "",
          "2010",
          "Adolf Fredrik",
          "01",
          "0180",
          "Stockholm",
          "",
          "Drottninggatan",
          "Gata",
          "",
          "909a6a80-d5ab-90ec-e040-ed8f66444c3f",
          x,
          y};
}

// Known answers: these hashes are stored in `content_hash` and must never change.
TEST(AddressRecord, KnownAnswerHash) {
  const AddressRecord r = NewAddressRecord(SampleAddress(), "belagenhetsadress_kn0180.gpkg");
  // If this literal fails while the next check passes, HashFields changed; if both fail, the
  // builder's texts or their order changed.
  EXPECT_EQ(r.content_hash, "6ffb2cc932fbd147bf346e21edf1cd7778e985d2595d92d4e64d9ad334dc420f");
  EXPECT_EQ(r.content_hash, importer::HashFields(AddressTexts("6543210.123457", "674321.000000")));
  EXPECT_EQ(r.source_file, "belagenhetsadress_kn0180.gpkg");
  EXPECT_TRUE(r.has_geom);
  // The record keeps the coordinates at full precision; the rounding to six decimals applies to
  // the hashed text alone.
  EXPECT_EQ(r.geom_x, 6543210.1234567);
  EXPECT_EQ(r.geom_y, 674321.0000004);
  EXPECT_EQ(r.objekt_identitet, "a1b2c3d4-0000-4000-8000-000000000001");
  // The fraction of the second survives in the record although the hash leaves it out, so two
  // times within the same second hash alike.
  EXPECT_EQ(common::FormatRfc3339(r.version_giltig_fran, true), "2021-03-04T05:06:07.89+01:00");
  EXPECT_EQ(r.postnummer, 11122);
  EXPECT_EQ(sync::ContentHash(r), r.content_hash);
}

// A row without a usable point is stored without geometry but hashes like the point (0, 0),
// so hashes stored before stay valid.
TEST(AddressRecord, MissingOrNonFinitePointHashesZerosAndHasNoGeometry) {
  const std::string zeros = "2f588dd61acb83fc44bd1b589de2da7662373e317bccabd729b2fd4f1d801a6c";
  // Ties the literal to the sample's texts with zero coordinates, and stops the test here if they
  // differ, since the comparisons below would then mean nothing.
  ASSERT_EQ(zeros, importer::HashFields(AddressTexts("0.000000", "0.000000")));

  gpkg::Address missing = SampleAddress();
  missing.has_geometry = false;
  missing.geometry = {};
  // The reference system is cleared as well, and the hash still has to equal that of the bad
  // points, which keep 3006: the system is not part of the hash.
  missing.srs_id = 0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Two of these points have one finite coordinate. One bad coordinate discards the whole point,
  // so {1, inf} must give 0 and 0, not 1 and 0.
  for (gpkg::Point p : {gpkg::Point{nan, 1}, gpkg::Point{1, inf}, gpkg::Point{-inf, nan}}) {
    gpkg::Address bad = SampleAddress();
    bad.geometry = p;
    const AddressRecord r = NewAddressRecord(bad, "f");
    EXPECT_FALSE(r.has_geom);
    EXPECT_EQ(r.geom_x, 0);
    EXPECT_EQ(r.geom_y, 0);
    EXPECT_EQ(r.content_hash, zeros);
  }
  const AddressRecord r = NewAddressRecord(missing, "f");
  EXPECT_FALSE(r.has_geom);
  EXPECT_EQ(r.content_hash, zeros);

  // A real point at (0, 0) is a location: same hash, but stored.
  gpkg::Address origin = missing;
  // Only the flag differs from the missing point, so has_geom is what tells the two records apart;
  // neither the coordinates nor the hash can.
  origin.has_geometry = true;
  const AddressRecord o = NewAddressRecord(origin, "f");
  EXPECT_TRUE(o.has_geom);
  EXPECT_EQ(o.content_hash, zeros);
}

TEST(AddressRecord, TextFormsThatMustStayApart) {
  gpkg::Address base = SampleAddress();
  // Works on a copy of base, so each case differs from the original in just the field its lambda
  // changes.
  auto hash_with = [&](auto change) {
    gpkg::Address a = base;
    change(a);
    return NewAddressRecord(a, "x").content_hash;
  };
  const std::string original = NewAddressRecord(base, "x").content_hash;
  // The file name stays out of the hash, so the same row delivered under another name counts as
  // unchanged.
  EXPECT_EQ(original, NewAddressRecord(base, "other-file.gpkg").content_hash);
  // 0 is not absent; false is "N", never "".
  EXPECT_NE(hash_with([](auto& a) { a.postnummer = 0; }),
            hash_with([](auto& a) { a.postnummer.reset(); }));
  EXPECT_EQ(hash_with([](auto& a) { a.postnummer = 0; }), importer::HashFields([] {
              auto t = AddressTexts("6543210.123457", "674321.000000");
              // A postal code of 0 is hashed as the text 0, while an unset one gives an empty
              // text.
              t[11] = "0";
              return t;
            }()));
  EXPECT_EQ(hash_with([](auto& a) { a.avviker_fran_standarden = false; }), importer::HashFields([] {
              auto t = AddressTexts("6543210.123457", "674321.000000");
              t[9] = "N";
              return t;
            }()));
  // The offset of the file shows: +00:00 as "Z", another offset as written.
  EXPECT_EQ(hash_with([](auto& a) { a.version_giltig_fran = Ts("2021-03-04T04:06:07+00:00"); }),
            importer::HashFields([] {
              auto t = AddressTexts("6543210.123457", "674321.000000");
              t[1] = "2021-03-04T04:06:07Z";
              return t;
            }()));
  // 04:06:07Z is the same second as the sample's 05:06:07+01:00, yet the hash must differ, because
  // it takes the time as written and not the instant.
  EXPECT_NE(hash_with([](auto& a) { a.version_giltig_fran = Ts("2021-03-04T04:06:07Z"); }),
            original);
  // The zero time is written like any other time.
  EXPECT_EQ(hash_with([](auto& a) { a.version_giltig_fran = Timestamp{}; }),
            importer::HashFields([] {
              auto t = AddressTexts("6543210.123457", "674321.000000");
              t[1] = "0001-01-01T00:00:00Z";
              return t;
            }()));
}

// Coordinates carry six decimals, commas have no space after them, and the exterior ring comes
// before the hole. The whole text is hashed, so a change in this formatting alone would change
// stored hashes.
const char* const kSquareWithHoleWKT =
    "MULTIPOLYGON(((0.000000 0.000000,10.000000 0.000000,10.000000 10.000000,0.000000 "
    "10.000000,0.000000 0.000000),(2.000000 2.000000,3.000000 2.000000,3.000000 "
    "3.000000,2.000000 3.000000,2.000000 2.000000)))";

// Rings are closed by repeating their first point, as the expected WKT shows. The single polygon
// is still written as a MULTIPOLYGON.
gpkg::MultiPolygon SquareWithHole() {
  gpkg::Polygon p;
  p.exterior = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  p.holes = {{{2, 2}, {3, 2}, {3, 3}, {2, 3}, {2, 2}}};
  return {p};
}

gpkg::Building SampleBuilding() {
  gpkg::Building b;
  b.fid = 1;
  b.geometry = SquareWithHole();
  b.srs_id = 3006;
  b.objekt_identitet = "b-1";
  b.version_giltig_fran = Ts("2020-01-02T03:04:05Z");
  b.lagesosakerhet_plan = 0.5;
  b.ursprunglig_organisation = "Lantmäteriet";
  b.objektversion = 3;
  // Zero is a set value here and appears as the text 0 in the hash, not as an empty text.
  b.objekttypnr = 0;
  b.objekttyp = "Bostad";
  b.insamlingslage = "Fasad";
  b.huvudbyggnad = "Ja";
  b.andamal1 = "Bostad; Småhus friliggande";
  return b;
}

// The texts SampleBuilding hashes, in order; the last two are the municipality and the WKT.
std::vector<std::string> BuildingTexts(const std::string& kommun, const std::string& wkt) {
  // The municipality is a parameter because it comes from the builder's caller, not from a field
  // of the building. It sits just before the WKT, which is last.
  return {"b-1",
          "2020-01-02T03:04:05Z",
          "0.500000",
          "",
          "Lantmäteriet",
          "3",
          "0",
          "Bostad",
          "Fasad",
          "",
          "",
          "",
          "",
          "Ja",
          "Bostad; Småhus friliggande",
          "",
          "",
          "",
          "",
          kommun,
          wkt};
}

TEST(BuildingRecord, KnownAnswerHash) {
  const BuildingRecord r = NewBuildingRecord(SampleBuilding(), "byggnad_kn0180.gpkg", "0180");
  EXPECT_EQ(r.geom_wkt, kSquareWithHoleWKT);
  EXPECT_EQ(r.kommunkod, "0180");
  EXPECT_EQ(r.content_hash, "d55faa6cd66ec71e992a9a3082d1810db57af2e8c47c952e6f80d00d35c041db");
  EXPECT_EQ(r.content_hash, importer::HashFields(BuildingTexts("0180", kSquareWithHoleWKT)));
  EXPECT_EQ(sync::ContentHash(r), r.content_hash);
}

TEST(BuildingRecord, MunicipalityCountsSourceFileDoesNot) {
  const auto b = SampleBuilding();
  EXPECT_NE(NewBuildingRecord(b, "f", "0180").content_hash,
            NewBuildingRecord(b, "f", "0181").content_hash);
  EXPECT_EQ(NewBuildingRecord(b, "f", "0180").content_hash,
            NewBuildingRecord(b, "g", "0180").content_hash);

  gpkg::Building none = b;
  // Without an outline the WKT is empty but still hashed as the last text, so the number of texts
  // does not change.
  none.geometry.clear();
  const BuildingRecord r = NewBuildingRecord(none, "f", "0180");
  EXPECT_EQ(r.geom_wkt, "");
  EXPECT_EQ(r.content_hash, importer::HashFields(BuildingTexts("0180", "")));

  // A coordinate that is no finite number has no WKT: the building is stored without it.
  gpkg::Building bad = b;
  // One bad vertex in a hole drops the whole outline, not just that hole, and the hash then equals
  // that of the building with no geometry.
  bad.geometry[0].holes[0][1].y = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(NewBuildingRecord(bad, "f", "0180").geom_wkt, "");
  EXPECT_EQ(NewBuildingRecord(bad, "f", "0180").content_hash, r.content_hash);
}

TEST(PropertyRecord, EmptyPropertyHashesFifteenTexts) {
  gpkg::Property p;
  p.objekt_identitet = "p-1";
  const PropertyRecord r = NewPropertyRecord(p, "fastighet_kn0180.gpkg");
  EXPECT_EQ(r.content_hash, "663b3bed43546bdecd4c2e858668acc8c11943d3e19f56579391547218a6001c");
  // Two unset fields do not hash as empty texts: the time gives the zero time in fourth place, and
  // the false flag gives N in thirteenth.
  EXPECT_EQ(r.content_hash, importer::HashFields({"p-1", "", "", "0001-01-01T00:00:00Z", "", "", "",
                                                  "", "", "", "", "", "N", "", ""}));
  EXPECT_EQ(r.geom_wkt, "");
}

// All fifteen texts differ from one another, so swapping any two fields in the builder changes the
// hash. The time loses its half second but keeps its -02:30 offset, and the negative area number
// is written as it is.
TEST(PropertyRecord, FieldsInOrder) {
  gpkg::Property p;
  p.objekt_identitet = "p-2";
  p.registerenhetsreferens = "ref";
  p.objekttyp = "Fastighet";
  p.senast_andrad = Ts("2019-05-06T07:08:09.5-02:30");
  p.lanskod = "01";
  p.kommunkod = "0180";
  p.kommunnamn = "Stockholm";
  p.trakt = "Norrmalm";
  p.block = "1";
  p.enhet = 12;
  p.omradesnummer = -1;
  p.samfallighetslittera = "ga:1";
  p.osakert_lage = true;
  p.etikett = "Norrmalm 1:12";
  p.geometry = SquareWithHole();
  const PropertyRecord r = NewPropertyRecord(p, "x");
  EXPECT_EQ(r.content_hash,
            importer::HashFields({"p-2", "ref", "Fastighet", "2019-05-06T07:08:09-02:30", "01",
                                  "0180", "Stockholm", "Norrmalm", "1", "12", "-1", "ga:1", "J",
                                  "Norrmalm 1:12", kSquareWithHoleWKT}));
  EXPECT_EQ(r.samfallighetslittera, "ga:1");
  EXPECT_EQ(r.source_file, "x");
}

gpkg::PlaceName SamplePlace() {
  gpkg::PlaceName n;
  n.geometry = {319876.5, 6432100.25};
  n.has_geometry = true;
  n.srs_id = 3006;
  n.ortnamn = "Ale";
  n.kvartsruta = "7a";
  n.nkoordinat = 6432100;
  n.lanskod = "14";
  n.kommunkod = "1440";
  n.detaljtyp = "ORT";
  n.sprak = "sv";
  // The number is a floating-point value, yet a whole one must appear without decimals, as 4711,
  // both in the key and in the hash.
  n.lopnummer = 4711.0;
  return n;
}

TEST(PlaceNameRecord, KnownAnswerHashAndKeys) {
  // This builder takes the file name first, unlike the address, building and property builders,
  // which take the row first.
  const PlaceNameRecord r = NewPlaceNameRecord("ortnamn.gpkg", SamplePlace());
  EXPECT_EQ(r.natural_key, "4711");
  EXPECT_EQ(r.content_hash, "c016610ec7e8c9f9c99100d49a90f8d8d58af9371b76221f5cd5ffe9727111af");
  EXPECT_EQ(r.content_hash,
            importer::HashFields({"4711", "Ale", "7a", "6432100", "", "14", "1440", "ORT", "sv", "",
                                  "", "319876.500000", "6432100.250000"}));
  EXPECT_TRUE(r.has_geom);

  // Without a number the key falls back to name, underscore and municipality code. An empty code
  // leaves the underscore at the end, as in Ale_.
  gpkg::PlaceName unnumbered = SamplePlace();
  unnumbered.lopnummer.reset();
  EXPECT_EQ(NewPlaceNameRecord("f", unnumbered).natural_key, "Ale_1440");
  unnumbered.kommunkod.clear();
  EXPECT_EQ(NewPlaceNameRecord("f", unnumbered).natural_key, "Ale_");

  // A fraction stays in the key, and a whole number of fifteen digits is written out in full,
  // without an exponent. Either form changing would give stored places new keys.
  gpkg::PlaceName fraction = SamplePlace();
  fraction.lopnummer = 12.5;
  EXPECT_EQ(NewPlaceNameRecord("f", fraction).natural_key, "12.5");
  fraction.lopnummer = 123456789012345.0;
  EXPECT_EQ(NewPlaceNameRecord("f", fraction).natural_key, "123456789012345");

  gpkg::PlaceName no_point = SamplePlace();
  no_point.has_geometry = false;
  no_point.geometry = {};
  const PlaceNameRecord np = NewPlaceNameRecord("f", no_point);
  EXPECT_FALSE(np.has_geom);
  EXPECT_EQ(np.content_hash, importer::HashFields({"4711", "Ale", "7a", "6432100", "", "14", "1440",
                                                   "ORT", "sv", "", "", "0.000000", "0.000000"}));
}

// The fields the three administrative-unit layers share.
template <typename Unit>
Unit Sample() {
  // The codes that differ between the layers are left for each test to set. Land area and total
  // area enter the hash; water area does not.
  Unit u;
  u.objekt_identitet = "id-1";
  u.objektversion = 3;
  u.beslutat_namn = "Ale kommun";
  u.namn_kortform = "Ale";
  u.landareal = 100;
  u.vattenareal = 7;
  u.totalareal = 107;
  // One polygon with a closed triangle as its exterior and an empty list of holes; kUnitWkt is its
  // expected text.
  u.geometry = {{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {}}};
  return u;
}

const std::string kUnitWkt =
    "MULTIPOLYGON(((0.000000 0.000000,1.000000 0.000000,1.000000 "
    "1.000000,0.000000 0.000000)))";

TEST(AdminRecords, HashTakesTheLayersCodesInItsOrder) {
  auto m = Sample<gpkg::Municipality>();
  m.lanskod = "14";
  m.kommunkod = "1440";
  // Set to show that it is left out: the expected texts below hold no SE for a municipality,
  // whereas the country layer does hash this code.
  m.landskod = "SE";
  const auto k = NewKommunRecord("2025", "f.gpkg", m);
  // The municipality code comes before the county code here, the reverse of the order in the
  // property hash.
  EXPECT_EQ(k.content_hash, importer::HashFields({"id-1", "3", "1440", "14", "Ale kommun", "Ale",
                                                  "100", "107", kUnitWkt}));
  EXPECT_EQ(k.dataset_version, "2025");
  EXPECT_EQ(k.source_file, "f.gpkg");
  EXPECT_EQ(k.geom_wkt, kUnitWkt);

  auto l = Sample<gpkg::County>();
  l.lanskod = "14";
  l.lansbokstav = "O";
  EXPECT_EQ(
      NewLanRecord("2025", "f.gpkg", l).content_hash,
      importer::HashFields({"id-1", "3", "14", "O", "Ale kommun", "Ale", "100", "107", kUnitWkt}));

  auto r = Sample<gpkg::Country>();
  r.landskod = "SE";
  r.nationell_identifieringskod = "752";
  // The missing outline and version leave empty texts in last and second place, so the list keeps
  // its nine entries.
  r.geometry.clear();
  r.objektversion.reset();
  EXPECT_EQ(NewRikeRecord("2025", "f.gpkg", r).content_hash,
            importer::HashFields({"id-1", "", "SE", "752", "Ale kommun", "Ale", "100", "107", ""}));
}

// Changes six fields, the dataset version and the file name at once, so a single equality covers
// them all. An edit confined to these leaves a municipality's content hash as it was.
TEST(AdminRecords, FieldsOutsideTheHashDoNotChangeIt) {
  auto a = Sample<gpkg::Municipality>();
  gpkg::Municipality b = a;
  b.vattenareal = 999;
  b.objekttyp = "other";
  b.gransstatus = "x";
  b.hogsta_forvaltningsniva = "y";
  b.landskod = "NO";
  b.version_giltig_fran.seconds = 1700000000;
  EXPECT_EQ(NewKommunRecord("v", "a", a).content_hash, NewKommunRecord("w", "b", b).content_hash);
  // The counter-check: a field inside the hash must change it, which shows that the equality above
  // does not hold merely because the hash ignores its input.
  b.kommunkod = "0180";
  EXPECT_NE(NewKommunRecord("v", "a", a).content_hash, NewKommunRecord("v", "a", b).content_hash);
}

}  // namespace
}  // namespace dv::lantmateriet::importers
