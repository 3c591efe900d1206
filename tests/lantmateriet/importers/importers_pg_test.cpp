// What sets the land-survey importers apart: where each takes its municipality from and how
// far its soft deletion reaches, the file names it refuses, its keys, its geometry in both
// modes, and its step-by-step lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "lantmateriet/importers/importers.h"
#include "support/capture.h"
#include "support/lm_import.h"

namespace dv::lantmateriet::importers {
namespace {

using importer::Stats;

using testsupport::LmDb;
using testsupport::LmKey;
using testsupport::LmLayer;
using testsupport::LmRow;
using testsupport::LmRows;

// GoogleTest builds a new fixture object for each test, so t_ and files_ start afresh and no test
// relies on rows another one imported.
class Importers : public ::testing::Test {
 protected:
  // Every call writes into a new directory (f1, f2 and so on), so one test can import the same
  // base name several times with different rows. The base name has to stay as given because the
  // importers read the municipality from it.
  std::string Write(const std::string& name, LmLayer layer, const std::vector<LmRow>& rows) {
    const auto path = t_.dir / fmt::format("f{}", ++files_) / name;
    std::filesystem::create_directories(path.parent_path());
    testsupport::WriteLmFile(path, layer, rows);
    return path.string();
  }
  // Imports first, then second with the step lines of that second import captured.
  struct Rerun {
    // Path of the second file. The "Opening" line prints it in full, and its numbered directory is
    // not known to the test beforehand.
    std::string path;
    Result<Stats> result;
    std::string lines;
  };
  // A template because each factory's importer is passed in as it is, without a common base type
  // being needed. The importer's options, such as verbose, apply to both imports, but the first
  // one finishes before the capture starts.
  template <typename Importer>
  Rerun RerunImport(const Importer& imp, const std::string& name, LmLayer layer,
                    const std::vector<LmRow>& first, const std::vector<LmRow>& second) {
    auto before = imp.ImportFile(Context(), Write(name, layer, first));
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile in a
    // function that returns a Rerun. If the first import fails, the second still runs.
    EXPECT_TRUE(before.ok()) << before.error().Message();
    // The result starts as an error, so it cannot pass for a successful import before the real one
    // is assigned.
    Rerun out{Write(name, layer, second), MakeError("not run"), ""};
    testsupport::StdoutCapture capture;
    out.result = imp.ImportFile(Context(), out.path);
    out.lines = capture.Str();
    return out;
  }

  LmDb t_;
  int files_ = 0;
};

// Takes the rows by value and appends the code after the cells they already have, so the caller's
// list is unchanged. A test that then assigns a row's cells outright drops this code again.
std::vector<LmRow> InKommun(std::vector<LmRow> rows, const std::string& kod) {
  for (auto& r : rows) r.cells.push_back({"kommunkod", kod});
  return rows;
}

// An address file names its municipality like the other layers' files; rows of no
// municipality are taken, a row of another one refuses the whole file before anything is
// written.
TEST_F(Importers, AddressFileMustHoldTheMunicipalityItsNameCarries) {
  // This path is not created, so the refusal must come from the name. The message carries the base
  // name without the "sub" directory.
  const std::string bad_name = (t_.dir / "sub" / "belagenhetsadresser.gpkg").string();
  auto r = NewAddressImporter(t_.pool).ImportFile(Context(), bad_name);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "could not extract kommun_kod from filename: belagenhetsadresser.gpkg");

  auto rows = InKommun(LmRows(1, 3), "0180");
  // Replaces all cells of the first row, including the 0180 just appended: the file now holds one
  // row of 0114 and two of 0180.
  rows[0].cells = {{"kommunkod", std::string("0114")}};
  r = NewAddressImporter(t_.pool).ImportFile(
      Context(), Write("belagenhetsadresser_kn0180.gpkg", LmLayer::kAddress, rows));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorKind::kValidation));
  EXPECT_EQ(r.error().Message(),
            "belagenhetsadresser_kn0180.gpkg holds municipality 0180 by its name, but record " +
                LmKey(1) + " names municipality 0114");
  // The two rows that do fit the file name must not be stored either.
  EXPECT_EQ(t_.db.Value("SELECT count(*) FROM lantmateriet.addresses"), "0");

  // An empty code names no municipality and so contradicts nothing; the same three rows now all go
  // in.
  rows[0].cells = {{"kommunkod", std::string()}};
  auto ok = NewAddressImporter(t_.pool).ImportFile(
      Context(), Write("belagenhetsadresser_kn0180.gpkg", LmLayer::kAddress, rows));
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok->inserted, 3);
}

