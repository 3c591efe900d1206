// The administrative-unit importer against PostGIS, in normal and fast mode: three layers per
// file, one dataset version per file name, soft deletion within that version.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "lantmateriet/importers/importers.h"
#include "support/capture.h"
#include "support/lm_import.h"

namespace dv::lantmateriet::importers {
namespace {

using importer::Stats;

using testsupport::LmDb;
using testsupport::LmLayer;
using testsupport::LmRow;

// Rows to write for each layer of one file. A row such as {1, 1} is unit 1 in variant 1, which is
// stored with the name "Enhet 1 1"; {1} alone means variant 0.
struct Layers {
  std::vector<LmRow> kommun, lan, rike;
};

// The parameter switches fast mode, so each test body runs once per mode and must give the same
// counts and rows in both. GoogleTest builds a new fixture for every test, so the file counter
// starts at zero each time.
class AdminImport : public ::testing::TestWithParam<bool> {
 protected:
  bool Fast() const { return GetParam(); }

  // Every call writes into a new numbered directory. A test can therefore import the same file
  // name twice with different content, which matters because the dataset version comes from the
  // name.
  std::string Write(const Layers& l, const std::string& name) {
    const auto dir = t_.dir / fmt::format("f{}", ++files_);
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    testsupport::WriteLmFile(
        path,
        {{LmLayer::kMunicipality, l.kommun}, {LmLayer::kCounty, l.lan}, {LmLayer::kCountry, l.rike}});
    return path.string();
  }
  // Writes the rows to a new file and imports it in the mode under test. Passing partial lets a
  // test see the counts reached when the import fails, since a failed result carries no Stats.
  Result<Stats> Import(const Layers& l, const std::string& name = "kommun_lan_rike_2025.gpkg",
                       Stats* partial = nullptr, bool verbose = false) {
    return NewAdminBoundaryImporter(
               t_.pool, {WithAdminBoundaryVerbose(verbose), WithAdminBoundaryFastMode(Fast())})
        .ImportFile(Context(), Write(l, name), partial);
  }
  long long N(const std::string& sql) const { return t_.Number(sql); }

