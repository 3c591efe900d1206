/*
 * Checks which fields of a municipality, county or country go into ContentHash, and in what order,
 * by rebuilding each expected hash with HashFields. All three records start from the same Unit()
 * values and add their own codes between the version and the names.
 */
#include "importer/lantmateriet/admin_records.h"

#include <gtest/gtest.h>

#include "importer/hash.h"

namespace dv::importer::lantmateriet {
namespace {

gpkg::AdminUnit Unit() {
  gpkg::AdminUnit u;
  u.ObjektIdentitet = "id-1";
  u.ObjektVersion = 3;
  u.BeslutatNamn = "Ale kommun";
  u.NamnKortform = "Ale";
  u.Landareal = 100;
  u.Vattenareal = 7;
  u.Totalareal = 107;
  // The ring closes on its first point; the empty second ring leaves no trace in kWkt.
  u.Geometry = {{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {}}};
  return u;
}

const std::string kWkt =
    "MULTIPOLYGON(((0.000000 0.000000,1.000000 0.000000,1.000000 "
    "1.000000,0.000000 0.000000)))";

TEST(AdminRecords, HashTakesTheLayersCodesInItsOrder) {
  gpkg::Municipality m;
  // Assigning through the base class fills the shared fields only, so the layer's codes are set
  // afterwards.
  static_cast<gpkg::AdminUnit&>(m) = Unit();
  m.Lanskod = "14";
  m.Kommunkod = "1440";
  m.Landskod = "SE";
  const auto k = NewKommunRecord("2025", "f.gpkg", m);
  EXPECT_EQ(k.ContentHash,
            HashFields({"id-1", "3", "1440", "14", "Ale kommun", "Ale", "100", "107", kWkt}));
  EXPECT_EQ(k.DatasetVersion, "2025");
  EXPECT_EQ(k.SourceFile, "f.gpkg");
  EXPECT_EQ(k.GeomWKT, kWkt);

  gpkg::County l;
  static_cast<gpkg::AdminUnit&>(l) = Unit();
  l.Lanskod = "14";
  l.Lansbokstav = "O";
  EXPECT_EQ(NewLanRecord("2025", "f.gpkg", l).ContentHash,
            HashFields({"id-1", "3", "14", "O", "Ale kommun", "Ale", "100", "107", kWkt}));

  gpkg::Country r;
  static_cast<gpkg::AdminUnit&>(r) = Unit();
  r.Landskod = "SE";
  r.NationellIdentifieringskod = "752";
  r.Geometry.clear();
  // A missing version and an empty geometry each hash as an empty field, which keeps the list at
  // nine entries.
  r.ObjektVersion.reset();
  EXPECT_EQ(NewRikeRecord("2025", "f.gpkg", r).ContentHash,
            HashFields({"id-1", "", "SE", "752", "Ale kommun", "Ale", "100", "107", ""}));
}

TEST(AdminRecords, FieldsOutsideTheHashDoNotChangeIt) {
  gpkg::Municipality a;
  static_cast<gpkg::AdminUnit&>(a) = Unit();
  gpkg::Municipality b = a;
  // Totalareal stays 107, since it is hashed and Vattenareal is not.
  b.Vattenareal = 999;
  b.Objekttyp = "other";
  b.Gransstatus = "x";
  b.HogstaForvaltningsniva = "y";
  b.Landskod = "NO";
  b.VersionGiltigFran.seconds = 1700000000;
  EXPECT_EQ(NewKommunRecord("v", "a", a).ContentHash, NewKommunRecord("w", "b", b).ContentHash);
  // Version and file are now equal on both sides, so the code alone makes the hashes differ.
  b.Kommunkod = "0180";
  EXPECT_NE(NewKommunRecord("v", "a", a).ContentHash, NewKommunRecord("v", "a", b).ContentHash);
}

}  // namespace
}  // namespace dv::importer::lantmateriet