TEST_F(Importers, UnreadableFilesAreReported) {
  auto imp = NewAddressImporter(t_.pool);
  // The name carries a valid code, so it passes the name check and the failure reported is that of
  // opening the file.
  auto r = imp.ImportFile(Context(), (t_.dir / "missing_kn0180.gpkg").string());
  ASSERT_FALSE(r.ok());
  // rfind with position 0 can match at the start alone, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(r.error().Message().rfind("opening GeoPackage: ", 0), 0u) << r.error().Message();
  // A GeoPackage without the layer.
  const auto other = Write("belagenhetsadresser_kn0180.gpkg", LmLayer::kBuilding, LmRows(1, 1));
  // This file opens, but it holds the building layer, so the failure moves on to the query and
  // gets another prefix.
  r = imp.ImportFile(Context(), other);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("querying addresses: ", 0), 0u) << r.error().Message();
}

TEST_F(Importers, AddressSoftDeletionCoversTheFileNamesMunicipality) {
  // One importer handles files of two municipalities: the scope of the deletion must follow the
  // file name of each call and not stay with the object.
  auto imp = NewAddressImporter(t_.pool);
  ASSERT_TRUE(imp.ImportFile(Context(), Write("a_kn0180.gpkg", LmLayer::kAddress,
                                              InKommun(LmRows(1, 3), "0180")))
                  .ok());
  ASSERT_TRUE(imp.ImportFile(Context(), Write("a_kn0114.gpkg", LmLayer::kAddress,
                                              InKommun(LmRows(11, 3), "0114")))
                  .ok());
  auto r = imp.ImportFile(
      Context(), Write("a_kn0180.gpkg", LmLayer::kAddress, InKommun(LmRows(1, 1), "0180")));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // The new 0180 file holds key 1 of keys 1 to 3, so keys 2 and 3 go. Keys 11 to 13 of 0114 are
  // missing from it as well but lie outside its scope.
  EXPECT_EQ(r->deleted, 2);
  EXPECT_EQ(t_.db.Value("SELECT count(*) FROM lantmateriet.addresses WHERE kommunkod = '0114' "
                        "AND deleted_at IS NULL"),
            "3");
  // A 0180 file whose first row says 0114 is refused: the addresses of 0114 stay.
  auto rows = InKommun(LmRows(1, 1), "0180");
  // The foreign row is put first, so that a scope taken from the first row instead of the file
  // name would reach the addresses of 0114.
  rows.insert(rows.begin(), InKommun(LmRows(11, 1), "0114").front());
  r = imp.ImportFile(Context(), Write("a_kn0180.gpkg", LmLayer::kAddress, rows));
  ASSERT_FALSE(r.ok());
  // Four are left: key 1 of 0180 and the three of 0114.
  EXPECT_EQ(t_.db.Value("SELECT count(*) FROM lantmateriet.addresses WHERE deleted_at IS NULL"),
            "4");
}

TEST_F(Importers, BuildingAndPropertyFileNamesMustCarryTheMunicipality) {
  // Each name breaks one part of the pattern: three digits, five digits, an upper-case ending, a
  // further ending, no _kn, and an upper-case KN.
  for (const std::string name :
       {"byggnader_kn123.gpkg", "byggnader_kn01800.gpkg", "byggnader_kn0180.GPKG",
        "byggnader_kn0180.gpkg.bak", "byggnader0180.gpkg", "byggnader_KN0180.gpkg"}) {
    // The file does not exist: the name alone is refused, before any opening.
    const std::string path = (t_.dir / "sub" / name).string();
    auto b = NewBuildingImporter(t_.pool).ImportFile(Context(), path);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().Message(), "could not extract kommun_kod from filename: " + name);
    auto p = NewPropertyImporter(t_.pool).ImportFile(Context(), path);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().Message(), "could not extract kommun_kod from filename: " + name);
  }
}

