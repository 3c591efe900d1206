// The synthetic sample data (tools/lmsample/generate.py) read back through the program's own
// GeoPackage reader: every layer of every collection, in the layouts the reader expects.
#include <gtest/gtest.h>

#include <filesystem>

#include "lantmateriet/gpkg/reader.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace dv::lantmateriet::gpkg {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

const std::string kGenerator = std::string(DV_TEST_SOURCE_DIR) + "/tools/lmsample/generate.py";

// Puts --out and the test's own directory before the caller's arguments. The result comes back
// unchecked, because callers test for success as well as for a refused argument.
testsupport::RunResult Generate(const TempDir& dir, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"python3", kGenerator, "--out", dir.Str()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return testsupport::RunProcess(argv);
}

// Turns a failed open into an exception, so tests can hold the Reader as a plain value; GoogleTest
// reports the uncaught exception as a failure of that test with the reader's message. Moving the
// result first lets the Reader be moved out of it.
Reader Open(const fs::path& p) {
  auto r = Reader::Open(p.string());
  if (!r.ok()) throw std::runtime_error(r.error().Message());
  return std::move(r).value();
}

TEST(SampleData, EveryLayerReadsBackWithItsFields) {
  TempDir dir;
  // The checks below switch between the files of the two municipalities, so both codes are needed.
  auto g = Generate(dir, {"--kommuner", "0180,1480", "--rows", "123"});
  ASSERT_EQ(g.exit_code, 0) << g.err;

  Reader adr = Open(dir / "belagenhetsadresser" / "belagenhetsadresser_kn0180.gpkg");
  auto addresses = adr.QueryAddresses(Context());
  ASSERT_TRUE(addresses.ok()) << addresses.error().Message();
  ASSERT_EQ(addresses->size(), 123u);
  // This refers into the vector held by the result, so the result must outlive it. The size
  // assertion above keeps front() from being called on an empty vector.
  const Address& a = addresses->front();
  EXPECT_TRUE(a.has_geometry);
  EXPECT_EQ(a.srs_id, 3006);
  EXPECT_EQ(a.kommunkod, "0180");
  EXPECT_EQ(a.kommunnamn, "Stockholm");
  EXPECT_EQ(a.objekt_identitet.size(), 36u);
  EXPECT_FALSE(a.version_giltig_fran.IsZero());
  EXPECT_TRUE(a.postnummer.has_value());
  EXPECT_FALSE(a.adressomrade_faststallt_namn.empty());

  Reader byg = Open(dir / "byggnader" / "byggnader_kn1480.gpkg");
  auto buildings = byg.QueryBuildings(Context());
  ASSERT_TRUE(buildings.ok()) << buildings.error().Message();
  ASSERT_EQ(buildings->size(), 123u);
  // The last row is taken here, where the addresses used the first, so the far end of a layer is
  // covered too.
  const Building& b = buildings->back();
  ASSERT_EQ(b.geometry.size(), 1u);
  // A ring repeats its first point at the end, so five points make a four-cornered outline.
  EXPECT_EQ(b.geometry[0].exterior.size(), 5u);
  EXPECT_EQ(b.srs_id, 3006);
  EXPECT_TRUE(b.objektversion.has_value());
  EXPECT_FALSE(b.andamal1.empty());

  Reader fas = Open(dir / "fastighetsindelning" / "fastighetsindelning_kn0180.gpkg");
  auto props = fas.QueryProperties(Context());
  ASSERT_TRUE(props.ok()) << props.error().Message();
  ASSERT_EQ(props->size(), 123u);
  EXPECT_EQ((*props)[0].geometry.at(0).holes.size(), 1u);  // every tenth parcel has a hole
  EXPECT_EQ((*props)[1].geometry.at(0).holes.size(), 0u);
  EXPECT_EQ((*props)[0].kommunkod, "0180");
  EXPECT_FALSE((*props)[0].senast_andrad.IsZero());
  EXPECT_TRUE((*props)[0].enhet.has_value());

  Reader ort = Open(dir / "ortnamn" / "ortnamn_kn1480.gpkg");
  auto names = ort.QueryPlaceNames(Context());
  ASSERT_TRUE(names.ok()) << names.error().Message();
  ASSERT_EQ(names->size(), 123u);
  EXPECT_TRUE((*names)[5].has_geometry);
  EXPECT_EQ((*names)[5].kommunkod, "1480");
  // Numbering starts at one, so the row at index 5 carries 6.
  EXPECT_EQ((*names)[5].lopnummer, 6.0);

  Reader adm = Open(dir / "kommun-lan-rike" / "kommun-lan-rike_kn1480.gpkg");
  auto kommuner = adm.QueryMunicipalities(Context());
  auto lan = adm.QueryCounties(Context());
  auto rike = adm.QueryCountries(Context());
  ASSERT_TRUE(kommuner.ok()) << kommuner.error().Message();
  ASSERT_TRUE(lan.ok()) << lan.error().Message();
  ASSERT_TRUE(rike.ok()) << rike.error().Message();
  // The row count asked for does not apply here: this file holds one municipality although --rows
  // was 123.
  ASSERT_EQ(kommuner->size(), 1u);
  EXPECT_EQ((*kommuner)[0].kommunkod, "1480");
  // The name is compared as UTF-8 bytes. A hex escape runs on for as long as hex digits follow, so
  // spelling it this way works only because the next letter, t, is not one.
  EXPECT_EQ((*kommuner)[0].namn_kortform, "G\xC3\xB6teborg");
  EXPECT_FALSE((*kommuner)[0].referensdatum_fran.IsZero());
  EXPECT_EQ((*lan)[0].lanskod, "14");
  EXPECT_EQ((*rike)[0].landskod, "SE");
}

TEST(SampleData, ArchivesAndCatalogueForTheDemoServer) {
  TempDir dir;
  auto g =
      Generate(dir, {"--kommuner", "0114", "--collections", "ortnamn", "--rows", "0", "--zip"});
  ASSERT_EQ(g.exit_code, 0) << g.err;
  EXPECT_TRUE(fs::exists(dir / "ortnamn" / "ortnamn_kn0114.zip"));
  const std::string cat = testsupport::ReadFile(dir / "catalogue.json");
  EXPECT_NE(cat.find("\"title\": \"Ortnamn f\xC3\xB6r Upplands V\xC3\xA4sby kommun\""),
            std::string::npos)
      << cat;
  // With zero rows the layer must still exist in the file: the query has to succeed and give an
  // empty list, not an error.
  Reader empty = Open(dir / "ortnamn" / "ortnamn_kn0114.gpkg");
  auto rows = empty.QueryPlaceNames(Context());
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());

  // An unknown code must fail the whole run and be named in the error output.
  auto bad = Generate(dir, {"--kommuner", "9999"});
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.err.find("unknown municipality code '9999'"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace dv::lantmateriet::gpkg
