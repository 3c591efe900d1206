// The housing-cooperative registry against PostGIS: the seed file's upsert and geometry, the
// enrichment from the two company registers, the property link and the counts, including
// soft-deleted source rows, re-imports over enriched rows and files that must change nothing.
#include <gtest/gtest.h>

#include <string>

#include "database/pool.h"
#include "importer/brf/importer.h"
#include "support/brf_seed.h"
#include "support/capture.h"
#include "support/pg.h"
#include "support/temp_dir.h"

namespace dv::importer::brf {
namespace {

using testsupport::BrfCooperative;
using testsupport::BrfSeedFile;
using testsupport::BrfSeedRow;

// gtest builds this fixture anew for each test, and the tests count on a registry that starts
// empty. Source register rows are written with plain SQL, while cooperatives go through a real
// seed file so that parsing, copying and upserting are all exercised.
class BrfRegistry : public ::testing::Test {
 protected:
  BrfRegistry() : pool_(database::Pool::Open(db_.Url(), {.max_open = 2, .max_idle = 2}).value()) {}
  // The body of a destructor runs before the members are destroyed, so the pool lets go of its
  // connections while the database is still there. A destructor has no good way to report a failed
  // close, hence the discarded result.
  ~BrfRegistry() override { (void)pool_.Close(); }

  // Writes the rows as a seed file and imports it, returning the number of records kept. It makes
  // its own importer because verbosity is fixed when one is built.
  Result<std::int64_t> Import(const std::vector<BrfSeedRow>& rows, bool verbose = false) {
    const auto path = dir_.Write("seed.csv", BrfSeedFile(rows));
    Importer imp(pool_, verbose);
    return imp.ImportCsv(ctx_, path.string());
  }
  std::string Value(const std::string& sql) const { return db_.Value(sql); }
  // Reads one expression from one cooperative. The registry is keyed by twelve digits, the file's
  // ten with 16 in front: 7696000001 is stored as 167696000001. The expression goes into the SQL
  // as written, so it can combine several columns.
  std::string Field(const std::string& org12, const std::string& expr) const {
    return db_.Value("SELECT " + expr + " FROM dorvelanth.brf_registry WHERE org_nr = '" + org12 +
                     "'");
  }