// The rows are not passed through InKommun here; the codes expected in the table are those of the
// two file names.
TEST_F(Importers, BuildingsTakeTheFileNamesMunicipality) {
  auto imp = NewBuildingImporter(t_.pool);
  ASSERT_TRUE(
      imp.ImportFile(Context(), Write("b_kn0114.gpkg", LmLayer::kBuilding, LmRows(11, 2))).ok());
  ASSERT_TRUE(
      imp.ImportFile(Context(), Write("b_kn0180.gpkg", LmLayer::kBuilding, LmRows(1, 3))).ok());
  EXPECT_EQ(t_.db.Rows("SELECT kommunkod, count(*) FROM lantmateriet.buildings GROUP BY 1 "
                       "ORDER BY 1"),
            (std::vector<std::vector<std::string>>{{"0114", "2"}, {"0180", "3"}}));
  auto r = imp.ImportFile(Context(), Write("b_kn0180.gpkg", LmLayer::kBuilding, LmRows(1, 1)));
  ASSERT_TRUE(r.ok());
  // Keys 2 and 3 are gone from the 0180 file. The three live buildings counted next are key 1 and
  // the two of 0114, which this import must leave alone.
  EXPECT_EQ(r->deleted, 2);
  EXPECT_EQ(t_.db.Value("SELECT count(*) FROM lantmateriet.buildings WHERE deleted_at IS NULL"),
            "3");
}

TEST_F(Importers, PropertiesKeepTheirOwnMunicipalityAndTheFileNamesScope) {
  auto imp = NewPropertyImporter(t_.pool);
  auto rows = InKommun(LmRows(1, 3), "0180");
  // The third row names 0114 inside a 0180 file. An address file would be refused for this, but a
  // property file is accepted and the row keeps its own code.
  rows[2].cells = {{"kommunkod", std::string("0114")}};
  ASSERT_TRUE(imp.ImportFile(Context(), Write("p_kn0180.gpkg", LmLayer::kProperty, rows)).ok());
  EXPECT_EQ(t_.db.Value("SELECT kommunkod FROM lantmateriet.properties WHERE objekt_identitet = '" +
                        LmKey(3) + "'"),
            "0114");
  // The row of the other municipality is never this file's candidate.
  auto r = imp.ImportFile(Context(), Write("p_kn0180.gpkg", LmLayer::kProperty, {rows[0]}));
  ASSERT_TRUE(r.ok());
  // Keys 2 and 3 are both missing from this file, yet one row is deleted: key 3 is stored under
  // 0114, outside the scope 0180. Keys 1 and 3 stay live.
  EXPECT_EQ(r->deleted, 1);
  EXPECT_EQ(t_.db.Value("SELECT count(*) FROM lantmateriet.properties WHERE deleted_at IS NULL"),
            "2");
  // The designation the database keeps from the tract, block and unit.
  EXPECT_EQ(t_.db.Value("SELECT beteckning FROM lantmateriet.properties WHERE objekt_identitet = "
                        "'" +
                        LmKey(1) + "'"),
            "SÖDERBY 0 1:1");
}

