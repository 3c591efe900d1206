/*
 * Checks how rows read from a GeoPackage become stored records, and above all that the content
 * hash of each record stays the same. The sample builders fill a row, the New...Record functions
 * turn it into a record, and the resulting hash is compared with a fixed digest, with HashFields
 * over the expected texts spelled out in order, or with both. Variant tests change a copy of a
 * sample and state whether the hash has to move. The samples and the expected text lists describe
 * the same data, so they have to be edited together.
 */
#include "importer/lantmateriet/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "importer/hash.h"

namespace dv::importer::lantmateriet {
namespace {

// Throws on a time that does not parse, so a typo in a test literal is reported with its text
// instead of an empty result being dereferenced.
Timestamp Ts(const char* s) {
  auto t = common::ParseRfc3339(s);
  if (!t) throw std::runtime_error(std::string("bad time in test: ") + s);
  return *t;
}

// Some fields are left unset on purpose: they appear as empty texts in AddressTexts, which proves
// that an absent value still takes its place in the hash.
gpkg::Address SampleAddress() {
  gpkg::Address a;
  a.FID = 99;
  // More decimals than the hash keeps: it sees 6543210.123457 and 674321.000000, while the record
  // stores the doubles unrounded.
  a.Geometry = {6543210.1234567, 674321.0000004};
  a.SrsID = 3006;
  a.HasGeometry = true;
  a.ObjektIdentitet = "a1b2c3d4-0000-4000-8000-000000000001";
  // The fraction is cut, not rounded, in the hashed text: 07.89 seconds become 07. The record
  // itself keeps the fraction.
  a.VersionGiltigFran = Ts("2021-03-04T05:06:07.89+01:00");
  a.Adressplatsnummer = "12";
  a.StatusForBelagenhetsadress = "Gällande";
  a.Bokstavstillagg = "B";
  a.Lagestillagg = "UH";
  a.Lagestillaggsnummer = 1101;
  a.Adressplatstyp = "Gatuadressplats";
  a.Insamlingslage = "Infart";
  a.AvvikerFranStandarden = true;
  a.Postnummer = 11122;
  a.Postort = "STOCKHOLM";
  a.Distriktskod = "2010";
  a.Distriktsnamn = "Adolf Fredrik";
  a.Lanskod = "01";
  a.Kommunkod = "0180";
  a.Kommunnamn = "Stockholm";
  a.AdressomradeFaststalltNamn = "Drottninggatan";
  a.Adressomradestyp = "Gata";
  a.RegisterenhetsreferensObjektIdentitet = "909a6a80-d5ab-90ec-e040-ed8f66444c3f";
  return a;
}

// The texts an address hashes, in order; the last two are the coordinates.
std::vector<std::string> AddressTexts(const std::string& x, const std::string& y) {
  // Positions matter: the tests below overwrite index 1 (the time), 9 (the flag) and 11 (the
  // postal code), so a text inserted earlier in the list would shift them. FID and SrsID have no
  // entry because they do not take part in the hash.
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
  EXPECT_EQ(r.ContentHash, "6ffb2cc932fbd147bf346e21edf1cd7778e985d2595d92d4e64d9ad334dc420f");
  // The same hash by a second route. If only the literal above fails, HashFields itself has
  // changed; if both fail, a field's text or the order has.
  EXPECT_EQ(r.ContentHash, HashFields(AddressTexts("6543210.123457", "674321.000000")));
  EXPECT_EQ(r.SourceFile, "belagenhetsadress_kn0180.gpkg");
  EXPECT_TRUE(r.HasGeom);
  EXPECT_EQ(r.GeomX, 6543210.1234567);
  EXPECT_EQ(r.GeomY, 674321.0000004);
  EXPECT_EQ(r.ObjektIdentitet, "a1b2c3d4-0000-4000-8000-000000000001");
  EXPECT_EQ(common::FormatRfc3339(r.VersionGiltigFran, true), "2021-03-04T05:06:07.89+01:00");
  EXPECT_EQ(r.Postnummer, 11122);
  // Recomputing works from the record's own fields, so rounding and formatting have to give the
  // same texts from the stored values as they did from the source row.
  EXPECT_EQ(r.ComputeContentHash(), r.ContentHash);
}

// A row without a usable point is stored without geometry but hashes like the point (0, 0),
// so hashes stored before stay valid.
TEST(AddressRecord, MissingOrNonFinitePointHashesZerosAndHasNoGeometry) {
  // Asserted before use, because the checks below compare with this literal and would mean nothing
  // if it were not the hash of two zero coordinates.
  const std::string zeros = "2f588dd61acb83fc44bd1b589de2da7662373e317bccabd729b2fd4f1d801a6c";
  ASSERT_EQ(zeros, HashFields(AddressTexts("0.000000", "0.000000")));

  gpkg::Address missing = SampleAddress();
  missing.HasGeometry = false;
  missing.Geometry = {};
  missing.SrsID = 0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // HasGeometry stays true here, so it is the values that disqualify the point. One bad coordinate
  // is enough, in either place, and the finite 1 beside it is dropped too: both stored coordinates
  // become 0.
  for (gpkg::Point p : {gpkg::Point{nan, 1}, gpkg::Point{1, inf}, gpkg::Point{-inf, nan}}) {
    gpkg::Address bad = SampleAddress();
    bad.Geometry = p;
    const AddressRecord r = NewAddressRecord(bad, "f");
    EXPECT_FALSE(r.HasGeom);
    EXPECT_EQ(r.GeomX, 0);
    EXPECT_EQ(r.GeomY, 0);
    EXPECT_EQ(r.ContentHash, zeros);
  }
  const AddressRecord r = NewAddressRecord(missing, "f");
  EXPECT_FALSE(r.HasGeom);
  EXPECT_EQ(r.ContentHash, zeros);

  // A real point at (0, 0) is a location: same hash, but stored.
  gpkg::Address origin = missing;
  // Only the flag differs from the missing point, as its geometry is already (0, 0). A comparison
  // of hashes alone therefore cannot tell these two rows apart; HasGeom can.
  origin.HasGeometry = true;
  const AddressRecord o = NewAddressRecord(origin, "f");
  EXPECT_TRUE(o.HasGeom);
  EXPECT_EQ(o.ContentHash, zeros);
}

TEST(AddressRecord, TextFormsThatMustStayApart) {
  gpkg::Address base = SampleAddress();
  // Starts from a fresh copy of the base on each call, so changes do not add up and a differing
  // hash comes from the one field changed.
  auto hash_with = [&](auto change) {
    gpkg::Address a = base;
    change(a);
    return NewAddressRecord(a, "x").ContentHash;
  };
  const std::string original = NewAddressRecord(base, "x").ContentHash;
  // The source file name stays out of the hash, so an unchanged row delivered in another file
  // still counts as the same content.
  EXPECT_EQ(original, NewAddressRecord(base, "other-file.gpkg").ContentHash);
  // 0 is not absent; false is "N", never "".
  EXPECT_NE(hash_with([](auto& a) { a.Postnummer = 0; }),
            hash_with([](auto& a) { a.Postnummer.reset(); }));
  EXPECT_EQ(hash_with([](auto& a) { a.Postnummer = 0; }), HashFields([] {
              auto t = AddressTexts("6543210.123457", "674321.000000");
              t[11] = "0";
              return t;
            }()));
  EXPECT_EQ(hash_with([](auto& a) { a.AvvikerFranStandarden = false; }), HashFields([] {
              auto t = AddressTexts("6543210.123457", "674321.000000");
              t[9] = "N";
              return t;
            }()));
  // The offset of the file shows: +00:00 as "Z", another offset as written.
  EXPECT_EQ(hash_with([](auto& a) { a.VersionGiltigFran = Ts("2021-03-04T04:06:07+00:00"); }),
            HashFields([] {
              auto t = AddressTexts("6543210.123457", "674321.000000");
              t[1] = "2021-03-04T04:06:07Z";
              return t;
            }()));
  // 05:06:07+01:00 and 04:06:07Z name the same second, yet the hashes differ: the time is hashed
  // as written with its offset, not converted to UTC first.
  EXPECT_NE(hash_with([](auto& a) { a.VersionGiltigFran = Ts("2021-03-04T04:06:07Z"); }), original);
  // The zero time is written like any other time.
  EXPECT_EQ(hash_with([](auto& a) { a.VersionGiltigFran = Timestamp{}; }), HashFields([] {
              auto t = AddressTexts("6543210.123457", "674321.000000");
              t[1] = "0001-01-01T00:00:00Z";
              return t;
            }()));
}

// The exact text matters because it is hashed: six decimals, no space after commas, the outer ring
// before the hole, and MULTIPOLYGON even for a single polygon.
const char* kSquareWithHoleWKT =
    "MULTIPOLYGON(((0.000000 0.000000,10.000000 0.000000,10.000000 10.000000,0.000000 "
    "10.000000,0.000000 0.000000),(2.000000 2.000000,3.000000 2.000000,3.000000 "
    "3.000000,2.000000 3.000000,2.000000 2.000000)))";

gpkg::MultiPolygon SquareWithHole() {
  gpkg::Polygon p;
  p.Exterior = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  p.Holes = {{{2, 2}, {3, 2}, {3, 3}, {2, 3}, {2, 2}}};
  return {p};
}

gpkg::Building SampleBuilding() {
  gpkg::Building b;
  b.FID = 1;
  b.Geometry = SquareWithHole();
  b.SrsID = 3006;
  b.ObjektIdentitet = "b-1";
  b.VersionGiltigFran = Ts("2020-01-02T03:04:05Z");
  // A floating-point value is hashed with six decimals, here as "0.500000".
  b.LagesosakerhetPlan = 0.5;
  b.UrsprungligOrganisation = "Lantmäteriet";
  b.Objektversion = 3;
  // Zero is a real value and hashes as "0", unlike an unset number, which hashes as an empty text.
  b.Objekttypnr = 0;
  b.Objekttyp = "Bostad";
  b.Insamlingslage = "Fasad";
  b.Huvudbyggnad = "Ja";
  b.Andamal1 = "Bostad; Småhus friliggande";
  return b;
}

TEST(BuildingRecord, KnownAnswerHash) {
  // The municipality code comes in as an argument, not from the row. It is hashed as the second
  // last text, just before the WKT.
  const BuildingRecord r = NewBuildingRecord(SampleBuilding(), "byggnad_kn0180.gpkg", "0180");
  EXPECT_EQ(r.GeomWKT, kSquareWithHoleWKT);
  EXPECT_EQ(r.Kommunkod, "0180");
  EXPECT_EQ(r.ContentHash, "d55faa6cd66ec71e992a9a3082d1810db57af2e8c47c952e6f80d00d35c041db");
  EXPECT_EQ(r.ContentHash, HashFields({"b-1",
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
                                       "0180",
                                       kSquareWithHoleWKT}));
  EXPECT_EQ(r.ComputeContentHash(), r.ContentHash);
}

TEST(BuildingRecord, MunicipalityCountsSourceFileDoesNot) {
  const auto b = SampleBuilding();
  EXPECT_NE(NewBuildingRecord(b, "f", "0180").ContentHash,
            NewBuildingRecord(b, "f", "0181").ContentHash);
  EXPECT_EQ(NewBuildingRecord(b, "f", "0180").ContentHash,
            NewBuildingRecord(b, "g", "0180").ContentHash);

  gpkg::Building none = b;
  // Without polygons the WKT is empty, but its place in the hash remains: the list below still has
  // 21 texts, the last one "".
  none.Geometry.clear();
  const BuildingRecord r = NewBuildingRecord(none, "f", "0180");
  EXPECT_EQ(r.GeomWKT, "");
  EXPECT_EQ(r.ContentHash, HashFields({"b-1",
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
                                       "0180",
                                       ""}));

  // A coordinate that is no finite number has no WKT: the building is stored without it.
  gpkg::Building bad = b;
  // One bad coordinate in a hole discards the whole geometry, the sound outer ring included, so
  // the hash equals that of a building with no polygons.
  bad.Geometry[0].Holes[0][1].Y = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(NewBuildingRecord(bad, "f", "0180").GeomWKT, "");
  EXPECT_EQ(NewBuildingRecord(bad, "f", "0180").ContentHash, r.ContentHash);
}

// Shows what unset fields turn into: the time becomes year 1 and the flag "N", while the numbers,
// strings and geometry become empty texts.
TEST(PropertyRecord, EmptyPropertyHashesFifteenTexts) {
  gpkg::Property p;
  p.ObjektIdentitet = "p-1";
  const PropertyRecord r = NewPropertyRecord(p, "fastighet_kn0180.gpkg");
  EXPECT_EQ(r.ContentHash, "663b3bed43546bdecd4c2e858668acc8c11943d3e19f56579391547218a6001c");
  EXPECT_EQ(r.ContentHash, HashFields({"p-1", "", "", "0001-01-01T00:00:00Z", "", "", "", "", "",
                                       "", "", "", "N", "", ""}));
  EXPECT_EQ(r.GeomWKT, "");
}

TEST(PropertyRecord, FieldsInOrder) {
  gpkg::Property p;
  p.ObjektIdentitet = "p-2";
  p.Registerenhetsreferens = "ref";
  p.Objekttyp = "Fastighet";
  p.SenastAndrad = Ts("2019-05-06T07:08:09.5-02:30");
  p.Lanskod = "01";
  p.Kommunkod = "0180";
  p.Kommunnamn = "Stockholm";
  p.Trakt = "Norrmalm";
  p.Block = "1";
  p.Enhet = 12;
  p.Omradesnummer = -1;
  p.Samfallighetslittera = "ga:1";
  p.OsakertLage = true;
  p.Etikett = "Norrmalm 1:12";
  p.Geometry = SquareWithHole();
  const PropertyRecord r = NewPropertyRecord(p, "x");
  // All fifteen texts differ from one another, so swapping any two fields would change the hash
  // and fail here.
  EXPECT_EQ(r.ContentHash, HashFields({"p-2", "ref", "Fastighet", "2019-05-06T07:08:09-02:30", "01",
                                       "0180", "Stockholm", "Norrmalm", "1", "12", "-1", "ga:1",
                                       "J", "Norrmalm 1:12", kSquareWithHoleWKT}));
  EXPECT_EQ(r.Samfallighetslittera, "ga:1");
  EXPECT_EQ(r.SourceFile, "x");
}

gpkg::PlaceName SamplePlace() {
  gpkg::PlaceName n;
  n.Geometry = {319876.5, 6432100.25};
  n.HasGeometry = true;
  n.SrsID = 3006;
  n.Ortnamn = "Ale";
  n.Kvartsruta = "7a";
  n.Nkoordinat = 6432100;
  n.Lanskod = "14";
  n.Kommunkod = "1440";
  n.Detaljtyp = "ORT";
  n.Sprak = "sv";
  // The number is a double in the source row, but a whole value has to appear without decimals in
  // the key: 4711.0 gives "4711".
  n.Lopnummer = 4711.0;
  return n;
}

TEST(PlaceNameRecord, KnownAnswerHashAndKeys) {
  // The source file is the first argument here, whereas the other record functions take the row
  // first.
  const PlaceNameRecord r = NewPlaceNameRecord("ortnamn.gpkg", SamplePlace());
  EXPECT_EQ(r.NaturalKey, "4711");
  EXPECT_EQ(r.ContentHash, "c016610ec7e8c9f9c99100d49a90f8d8d58af9371b76221f5cd5ffe9727111af");
  EXPECT_EQ(r.ContentHash, HashFields({"4711", "Ale", "7a", "6432100", "", "14", "1440", "ORT",
                                       "sv", "", "", "319876.500000", "6432100.250000"}));
  EXPECT_TRUE(r.HasGeom);

  gpkg::PlaceName unnumbered = SamplePlace();
  // Without a number the key is the name and the municipality code joined by "_". Two unnumbered
  // places that share both would get the same key.
  unnumbered.Lopnummer.reset();
  EXPECT_EQ(NewPlaceNameRecord("f", unnumbered).NaturalKey, "Ale_1440");
  // The separator stays even when the code is empty, giving "Ale_".
  unnumbered.Kommunkod.clear();
  EXPECT_EQ(NewPlaceNameRecord("f", unnumbered).NaturalKey, "Ale_");

  gpkg::PlaceName fraction = SamplePlace();
  fraction.Lopnummer = 12.5;
  EXPECT_EQ(NewPlaceNameRecord("f", fraction).NaturalKey, "12.5");
  // Fifteen digits have to come out in full; an exponent form or a rounded number would change the
  // key.
  fraction.Lopnummer = 123456789012345.0;
  EXPECT_EQ(NewPlaceNameRecord("f", fraction).NaturalKey, "123456789012345");

  gpkg::PlaceName no_point = SamplePlace();
  no_point.HasGeometry = false;
  no_point.Geometry = {};
  const PlaceNameRecord np = NewPlaceNameRecord("f", no_point);
  EXPECT_FALSE(np.HasGeom);
  // As with addresses, a missing point hashes as two zero coordinates, so the list keeps its
  // thirteen texts.
  EXPECT_EQ(np.ContentHash, HashFields({"4711", "Ale", "7a", "6432100", "", "14", "1440", "ORT",
                                        "sv", "", "", "0.000000", "0.000000"}));
}

}  // namespace
}  // namespace dv::importer::lantmateriet
