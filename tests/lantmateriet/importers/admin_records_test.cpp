/*
 * Pins down which fields of an administrative unit go into its content hash, and in what order, by
 * comparing records built from reader structs with hashes computed from literal field lists. The
 * lists share a frame of identity, version, the layer's own codes, names, areas and outline; a
 * second test changes fields outside that list and expects the same hash.
 */
#include "lantmateriet/importers/admin_records.h"

#include <gtest/gtest.h>

#include "importer/hash.h"

namespace dv::lantmateriet::importers {
namespace {

gpkg::AdminUnit Unit() {
  gpkg::AdminUnit u;
  u.objekt_identitet = "id-1";
  u.objekt_version = 3;
  u.beslutat_namn = "Ale kommun";
  u.namn_kortform = "Ale";
  u.landareal = 100;
  u.vattenareal = 7;
  u.totalareal = 107;
  // One polygon with a closed outer ring and no holes; kWkt is this outline as text with six
  // decimals.
  u.geometry = {{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {}}};
  return u;
}

const std::string kWkt =
    "MULTIPOLYGON(((0.000000 0.000000,1.000000 0.000000,1.000000 "
    "1.000000,0.000000 0.000000)))";

TEST(AdminRecords, HashTakesTheLayersCodesInItsOrder) {
  gpkg::Municipality m;
  // Assigning through the base reference fills only the shared part; the layer's codes are set
  // afterwards.
  static_cast<gpkg::AdminUnit&>(m) = Unit();
  m.lanskod = "14";
  m.kommunkod = "1440";
  m.landskod = "SE";
  const auto k = NewKommunRecord("2025", "f.gpkg", m);
  EXPECT_EQ(k.content_hash,
            importer::HashFields({"id-1", "3", "1440", "14", "Ale kommun", "Ale", "100", "107", kWkt}));
  EXPECT_EQ(k.dataset_version, "2025");
  EXPECT_EQ(k.source_file, "f.gpkg");
  EXPECT_EQ(k.geom_wkt, kWkt);

  gpkg::County l;
  static_cast<gpkg::AdminUnit&>(l) = Unit();
  l.lanskod = "14";
  l.lansbokstav = "O";
  EXPECT_EQ(NewLanRecord("2025", "f.gpkg", l).content_hash,
            importer::HashFields({"id-1", "3", "14", "O", "Ale kommun", "Ale", "100", "107", kWkt}));

  gpkg::Country r;
  static_cast<gpkg::AdminUnit&>(r) = Unit();
  r.landskod = "SE";
  r.nationell_identifieringskod = "752";
  // A cleared outline and a missing version each hash as an empty text, so later fields keep their
  // positions.
  r.geometry.clear();
  r.objekt_version.reset();
  EXPECT_EQ(NewRikeRecord("2025", "f.gpkg", r).content_hash,
            importer::HashFields({"id-1", "", "SE", "752", "Ale kommun", "Ale", "100", "107", ""}));
}

TEST(AdminRecords, FieldsOutsideTheHashDoNotChangeIt) {
  gpkg::Municipality a;
  static_cast<gpkg::AdminUnit&>(a) = Unit();
  gpkg::Municipality b = a;
  b.vattenareal = 999;
  b.objekttyp = "other";
  b.gransstatus = "x";
  b.hogsta_forvaltningsniva = "y";
  b.landskod = "NO";
  b.version_giltig_fran.seconds = 1700000000;
  EXPECT_EQ(NewKommunRecord("v", "a", a).content_hash, NewKommunRecord("w", "b", b).content_hash);
  // Contrast case: a code inside the hash must change it.
  b.kommunkod = "0180";
  EXPECT_NE(NewKommunRecord("v", "a", a).content_hash, NewKommunRecord("v", "a", b).content_hash);
}

}  // namespace
}  // namespace dv::lantmateriet::importers