TEST_F(Importers, PlaceNameKeys) {
  // The key is lopnummer where the row has one. Where it is null, the name and the municipality
  // code are joined by an underscore, giving Ale_1440; with the code null too the underscore
  // remains, as in Fjället_. A fractional lopnummer keeps its decimals, as in 12.5.
  std::vector<LmRow> rows = {{4711},
                             {2,
                              0,
                              true,
                              {{"lopnummer", testsupport::Null{}},
                               {"ortnamn", std::string("Ale")},
                               {"kommunkod", std::string("1440")}}},
                             {3,
                              0,
                              true,
                              {{"lopnummer", testsupport::Null{}},
                               {"ortnamn", std::string("Fjället")},
                               {"kommunkod", testsupport::Null{}}}},
                             {4, 0, true, {{"lopnummer", 12.5}}}};
  auto imp = NewPlaceNameImporter(t_.pool);
  ASSERT_TRUE(
      imp.ImportFile(Context(), Write("ortnamn_kn0180.gpkg", LmLayer::kPlaceName, rows)).ok());
  // The changelog is read in id order, so the keys must come out in the order of the rows in the
  // file.
  EXPECT_EQ(
      t_.db.Rows("SELECT natural_key FROM lantmateriet.placenames_changelog ORDER BY id"),
      (std::vector<std::vector<std::string>>{{"4711"}, {"Ale_1440"}, {"Fjället_"}, {"12.5"}}));
  auto again = imp.ImportFile(Context(), Write("ortnamn_kn0180.gpkg", LmLayer::kPlaceName, rows));
  ASSERT_TRUE(again.ok());
  // The same keys must be built again from the same rows. A key formed differently the second
  // time, for instance for the null code, would show up as an insert and a deletion instead of
  // unchanged.
  EXPECT_EQ(again->unchanged, 4);
}

TEST_F(Importers, PlaceNameSoftDeletionScope) {
  auto imp = NewPlaceNameImporter(t_.pool);
  ASSERT_TRUE(imp.ImportFile(Context(), Write("ortnamn_kn0114.gpkg", LmLayer::kPlaceName,
                                              InKommun(LmRows(11, 2), "0114")))
                  .ok());
  ASSERT_TRUE(imp.ImportFile(Context(), Write("ortnamn_kn0180.gpkg", LmLayer::kPlaceName,
                                              InKommun(LmRows(1, 3), "0180")))
                  .ok());
  // A municipality's file leaves the other municipalities' place names alone.
  auto r = imp.ImportFile(
      Context(), Write("ortnamn_kn0180.gpkg", LmLayer::kPlaceName, InKommun(LmRows(1, 2), "0180")));
  ASSERT_TRUE(r.ok());
  // Key 3 is the one missing from the 0180 file. The four live names are then keys 1 and 2 of 0180
  // and the two of 0114.
  EXPECT_EQ(r->deleted, 1);
  EXPECT_EQ(t_.db.Value("SELECT count(*) FROM lantmateriet.placenames WHERE deleted_at IS NULL"),
            "4");
  // A file without a municipality code holds the whole register.
  r = imp.ImportFile(Context(),
                     Write("ortnamn.gpkg", LmLayer::kPlaceName, InKommun(LmRows(1, 1), "0180")));
  ASSERT_TRUE(r.ok());
  // Of the four live names the file holds key 1, so key 2 of 0180 and both names of 0114 go. Key 3
  // was deleted by the import before and is not counted again.
  EXPECT_EQ(r->deleted, 3);
  EXPECT_EQ(t_.db.Value("SELECT count(*) FROM lantmateriet.placenames WHERE deleted_at IS NULL"),
            "1");
  // One deletion from the 0180 file and three from the whole register make four entries; a second
  // entry for key 3 would make five.
  EXPECT_EQ(t_.db.Value("SELECT count(*) FROM lantmateriet.placenames_changelog WHERE operation "
                        "= 'DELETE' AND changed_by = 'lantmateriet_sync'"),
            "4");
}