  LmDb t_;
  int files_ = 0;
};

// Units 1 and 2 are municipalities, 10 is the county and 20 the country, so a full import counts
// four records. Many expected numbers below start from this.
Layers Sample() { return {{{1}, {2}}, {{10}}, {{20}}}; }

// The numbers are total, inserted, updated, unchanged and deleted, in that order. The inner call
// must stay qualified, as the plain name would find this function again and recurse.
void ExpectCounts(const Result<Stats>& r, long long total, long long ins, long long upd,
                  long long unch, long long del) {
  testsupport::ExpectCounts(r, total, ins, upd, unch, del);
}

TEST_P(AdminImport, FirstImportStoresTheUnitsOfTheFilesVersion) {
  auto r = Import(Sample());
  ExpectCounts(r, 4, 4, 0, 0, 0);
  EXPECT_GT(r->processing_time.count(), 0);
  EXPECT_EQ(t_.db.Rows("SELECT objekt_identitet, dataset_version, kommunkod, lanskod, landskod, "
                      "source_file, ST_SRID(geom) FROM lantmateriet.kommuner ORDER BY id"),
            (std::vector<std::vector<std::string>>{{testsupport::LmKey(1), "2025", "0001", "01",
                                                    "SE", "kommun_lan_rike_2025.gpkg", "3006"},
                                                   {testsupport::LmKey(2), "2025", "0002", "01",
                                                    "SE", "kommun_lan_rike_2025.gpkg", "3006"}}));
  EXPECT_EQ(t_.db.Rows("SELECT lanskod, lansbokstav, dataset_version FROM lantmateriet.lan"),
            (std::vector<std::vector<std::string>>{{"10", "AB", "2025"}}));
  EXPECT_EQ(t_.db.Rows("SELECT landskod, nationell_identifieringskod, beslutat_namn, landareal "
                      "FROM lantmateriet.rike"),
            (std::vector<std::vector<std::string>>{{"SE", "752", "Enhet 20 0", "1020"}}));
  // One INSERT entry is expected per stored row: two for the municipalities, one each for the
  // county and the country.
  for (const char* cl : {"kommuner_changelog", "lan_changelog", "rike_changelog"}) {
    EXPECT_EQ(N(fmt::format("SELECT count(*) FROM lantmateriet.{} WHERE operation = 'INSERT' "
                            "AND changed_by = 'lantmateriet_sync' AND source_file = "
                            "'kommun_lan_rike_2025.gpkg'",
                            cl)),
              std::string(cl) == "kommuner_changelog" ? 2 : 1);
  }
  // Empty texts are stored as NULL; the unit code the table requires stays a text.
  EXPECT_EQ(t_.db.Value("SELECT count(*) FROM lantmateriet.kommuner WHERE enhetstyp IS NULL AND "
                       "version_giltig_till IS NULL AND referensdatum_fran IS NOT NULL"),
            "2");
}

TEST_P(AdminImport, ReimportWritesNothing) {
  ASSERT_TRUE(Import(Sample()).ok());
  // xmin is the transaction that wrote the current version of a row. Comparing it before and after
  // shows that the row was not rewritten at all, which comparing values alone could not.
  const auto before = t_.db.Rows("SELECT id, xmin::text FROM lantmateriet.kommuner ORDER BY id");
  ExpectCounts(Import(Sample()), 4, 0, 0, 4, 0);
  EXPECT_EQ(t_.db.Rows("SELECT id, xmin::text FROM lantmateriet.kommuner ORDER BY id"), before);
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.kommuner_changelog"), 2);
}

TEST_P(AdminImport, FieldsOutsideTheHashDoNotCountAsChange) {
  ASSERT_TRUE(Import(Sample()).ok());
  auto l = Sample();
  // These cells replace single columns of unit 1, both of them left out of the content hash.
  l.kommun[0].cells = {{"vattenareal_varde", std::int64_t{999}},
                       {"gransstatus", std::string("Ny")}};
  ExpectCounts(Import(l), 4, 0, 0, 4, 0);
  // An equal hash means the row is skipped as a whole, so the new area is not stored either.
  EXPECT_EQ(t_.db.Value("SELECT count(*) FROM lantmateriet.kommuner WHERE vattenareal = 999"), "0");
}

TEST_P(AdminImport, ChangedAndMissingUnitsOfTheVersion) {
  // Unit 3 is stored first under version 2024, so that the later imports of 2025 could wrongly
  // remove it.
  ASSERT_TRUE(Import({{{3}}, {}, {}}, "kommun_lan_rike_2024.gpkg").ok());
  ASSERT_TRUE(Import(Sample()).ok());
  // Keeping the id lets the test show that the change updates the existing row and does not add a
  // new one.
  const auto id1 = t_.db.Value("SELECT id FROM lantmateriet.kommuner WHERE objekt_identitet = '" +
                              testsupport::LmKey(1) + "'");
  Layers l = {{{1, 1}}, {{10}}, {{20}}};
  // Three records are read: unit 1 changed, the county and the country are unchanged. Unit 2 is
  // missing and counts as deleted; deletions are not part of the total.
  ExpectCounts(Import(l), 3, 0, 1, 2, 1);
  EXPECT_EQ(t_.db.Value("SELECT beslutat_namn FROM lantmateriet.kommuner WHERE id = " + id1),
            "Enhet 1 1");
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.kommuner_changelog WHERE operation = 'UPDATE' "
              "AND entity_id = " +
              id1),
            1);
  EXPECT_EQ(t_.db.Rows("SELECT objekt_identitet FROM lantmateriet.kommuner WHERE deleted_at IS "
                      "NOT NULL"),
            (std::vector<std::vector<std::string>>{{testsupport::LmKey(2)}}));
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.kommuner_changelog WHERE operation = 'DELETE'"),
            1);
  // Both change rows name their row, its key and the file, and carry no values.
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.kommuner_changelog c JOIN lantmateriet.kommuner "
              "k ON k.id = c.entity_id WHERE c.operation IN ('UPDATE', 'DELETE') "
              "AND c.natural_key = k.objekt_identitet AND c.changed_by = 'lantmateriet_sync' "
              "AND c.source_file = 'kommun_lan_rike_2025.gpkg' AND c.changed_at IS NOT NULL "
              "AND c.old_values IS NULL AND c.new_values IS NULL AND c.changed_fields IS NULL"),
            2);
  // The unit of the other version is not a candidate.
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.kommuner WHERE dataset_version = '2024' AND "
              "deleted_at IS NULL"),
            1);
  // Neither the update nor the soft deletion leaves anything in the archive table.
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.kommuner_archive"), 0);
}