  // The order of these members matters, since they are built from top to bottom: the pool needs
  // the database's address, and the importer needs the pool.
  testsupport::PgDatabase db_;
  testsupport::TempDir dir_;
  database::Pool pool_;
  Context ctx_;
  Importer importer_{pool_, false};
};

TEST_F(BrfRegistry, ImportStoresTheSeedColumnsAndAPointInSweref) {
  // The comma and the quotes in the name make the seed file rely on CSV quoting, and the name must
  // come back unchanged. The indexes below are column numbers of the seed file.
  BrfSeedRow full = BrfCooperative("7696000001", "Brf Eken, \"Gamla\"", "59.3293", "18.0686");
  full[2] = "2001-02-03";
  full[3] = "0101-1231";
  full[5] = "1";
  // The municipality code is built from two columns, each padded to two digits: county 1 and
  // municipality 14 give 0114. The county code itself is stored as written, 1.
  full[6] = "14";
  full[7] = "Stockholms l\xC3\xA4n";
  full[13] = "Fibra";
  full[16] = "Ja";
  full[24] = "42";
  // "Not found" in the file means no value, so this column is stored as NULL.
  full[40] = "Not found";
  full[44] = "AXE";
  // The sparse counterpart: month 13 gives no date, an apartment count of 0 counts as unknown, and
  // with both codes missing the municipality code becomes 0000 and not NULL.
  BrfSeedRow bare = BrfCooperative("7696000002", "Brf Tallen");
  bare[0] = "Nej";
  bare[2] = "2001-13-01";
  bare[24] = "0";

  testsupport::StdoutCapture out;
  // The third number is written with a dash and so is not ten digits. Such a row is skipped and
  // counted, and the import still succeeds; the result counts only the two that were kept.
  auto n = Import({full, bare, BrfCooperative("769600-0003", "skipped")}, true);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(*n, 2);
  const std::string path = (dir_.Path() / "seed.csv").string();
  EXPECT_EQ(out.Str(), "[brf] Parsed 2 records (1 skipped) from " + path +
                           "\n[brf] Upserted 2 records (2 new, 0 updated)\n"
                           "[brf] Updated geometry for 1 records\n");

  // concat_ws leaves out NULL arguments, which would shift the rest of the text, so columns that
  // may be NULL are asked about with IS NULL.
  EXPECT_EQ(Field("167696000001",
                  "concat_ws('|', name, is_active, registration_date, fiscal_year, county_code, "
                  "municipality_code, county_name, broadband_provider, broadband_collective, "
                  "apartment_count, telestation_engangsniv IS NULL, telestation_typ, source)"),
            "Brf Eken, \"Gamla\"|t|2001-02-03|0101-1231|1|0114|Stockholms l\xC3\xA4n|Fibra|"
            "t|42|t|AXE|ods_import");
  EXPECT_EQ(Field("167696000002",
                  "concat_ws('|', is_active, registration_date IS NULL, county_code IS NULL, "
                  "municipality_code, apartment_count IS NULL, broadband_collective, "
                  "latitude IS NULL, geom IS NULL)"),
            "f|t|t|0000|t|f|t|t");
  // The point lies where the WGS 84 position says, in SWEREF 99 TM.
  EXPECT_EQ(Field("167696000001", "ST_SRID(geom)"), "3006");
  // Easting and northing in their places (not swapped), and back to the same position.
  EXPECT_EQ(Field("167696000001", "ST_X(geom) BETWEEN 600000 AND 700000 AND ST_Y(geom) BETWEEN "
                                  "6500000 AND 6700000"),
            "t");
  // After the transform back, Y is the latitude and X the longitude. Rounding to six decimals
  // absorbs the small error of converting there and back.
  EXPECT_EQ(Field("167696000001",
                  "round(ST_Y(ST_Transform(geom, 4326))::numeric, 6) || ' ' || "
                  "round(ST_X(ST_Transform(geom, 4326))::numeric, 6)"),
            "59.329300 18.068600");

  // Again, with one cooperative more: one new, two updated.
  testsupport::StdoutCapture again;
  n = Import({full, bare, BrfCooperative("7696000004", "Brf Linden")}, true);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  // Rows that already exist count as updated even when the file brings the same values again.
  EXPECT_NE(again.Str().find("[brf] Upserted 3 records (1 new, 2 updated)\n"), std::string::npos)
      << again.Str();
  EXPECT_EQ(Value("SELECT count(*) FROM dorvelanth.brf_registry"), "3");
}

// An import overwrites a stored value only when the file has one of its own, so enrichment
// survives a new seed. The position is the exception: when it is missing from the file it is
// cleared, and the point with it.
TEST_F(BrfRegistry, ReimportKeepsEnrichmentUnlessTheFileBringsAValueAndClearedPositionsLoseTheirPoint) {
  // The name is left empty so that the statistics office's one has a gap to fill.
  BrfSeedRow a = BrfCooperative("7696000001", "", "59.3293", "18.0686");
  ASSERT_TRUE(Import({a}).ok());
  db_.Exec(
      "INSERT INTO scb.foretag_api (pe_org_nr, foretagsnamn, juridisk_form_kod, sateskommun_kod, "
      "sateskommun_text, sateslan_kod, sateslan_text, content_hash) VALUES ('167696000001', "
      "'Brf Fr\xC3\xA5n SCB', '53', '0180', 'Stockholm', '01', 'Stockholms l\xC3\xA4n', 'h')");
  // This register holds the ten-digit number, while the one above holds twelve digits, so the two
  // enrichments have to match the registry in different ways.
  db_.Exec(
      "INSERT INTO bolagsverket.companies (org_nr, registreringsland, organisationsform, "
      "registreringsdatum, content_hash) VALUES ('7696000001', 'SE', 'BRF-ORGFO', "
      "'1999-05-06 00:00:00+00', 'h')");
  ASSERT_EQ(*importer_.EnrichFromScb(ctx_), 1);
  ASSERT_EQ(*importer_.EnrichFromBolagsverket(ctx_), 1);
  const std::string enriched =
      "concat_ws('|', name, county_code, county_name, municipality_name, registration_date)";
  // The seed's municipality code (0000 for none) is a value, so the statistics office's one
  // does not replace it.
  EXPECT_EQ(Field("167696000001", enriched),
            "Brf Fr\xC3\xA5n SCB|01|Stockholms l\xC3\xA4n|Stockholm|1999-05-06");
  EXPECT_EQ(Field("167696000001", "municipality_code"), "0000");

  // The same seed again (and without a position now): the enrichment stays, the point goes.
  a.erase(36);
  // With columns 36 and 37 gone the file has no latitude or longitude for this cooperative.
  a.erase(37);
  ASSERT_TRUE(Import({a}).ok());
  EXPECT_EQ(Field("167696000001", enriched),
            "Brf Fr\xC3\xA5n SCB|01|Stockholms l\xC3\xA4n|Stockholm|1999-05-06");
  EXPECT_EQ(Field("167696000001", "concat_ws('|', latitude IS NULL, geom IS NULL)"), "t|t");

  // Values the file brings win.
  a[4] = "Brf Eget Namn";
  // The municipality name is not among the values set here, so Stockholm stays from the enrichment
  // next to the new county.
  a[5] = "3";
  a[7] = "Uppsala l\xC3\xA4n";
  a[2] = "2005-01-02";
  ASSERT_TRUE(Import({a}).ok());
  EXPECT_EQ(Field("167696000001", enriched),
            "Brf Eget Namn|3|Uppsala l\xC3\xA4n|Stockholm|2005-01-02");
}

TEST_F(BrfRegistry, SoftDeletedRowsOfTheSourceRegistersAreNeverUsed) {
  ASSERT_TRUE(Import({BrfCooperative("7696000001", ""), BrfCooperative("7696000002", ""),
                      BrfCooperative("7696000003", "Brf Kvar"),
                      BrfCooperative("7696000004", "Brf Fyra")})
                  .ok());
  // Only the first row qualifies: the second is soft-deleted and the third has legal form 49
  // instead of 53. The fourth cooperative has no row at all, so both of its fields show the plain
  // seed.
  db_.Exec(
      "INSERT INTO scb.foretag_api (pe_org_nr, foretagsnamn, juridisk_form_kod, sateslan_text, "
      "content_hash, deleted_at) VALUES "
      "('167696000001', 'Aktiv', '53', 'L1', 'h', NULL), "
      "('167696000002', 'Borttagen', '53', 'L2', 'h', now()), "
      "('167696000003', 'Annan form', '49', 'L3', 'h', NULL)");
  auto scb = importer_.EnrichFromScb(ctx_);
  ASSERT_TRUE(scb.ok()) << scb.error().Message();
  EXPECT_EQ(*scb, 1);
  // In SQL, joining text with NULL gives NULL, and string_agg skips NULL. Without coalesce a
  // cooperative lacking a county would vanish from the list instead of showing a dash.
  EXPECT_EQ(Value("SELECT string_agg(org_nr || '=' || name || '/' || coalesce(county_name, '-'), "
                  "' ' ORDER BY org_nr) FROM dorvelanth.brf_registry"),
            "167696000001=Aktiv/L1 167696000002=/- 167696000003=Brf Kvar/- "
            "167696000004=Brf Fyra/-");

  // Company register: a soft-deleted company never lends its date; of several active ones the
  // one without a name-protection number stands for the number.
  db_.Exec(
      "INSERT INTO bolagsverket.companies (org_nr, namnskyddslopnummer, registreringsland, "
      "organisationsform, registreringsdatum, content_hash, deleted_at) VALUES "
      "('7696000001', NULL, 'SE', 'BRF-ORGFO', '1990-01-01 00:00:00+00', 'h', now()), "
      "('7696000002', 2, 'SE', 'BRF-ORGFO', '1992-02-02 00:00:00+00', 'h', NULL), "
      "('7696000002', NULL, 'SE', 'BRF-ORGFO', '1991-01-01 00:00:00+00', 'h', NULL), "
      "('7696000003', NULL, 'SE', 'AB-ORGFO', '1993-03-03 00:00:00+00', 'h', NULL)");
  // For the second cooperative both rows are active, and the one with NULL wins although it was
  // inserted last and has the earlier date: 1991-01-01, not 1992-02-02. The third company is
  // active but is no cooperative by its legal form, so it lends nothing.
  auto bv = importer_.EnrichFromBolagsverket(ctx_);
  ASSERT_TRUE(bv.ok()) << bv.error().Message();
  EXPECT_EQ(*bv, 1);
  EXPECT_EQ(Value("SELECT string_agg(org_nr || '=' || coalesce(registration_date::text, '-'), "
                  "' ' ORDER BY org_nr) FROM dorvelanth.brf_registry"),
            "167696000001=- 167696000002=1991-01-01 167696000003=- 167696000004=-");
}

TEST_F(BrfRegistry, PropertyLinkUsesActivePropertiesAndPicksOneDeterministically) {
  // Three points far apart: one inside several properties, one inside a deleted property only, and
  // one inside none.
  ASSERT_TRUE(Import({BrfCooperative("7696000001", "Brf I", "59.3293", "18.0686"),
                      BrfCooperative("7696000002", "Brf Utanf\xC3\xB6r", "57.7", "11.97"),
                      BrfCooperative("7696000003", "Brf Ingen", "65.0", "20.0")})
                  .ok());
  // Around the first point: a soft-deleted unit (the smallest), a small and a large active
  // one; around the second only a soft-deleted one.
  db_.Exec(
      "INSERT INTO lantmateriet.properties (objekt_identitet, registerenhetsreferens, kommunkod, "
      "trakt, block, enhet, content_hash, deleted_at, geom) "
      "SELECT o, r, '0180', t, b, e, 'h', d, ST_Buffer(ST_Transform(ST_SetSRID("
      "ST_MakePoint(lon, lat), 4326), 3006), size) FROM (VALUES "
      "('p1', 'ref-deleted', 'BORT', '1', 1, now(), 18.0686, 59.3293, 10), "
      "('p2', 'ref-small', 'LILLA', NULL, NULL, NULL, 18.0686, 59.3293, 100), "
      "('p3', 'ref-large', 'STORA', '2', 3, NULL, 18.0686, 59.3293, 1000), "
      "('p4', 'ref-gone', 'BORTA', '1', 1, now(), 11.97, 57.7, 100)) "
      "AS v(o, r, t, b, e, d, lon, lat, size)");
  auto n = importer_.LinkFastigheter(ctx_);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  // Only cooperatives that got a property are counted, not the three that were looked at.
  EXPECT_EQ(*n, 1);
  // The small property wins over the large one that surrounds it. It has neither block nor unit
  // number, and the designation keeps its separators around the gaps, which gives "LILLA :".
  EXPECT_EQ(Value("SELECT string_agg(org_nr || '=' || coalesce(fastighet_ref, '-') || '/' || "
                  "coalesce(fastighet_beteckning, '-'), ' ' ORDER BY org_nr) "
                  "FROM dorvelanth.brf_registry"),
            "167696000001=ref-small/LILLA : 167696000002=-/- 167696000003=-/-");
  // Once the small unit is gone the large one is the candidate; a point in no property keeps
  // what it had.
  db_.Exec("UPDATE lantmateriet.properties SET deleted_at = now() WHERE objekt_identitet = 'p2'");
  // Set by hand, so that a link which is cleared can be told from one that is left alone.
  db_.Exec("UPDATE dorvelanth.brf_registry SET fastighet_ref = 'earlier' WHERE org_nr = "
           "'167696000003'");
  // A cooperative that already has a link is matched again and not passed over, which is how it
  // moves from the small property to the large one.
  ASSERT_EQ(*importer_.LinkFastigheter(ctx_), 1);
  EXPECT_EQ(Field("167696000001", "fastighet_ref || '/' || fastighet_beteckning"),
            "ref-large/STORA 2:3");
  EXPECT_EQ(Field("167696000003", "fastighet_ref"), "earlier");
}

TEST_F(BrfRegistry, FilesThatMustChangeNothing) {
  ASSERT_TRUE(Import({BrfCooperative("7696000009", "Brf Stored")}).ok());
  // The registry before the failing imports, compared again after the last of them, so a change
  // left behind by any one would show.
  const std::string before = Value(
      "SELECT string_agg(org_nr || name, ',' ORDER BY org_nr) FROM dorvelanth.brf_registry");

  auto twice = Import({BrfCooperative("7696000001", "A"), BrfCooperative("7696000001", "B")});
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().Message(),
            "read CSV line 3: duplicate organisation number 7696000001 (first on line 2)");