// Place names loaded by COPY travel as extended WKT with six decimals; the row-by-row path
// sends the coordinates as they are.
TEST_F(Importers, PlaceNamePointsByCopyHaveSixDecimals) {
  // The x coordinate has seven decimals, one more than COPY carries, so the two modes give
  // different text: .1234567 is rounded to .123457.
  const std::vector<LmRow> rows = {
      {1,
       0,
       true,
       {{"geom", testsupport::Gpb(testsupport::WkbPoint(670000.1234567, 6580000.25))}}}};
  for (bool fast : {true, false}) {
    // Each mode gets a municipality of its own. Both files hold key 1, and under one shared code
    // the second import would meet the row of the first instead of inserting its own.
    const std::string kod = fast ? "0180" : "0114";
    ASSERT_TRUE(NewPlaceNameImporter(t_.pool, {WithPlaceNameFastMode(fast)})
                    .ImportFile(Context(), Write(fmt::format("ortnamn_kn{}.gpkg", kod),
                                                 LmLayer::kPlaceName, InKommun(rows, kod)))
                    .ok());
    // Reading x back as text makes the seventh decimal visible. The SRID is checked along with it,
    // since both paths must store 3006.
    EXPECT_EQ(t_.db.Value(fmt::format("SELECT ST_X(geom)::text || ' ' || ST_SRID(geom) FROM "
                                      "lantmateriet.placenames WHERE kommunkod = '{}'",
                                      kod)),
              fast ? "670000.123457 3006" : "670000.1234567 3006");
  }
}

// Running numbers repeat between municipalities: a place name is matched within its own.
TEST_F(Importers, PlaceNamesOfEachMunicipalityKeepTheirNumbers) {
  auto imp = NewPlaceNameImporter(t_.pool);
  for (const char* kod : {"0114", "0180"}) {
    auto r = imp.ImportFile(Context(), Write(fmt::format("ortnamn_kn{}.gpkg", kod),
                                             LmLayer::kPlaceName, InKommun(LmRows(1, 3), kod)));
    ASSERT_TRUE(r.ok());
    // The second municipality brings the same keys 1 to 3. Matched by number alone they would hit
    // the rows of the first and count as updated or unchanged, not inserted.
    EXPECT_EQ(r->inserted, 3) << kod;
  }
  EXPECT_EQ(t_.db.Value("SELECT count(*) FROM lantmateriet.placenames WHERE deleted_at IS NULL"),
            "6");
  // The second round repeats both files. Each must find its own three rows and leave those of the
  // other municipality undeleted.
  for (const char* kod : {"0114", "0180"}) {
    auto r = imp.ImportFile(Context(), Write(fmt::format("ortnamn_kn{}.gpkg", kod),
                                             LmLayer::kPlaceName, InKommun(LmRows(1, 3), kod)));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->unchanged, 3) << kod;
  }
  // Covers all four imports: an UPDATE or DELETE entry here would mean that one municipality's
  // file had touched the rows of the other.
  EXPECT_EQ(t_.db.Value("SELECT count(*) FROM lantmateriet.placenames_changelog WHERE "
                        "operation <> 'INSERT'"),
            "0");
}

// Both modes store the same geometry: the COPY's EWKB (or EWKT) and the server's own reading.
TEST_F(Importers, GeometryIsTheSameInBothModes) {
  // The importers come from different factories with different option types, so each is wrapped in
  // a function that takes the mode and the path and builds a new importer for every run.
  struct Case {
    std::string name, table;
    LmLayer layer;
    std::function<Result<Stats>(bool, const std::string&)> run;
  };
  const std::vector<Case> cases = {
      {"belagenhetsadresser_kn0180.gpkg", "lantmateriet.addresses", LmLayer::kAddress,
       [&](bool fast, const std::string& p) {
         return NewAddressImporter(t_.pool, {WithAddressFastMode(fast)}).ImportFile(Context(), p);
       }},
      {"byggnader_kn0180.gpkg", "lantmateriet.buildings", LmLayer::kBuilding,
       [&](bool fast, const std::string& p) {
         return NewBuildingImporter(t_.pool, {WithBuildingFastMode(fast)}).ImportFile(Context(), p);
       }},
      {"fastighetsindelning_kn0180.gpkg", "lantmateriet.properties", LmLayer::kProperty,
       [&](bool fast, const std::string& p) {
         return NewPropertyImporter(t_.pool, {WithPropertyFastMode(fast)}).ImportFile(Context(), p);
       }},
      {"ortnamn_kn0180.gpkg", "lantmateriet.placenames", LmLayer::kPlaceName,
       [&](bool fast, const std::string& p) {
         return NewPlaceNameImporter(t_.pool, {WithPlaceNameFastMode(fast)})
             .ImportFile(Context(), p);
       }},
  };
  for (const auto& c : cases) {
    // EWKB carries the SRID with the coordinates, and as hex it compares byte for byte. The id
    // sets the order but is not selected, so the second run may give its rows other ids.
    const std::string sql =
        "SELECT encode(ST_AsEWKB(geom), 'hex') FROM " + c.table + " ORDER BY id";
    ASSERT_TRUE(c.run(false, Write(c.name, c.layer, LmRows(1, 20))).ok()) << c.name;
    const auto normal = t_.db.Rows(sql);
    // Without emptying the table the fast run would find its 20 keys already stored, and the
    // comparison could end up reading the geometry of the normal run twice.
    t_.db.Exec("TRUNCATE " + c.table);
    ASSERT_TRUE(c.run(true, Write(c.name, c.layer, LmRows(1, 20))).ok()) << c.name;
    EXPECT_EQ(t_.db.Rows(sql), normal) << c.name;
    // Two empty results would also be equal, so the row count is checked as well.
    EXPECT_EQ(normal.size(), 20u);
  }
}