// The table holds each unit once; files of other versions that share a unit (every
// municipality's file holds its county and the country) leave it where it is when they agree
// and take it over when they bring other content.
TEST_P(AdminImport, VersionsShareOneRowPerUnit) {
  ASSERT_TRUE(Import(Sample()).ok());
  Layers other = Sample();
  other.kommun[0].variant = 1;
  // Only unit 1 differs, so it is updated and moves to version kn0114. Unit 2, the county and the
  // country match by hash and keep version 2025, so they count as unchanged.
  ExpectCounts(Import(other, "kommun_lan_rike_kn0114.gpkg"), 4, 0, 1, 3, 0);
  EXPECT_EQ(t_.db.Rows("SELECT objekt_identitet, dataset_version, beslutat_namn FROM "
                      "lantmateriet.kommuner ORDER BY id"),
            (std::vector<std::vector<std::string>>{{testsupport::LmKey(1), "kn0114", "Enhet 1 1"},
                                                   {testsupport::LmKey(2), "2025", "Enhet 2 0"}}));
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.kommuner_changelog WHERE operation = 'UPDATE'"),
            1);
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.lan"), 1);
  // Each file again: the shared units stay put, the disputed one follows the file.
  ExpectCounts(Import(other, "kommun_lan_rike_kn0114.gpkg"), 4, 0, 0, 4, 0);
  // Unit 1 is now stored with variant 1, so the first file updates it back and takes it over
  // again; the other three still match.
  ExpectCounts(Import(Sample()), 4, 0, 1, 3, 0);
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.kommuner WHERE dataset_version = '2025' AND "
              "deleted_at IS NULL"),
            2);
}

TEST_P(AdminImport, EmptyLayerSoftDeletesTheVersionsUnitsOfThatLayer) {
  ASSERT_TRUE(Import(Sample()).ok());
  // A layer without rows is still compared with the table, so both municipalities count as
  // deleted. The total of 2 is the county and the country, whose own layers are unaffected.
  ExpectCounts(Import({{}, {{10}}, {{20}}}), 2, 0, 0, 2, 2);
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.kommuner WHERE deleted_at IS NULL"), 0);
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.lan WHERE deleted_at IS NULL"), 1);
}

TEST_P(AdminImport, ReturningUnitGetsItsRowBack) {
  ASSERT_TRUE(Import(Sample()).ok());
  ASSERT_TRUE(Import({{{1}}, {{10}}, {{20}}}).ok());
  const auto id2 = t_.db.Value("SELECT id FROM lantmateriet.kommuner WHERE objekt_identitet = '" +
                              testsupport::LmKey(2) + "'");
  // Unit 2 comes back with the same content, yet counts as inserted because its row was soft
  // deleted. The row is revived under its old id, and the changelog gains a second INSERT entry
  // for it.
  ExpectCounts(Import(Sample()), 4, 1, 0, 3, 0);
  EXPECT_EQ(t_.db.Rows("SELECT id, deleted_at IS NULL FROM lantmateriet.kommuner WHERE "
                      "objekt_identitet = '" +
                      testsupport::LmKey(2) + "'"),
            (std::vector<std::vector<std::string>>{{id2, "t"}}));
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.kommuner_changelog WHERE operation = 'INSERT' "
              "AND entity_id = " +
              id2),
            2);
}

// The first row of a unit is the one imported; the file imports the same on every run.
TEST_P(AdminImport, UnitTwiceInALayer) {
  Layers l = {{{1, 0}, {1, 1}, {2, 0}}, {{10}}, {{20}}};
  // Five rows are read but four stored: the repeated unit 1 counts in the total and nowhere else,
  // so the other counts add up to one less than the total.
  ExpectCounts(Import(l), 5, 4, 0, 0, 0);
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.kommuner"), 2);
  EXPECT_EQ(t_.db.Value("SELECT beslutat_namn FROM lantmateriet.kommuner WHERE objekt_identitet "
                       "= '" +
                       testsupport::LmKey(1) + "'"),
            "Enhet 1 0");
  // If the second row of unit 1 were compared as well, its different name would show up as an
  // update on every run.
  ExpectCounts(Import(l), 5, 0, 0, 4, 0);
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.kommuner_changelog WHERE operation = 'UPDATE'"),
            0);
}