  // The faulty row comes after a good one, so the check also shows that the good row is not kept.
  // The message begins with COPY because the database turns the value down while the rows are
  // being copied, not the reading of the file.
  BrfSeedRow wide_county = BrfCooperative("7696000002", "Brf Bred");
  wide_county[5] = "123";  // longer than a county code may be
  auto too_long = Import({BrfCooperative("7696000003", "Brf Ok"), wide_county});
  ASSERT_FALSE(too_long.ok());
  EXPECT_TRUE(too_long.error().Message().starts_with("COPY ")) << too_long.error().Message();
  EXPECT_NE(too_long.error().Message().find("value too long"), std::string::npos)
      << too_long.error().Message();

  Importer imp(pool_, false);
  auto missing = imp.ImportCsv(ctx_, (dir_.Path() / "none.csv").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "open CSV: open " + (dir_.Path() / "none.csv").string() +
                ": no such file or directory");
  EXPECT_EQ(Value("SELECT string_agg(org_nr || name, ',' ORDER BY org_nr) FROM "
                  "dorvelanth.brf_registry"),
            before);

  // A file without a record to keep touches no table at all, not even one that is missing.
  db_.Exec("SET client_min_messages = warning; DROP TABLE dorvelanth.brf_registry CASCADE");
  // One file has no rows at all, the other only a row whose number is too short to keep. Both are
  // a success with a count of 0.
  for (const auto& rows : {std::vector<BrfSeedRow>{},
                           std::vector<BrfSeedRow>{BrfCooperative("12345", "short")}}) {
    auto none = Import(rows);
    ASSERT_TRUE(none.ok()) << none.error().Message();
    EXPECT_EQ(*none, 0);
  }
}

TEST_F(BrfRegistry, StatsCountTheRegistry) {
  // Counting an empty registry is a success with zeros, not an error.
  auto empty = importer_.GetStats(ctx_);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->total, 0);
  EXPECT_EQ(empty->with_broadband, 0);