// Step lines: head exactly, up to the completion line's time; then the time and the rate;
// then tail exactly, and nothing more.
void ExpectStepLines(const std::string& text, const std::string& head,
                     const std::string& tail = "") {
  // Keeps the lengths below from wrapping round, as they are unsigned, and makes sure head and
  // tail cannot overlap. A failed ASSERT leaves this helper alone; the calling test goes on.
  ASSERT_GE(text.size(), head.size() + tail.size()) << text;
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  // With no tail given this compares two empty strings and passes; the pattern below then has to
  // reach to the end of the text.
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  const std::string middle = text.substr(head.size(), text.size() - head.size() - tail.size());
  // The whole middle must match, for example "1.5s (3334 rec/sec)" or "350ms (8 rec/sec)" with its
  // line break. One more step line between head and tail therefore fails the test.
  EXPECT_TRUE(std::regex_match(middle, std::regex(R"([0-9.]+m?s \([0-9]+ rec/sec\)\n)"))) << text;
}

TEST_F(Importers, AddressVerboseLines) {
  // 5001 rows are one more than the 5000 at which progress is told, so exactly one progress line
  // is expected and none for the last record.
  const std::string path =
      Write("belagenhetsadresser_kn0180.gpkg", LmLayer::kAddress, LmRows(1, 5001));
  testsupport::StdoutCapture out;
  ASSERT_TRUE(NewAddressImporter(t_.pool, {WithAddressVerbose(true), WithAddressFastMode(true)})
                  .ImportFile(Context(), path)
                  .ok());
  const std::string text = out.Str();
  // The text ends just before the time, which differs from run to run and is left to the pattern
  // in ExpectStepLines. Unlike the building and property lines, the opening line here has no
  // municipality after the path.
  const std::string expected = fmt::format(
      "[lantmateriet-address] Opening {}\n"
      "[lantmateriet-address] Read 5001 addresses from GeoPackage\n"
      "[lantmateriet-address] Enabling fast mode\n"
      "[lantmateriet-address] Progress: 5000/5001 records\n"
      "[lantmateriet-address] Import completed: 5001 inserted, 0 updated, 0 unchanged, 0 "
      "deleted, 0 errors in ",
      path);
  // The import is complete before the session settings are restored and the table analysed.
  ExpectStepLines(text, expected, "[lantmateriet-address] Restoring fast mode settings\n");
}