// A unit whose outline cannot be stored (a ring of two points) is reported and left as it is
// stored; the rest of the file is imported and the unit is not taken for removed.
TEST_P(AdminImport, UnitWithUnusableGeometryIsSkipped) {
  ASSERT_TRUE(Import(Sample()).ok());
  // Hash and outline are joined into one text, so a single comparison covers both.
  const std::string before = t_.db.Value(
      "SELECT content_hash || ST_AsText(geom) FROM lantmateriet.kommuner WHERE objekt_identitet "
      "= '" + testsupport::LmKey(2) + "'");
  Layers l = Sample();
  l.kommun[0].variant = 1;
  // Unit 2 gets a ring of two points, while unit 1 gets an ordinary change to show that the import
  // carries on past the bad record.
  l.kommun[1].cells = {{"geometri", testsupport::Gpb(testsupport::WkbMultipolygon(
                                        {{{{670000, 6580000}, {670010, 6580000}}}}))}};
  testsupport::StdoutCapture out;
  auto r = Import(l);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // A skipped unit counts as an error, but the import as a whole still succeeds. The one update is
  // unit 1; the two unchanged records are the county and the country.
  EXPECT_EQ(r->errors, 1);
  EXPECT_EQ(r->updated, 1);
  EXPECT_EQ(r->unchanged, 2);
  // Unit 2 was not imported, but it is present in the file and so must not be soft deleted.
  EXPECT_EQ(r->deleted, 0);
  EXPECT_EQ(t_.db.Value("SELECT content_hash || ST_AsText(geom) FROM lantmateriet.kommuner "
                        "WHERE deleted_at IS NULL AND objekt_identitet = '" +
                        testsupport::LmKey(2) + "'"),
            before);
  EXPECT_NE(out.Str().find("skipping record " + testsupport::LmKey(2) +
                           ": unusable geometry: ring 1 of polygon 1 has 2 points"),
            std::string::npos)
      << out.Str();
}

TEST_P(AdminImport, LaterLayerFailureKeepsTheEarlierLayers) {
  Layers l = Sample();
  // Three letters are more than the insert into lan accepts, so the import fails in its second
  // layer.
  l.lan[0].cells = {{"lansbokstav", std::string("ABC")}};
  Stats partial;
  auto r = Import(l, "kommun_lan_rike_2025.gpkg", &partial);
  ASSERT_FALSE(r.ok());
  // Searching backwards from position 0 can only match at the start, so this checks a prefix. The
  // database's own error text follows it and is left open.
  EXPECT_EQ(r.error().Message().rfind(
                fmt::format("importing counties: inserting lan {}: ", testsupport::LmKey(10)), 0),
            0u)
      << r.error().Message();
  // The partial counts cover the finished municipality layer only. Its two rows stay stored, the
  // failed county layer leaves none, and the country layer after it is never written.
  EXPECT_EQ(partial.inserted, 2);
  EXPECT_EQ(partial.total_records, 2);
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.kommuner"), 2);
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.lan"), 0);
  EXPECT_EQ(N("SELECT count(*) FROM lantmateriet.rike"), 0);
}

// The version is what follows the last underscore of the file name: kommun_lan_rike_2025 gives
// 2025. A name without an underscore gives "aktuell", and x_ gives an empty version. Both units
// stay live, as they belong to different versions.
TEST_P(AdminImport, UnitWithoutGeometryAndVersionsFromTheFileName) {
  // The third value, false, leaves out the outline, which is then stored as NULL and is not an
  // error.
  ASSERT_TRUE(Import({{{1, 0, false}}, {}, {}}, "kommuner.gpkg").ok());
  ASSERT_TRUE(Import({{{2}}, {}, {}}, "x_.gpkg").ok());
  EXPECT_EQ(t_.db.Rows("SELECT dataset_version, geom IS NULL, deleted_at IS NULL FROM "
                      "lantmateriet.kommuner ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"aktuell", "t", "t"}, {"", "f", "t"}}));
}

TEST_P(AdminImport, VerboseLines) {
  testsupport::StdoutCapture out;
  ASSERT_TRUE(Import(Sample(), "kommun_lan_rike_2025.gpkg", nullptr, true).ok());
  const std::string text = out.Str();
  // Rebuilds the path that Write used; this works because the counter still holds the number of
  // the only import.
  const std::string path =
      (t_.dir / fmt::format("f{}", files_) / "kommun_lan_rike_2025.gpkg").string();
  // The expected text stops just before the duration, which differs from run to run.
  EXPECT_EQ(text.rfind(fmt::format("[lantmateriet-adminboundary] Opening {} (version: 2025)\n"
                                   "[lantmateriet-adminboundary] Read 2 municipalities\n"
                                   "[lantmateriet-adminboundary] Read 1 counties\n"
                                   "[lantmateriet-adminboundary] Read 1 countries\n"
                                   "[lantmateriet-adminboundary] Import completed: 4 total "
                                   "(4 inserted, 0 updated, 0 unchanged, 0 deleted) in ",
                                   path),
                       0),
            0u)
      << text;
}

// Bool() yields false and true; the lambda gives the two runs readable name endings.
INSTANTIATE_TEST_SUITE_P(Modes, AdminImport, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "fast" : "normal"; });

}  // namespace
}  // namespace dv::lantmateriet::importers