  // A carries every counted value except a property link, so each count of 1 below can be traced
  // to a single row.
  BrfSeedRow a = BrfCooperative("7696000001", "A", "60", "15");
  a[24] = "10";
  a[44] = "AXE";
  a[13] = "Fibra";
  // B is inactive and has no position, and its "Not found" must not count as a value, which is why
  // with_telestation stays at 1.
  BrfSeedRow b = BrfCooperative("7696000002", "B");
  b[0] = "Nej";
  b[44] = "Not found";
  ASSERT_TRUE(Import({a, b, BrfCooperative("7696000003", "C", "61", "16")}).ok());
  // There are no properties to link to here, so the link is set directly. It goes to C, which
  // keeps this count apart from the ones that come from A.
  db_.Exec("UPDATE dorvelanth.brf_registry SET fastighet_ref = 'x' WHERE org_nr = '167696000003'");
  auto s = importer_.GetStats(ctx_);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->total, 3);
  // A and C are active, and the same two have a position.
  EXPECT_EQ(s->active, 2);
  EXPECT_EQ(s->with_coordinates, 2);
  EXPECT_EQ(s->with_fastighet, 1);
  EXPECT_EQ(s->with_apartment_count, 1);
  EXPECT_EQ(s->with_telestation, 1);
  EXPECT_EQ(s->with_broadband, 1);
}

}  // namespace
}  // namespace dv::importer::brf