TEST_F(Importers, BuildingVerboseLinesTellDuplicatesAndDeletions) {
  // Key 1 occurs three times and key 2 once, so four rows become two, and the warning counts one
  // repeated key, not two surplus rows. Key 3 from the first import is missing and is
  // soft-deleted.
  const auto run = RerunImport(NewBuildingImporter(t_.pool, {WithBuildingVerbose(true)}),
                               "byggnader_kn0180.gpkg", LmLayer::kBuilding, LmRows(1, 3),
                               {{1}, {1}, {1, 1}, {2}});
  ASSERT_TRUE(run.result.ok());
  // The total counts the rows read, before duplicates are dropped, so it is larger than the other
  // counts together.
  EXPECT_EQ(run.result->total_records, 4);
  // Both remaining rows match what the first import stored, which shows that the first row of key
  // 1 was kept and not the {1, 1} row after it.
  EXPECT_EQ(run.result->unchanged, 2);
  ExpectStepLines(
      run.lines,
      fmt::format("[lantmateriet-building] Opening {} (kommun=0180)\n"
                  "[lantmateriet-building] Read 4 buildings from GeoPackage\n"
                  "[lantmateriet-building] Warning: byggnader_kn0180.gpkg: 1 keys occur more "
                  "than once; the first row of each is imported\n"
                  "[lantmateriet-building] Deduplicated: 4 -> 2 records\n"
                  "[lantmateriet-building] Soft-deleting 1 records not in source\n"
                  "[lantmateriet-building] Import completed: 0 inserted, 0 updated, 2 unchanged, "
                  "1 deleted, 0 errors in ",
                  run.path));
}

// Fast mode is on before the records are de-duplicated and batched; the import is complete
// before the settings are restored.
TEST_F(Importers, PropertyVerboseLinesInFastMode) {
  // The same rows as in the building test, so the counts are the same and the lines differ by
  // those of fast mode. The warning about repeated keys comes before fast mode is enabled, the
  // "Deduplicated" line after it.
  const auto run = RerunImport(
      NewPropertyImporter(t_.pool, {WithPropertyVerbose(true), WithPropertyFastMode(true)}),
      "fastighetsindelning_kn0180.gpkg", LmLayer::kProperty, LmRows(1, 3), {{1}, {1}, {1, 1}, {2}});
  ASSERT_TRUE(run.result.ok()) << run.result.error().Message();
  ExpectStepLines(
      run.lines,
      fmt::format("[lantmateriet-property] Opening {} (kommun=0180)\n"
                  "[lantmateriet-property] Read 4 properties from GeoPackage\n"
                  "[lantmateriet-property] Warning: fastighetsindelning_kn0180.gpkg: 1 keys "
                  "occur more than once; the first row of each is imported\n"
                  "[lantmateriet-property] Enabling fast mode\n"
                  "[lantmateriet-property] Deduplicated: 4 -> 2 records\n"
                  "[lantmateriet-property] Soft-deleting 1 records not in source\n"
                  "[lantmateriet-property] Import completed: 0 inserted, 0 updated, 2 unchanged, "
                  "1 deleted, 0 errors in ",
                  run.path),
      "[lantmateriet-property] Restoring fast mode settings\n");
}

// The replication role is switched without a line of its own, and the soft deletion is not
// announced.
TEST_F(Importers, PlaceNameVerboseLinesInFastMode) {
  // The second file lacks key 3, so a soft deletion does take place; without one, the missing
  // announcement would prove nothing.
  const auto run = RerunImport(
      NewPlaceNameImporter(t_.pool, {WithPlaceNameVerbose(true), WithPlaceNameFastMode(true)}),
      "ortnamn_kn0180.gpkg", LmLayer::kPlaceName, LmRows(1, 3), LmRows(1, 2));
  ASSERT_TRUE(run.result.ok()) << run.result.error().Message();
  EXPECT_EQ(run.result->deleted, 1);
  // No tail is passed, so the text must end with the rate: a line about restoring settings after
  // it would fail, just as one about enabling them or about soft-deleting would within the head.
  ExpectStepLines(
      run.lines,
      fmt::format("[lantmateriet-placename] Opening {}\n"
                  "[lantmateriet-placename] Read 2 place names from GeoPackage\n"
                  "[lantmateriet-placename] Import completed: 0 inserted, 0 updated, 2 unchanged, "
                  "1 deleted, 0 errors in ",
                  run.path));
}

}  // namespace
}  // namespace dv::lantmateriet::importers
