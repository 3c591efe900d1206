// The reader against GeoPackages written by an independent producer: GDAL's ogr2ogr (Debian
// package gdal-bin, installed by scripts/install-deps.sh). Our own test writer only shows
// that reader and writer agree; this shows that the reader reads what the world writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lantmateriet/importers/records.h"
#include "lantmateriet/gpkg/reader.h"
#include "support/gpkg_writer.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::lantmateriet::gpkg {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ColumnDef;

// Walks the PATH entries in order and stops at the first directory holding an executable with this
// name. An empty entry between two colons stands for the current directory, the POSIX reading,
// hence the "." fallback. With PATH unset the stream is empty, the loop body never runs and the
// result is false.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A GeoJSON feature carrying every column of the layer (null unless given), so that GDAL
// creates them all.
json Feature(const std::vector<ColumnDef>& columns, const json& geometry, json props) {
  json p = json::object();
  // Starts at index 2, so the first two entries of the column list never become properties. The
  // geometry travels in the feature's own member, and the names of the geometry and FID columns go
  // to ogr2ogr as layer options.
  for (std::size_t i = 2; i < columns.size(); ++i) p[columns[i].name] = nullptr;
  for (auto& [k, v] : props.items()) {
    // A key that isn't in the column list, such as a misspelt one, would otherwise become an extra
    // column in the layer while the intended one stayed null.
    if (!p.contains(k)) throw std::runtime_error("no column " + k);
    p[k] = v;
  }
  // The json library turns a braced list into an object when each element is a pair starting with
  // a string. A null geometry is valid GeoJSON and gives a row without a shape.
  return {{"type", "Feature"}, {"properties", p}, {"geometry", geometry}};
}

// Writes the features as GeoJSON and lets ogr2ogr add them to the GeoPackage as a layer.
void Ogr2ogrLayer(const testsupport::TempDir& dir, const fs::path& gpkg, const std::string& layer,
                   const std::string& geometry_type, const std::string& geometry_column,
                   const std::string& fid_column, const std::vector<json>& features) {
  const json fc = {{"type", "FeatureCollection"}, {"features", features}};
  const fs::path src = dir.Write(layer + ".geojson", fc.dump());
  std::vector<std::string> argv = {"ogr2ogr", "-f", "GPKG"};
  // The first call creates the GeoPackage. Later calls find it on disk and must open it for
  // update, so that their layer joins the ones already there.
  if (fs::exists(gpkg)) argv.push_back("-update");
  // -a_srs only assigns the reference system and does not reproject, so the numbers in the GeoJSON
  // reach the layer as SWEREF 99 TM coordinates. Without it GDAL would take GeoJSON input to be
  // WGS 84 degrees.
  argv.insert(argv.end(), {gpkg.string(), src.string(), "-nln", layer, "-nlt", geometry_type,
                           "-a_srs", "EPSG:3006", "-lco", "GEOMETRY_NAME=" + geometry_column,
                           "-lco", "FID=" + fid_column});
  const auto r = testsupport::RunProcess(argv);
  // A failed ASSERT returns from this helper only, not from the test that called it. Callers
  // therefore check HasFatalFailure() after each layer.
  ASSERT_EQ(r.exit_code, 0) << "ogr2ogr failed: " << r.err << r.out;
}

class GdalGeoPackage : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running.
  void SetUp() override {
    // Never skipped: without ogr2ogr this check of the reader would silently vanish.
    ASSERT_TRUE(OnPath("ogr2ogr"))
        << "ogr2ogr not found on PATH: install Debian's gdal-bin (scripts/install-deps.sh "
           "lists it); the GeoPackage interoperability test needs it";
  }
  testsupport::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it. It is only a name at first: the file
  // appears with the first Ogr2ogrLayer call.
  fs::path path_ = dir_ / "lm_kn0180.gpkg";
};

TEST_F(GdalGeoPackage, ReadsEveryKindOfLayer) {
  // Two polygons: the first has an outer ring and a hole, the second an outer ring alone. Mixing
  // up ring and polygon nesting would thus show in the WKT below. Each ring repeats its first
  // point at the end, as GeoJSON requires.
  const json square_with_hole = {
      {"type", "MultiPolygon"},
      {"coordinates",
       {{{{674000.5, 6580000.25},
          {674010.5, 6580000.25},
          {674010.5, 6580010.25},
          {674000.5, 6580000.25}},
         {{674002, 6580001}, {674003, 6580001}, {674003, 6580002}, {674002, 6580001}}},
        {{{1, 2}, {3, 2}, {3, 4}, {1, 2}}}}}};
  Ogr2ogrLayer(dir_, path_, "byggnad", "MULTIPOLYGON", "geometri", "fid",
                {Feature(testsupport::BuildingColumns(), square_with_hole,
                         {{"objektidentitet", "b-1"},
                          {"versiongiltigfran", "2021-03-04T05:06:07.89+01:00"},
                          {"lagesosakerhetplan", 0.5},
                          {"objektversion", 3},
                          {"byggnadsnamn1", "Slottet"}}),
                 Feature(testsupport::BuildingColumns(), nullptr, {{"objektidentitet", "b-2"}})});
  if (HasFatalFailure()) return;

  Ogr2ogrLayer(dir_, path_, "belagenhetsadress", "POINT", "adressplatspunkt", "fid",
                {Feature(testsupport::AddressColumns(),
                         {{"type", "Point"}, {"coordinates", {674032.123456, 6580822.654321}}},
                         {{"belagenhetsadress_objektidentitet", "a-1"},
                          {"versiongiltigfran", "2020-01-02T03:04:05Z"},
                          {"postnummer", 11122},
                          {"avvikerfranstandarden", 1},
                          {"kommunkod", "0180"},
                          {"postort", "Stockholm"}})});
  if (HasFatalFailure()) return;

  Ogr2ogrLayer(
      dir_, path_, "registerenhetsomradesyta", "POLYGON", "geom", "fid",
      {Feature(testsupport::PropertyColumns(),
               {{"type", "Polygon"}, {"coordinates", {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}}}},
               {{"objektidentitet", "p-1"},
                {"senastandrad", "2019-05-06T07:08:09Z"},
                {"enhet", 12},
                {"samjelittera", "ga:1"},
                {"osakertlage", 0}})});
  if (HasFatalFailure()) return;

  // The FID column is called "id" here, not "fid" as in the other layers. No feature sets it, so
  // GDAL numbers the rows itself, and the single row is expected back with id 1.
  Ogr2ogrLayer(
      dir_, path_, "kommun", "MULTIPOLYGON", "geometri", "id",
      {Feature(testsupport::MunicipalityColumns(),
               {{"type", "MultiPolygon"}, {"coordinates", {{{{0, 0}, {5, 0}, {5, 5}, {0, 0}}}}}},
               {{"objektidentitet", "k-1"},
                {"kommunkod", "0180"},
                {"beslutatnamn", "Stockholm"},
                {"landareal_varde", 18800},
                {"referensdatumfran", "2020-01-01"}})});
  if (HasFatalFailure()) return;

  auto opened = Reader::Open(path_.string());
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  // Refers into opened, which must outlive every query below.
  Reader& r = opened.value();
  const Context ctx;

  auto buildings = r.QueryBuildings(ctx);
  ASSERT_TRUE(buildings.ok()) << buildings.error().Message();
  // Fatal, because the lines below index both rows. They also expect the rows in the order the
  // features were written, b-1 before b-2.
  ASSERT_EQ(buildings->size(), 2u);
  const Building& b = (*buildings)[0];
  EXPECT_EQ(b.objekt_identitet, "b-1");
  EXPECT_EQ(b.srs_id, 3006);
  // Both the fraction .89 and the offset +01:00 must survive GDAL and the reader; a time
  // normalised to UTC would read 04:06:07.89Z and fail.
  EXPECT_EQ(common::FormatRfc3339(b.version_giltig_fran, true), "2021-03-04T05:06:07.89+01:00");
  EXPECT_EQ(b.lagesosakerhet_plan, 0.5);
  EXPECT_EQ(b.objektversion, 3);
  EXPECT_EQ(b.byggnadsnamn1, "Slottet");
  const auto record = lantmateriet::importers::NewBuildingRecord(b, path_.filename(), "0180");
  // The importer's WKT prints six decimals, so 674000.5 becomes 674000.500000, and the hole must
  // follow the outer ring inside the first polygon's parentheses.
  EXPECT_EQ(record.geom_wkt,
            "MULTIPOLYGON(((674000.500000 6580000.250000,674010.500000 6580000.250000,"
            "674010.500000 6580010.250000,674000.500000 6580000.250000),(674002.000000 "
            "6580001.000000,674003.000000 6580001.000000,674003.000000 6580002.000000,"
            "674002.000000 6580001.000000)),((1.000000 2.000000,3.000000 2.000000,3.000000 "
            "4.000000,1.000000 2.000000)))");
  EXPECT_EQ((*buildings)[1].objekt_identitet, "b-2");
  EXPECT_TRUE((*buildings)[1].geometry.empty());
  // A row without geometry reports srs_id 0, even though its layer was created with EPSG:3006.
  EXPECT_EQ((*buildings)[1].srs_id, 0);

  auto addresses = r.QueryAddresses(ctx);
  ASSERT_TRUE(addresses.ok()) << addresses.error().Message();
  ASSERT_EQ(addresses->size(), 1u);
  const Address& a = (*addresses)[0];
  EXPECT_TRUE(a.has_geometry);
  EXPECT_EQ(a.geometry, (Point{674032.123456, 6580822.654321}));
  EXPECT_EQ(a.srs_id, 3006);
  EXPECT_EQ(a.objekt_identitet, "a-1");
  EXPECT_EQ(common::FormatRfc3339(a.version_giltig_fran), "2020-01-02T03:04:05Z");
  EXPECT_EQ(a.postnummer, 11122);
  // Written as the number 1 and read as a bool; osakertlage covers the 0 case further down.
  EXPECT_TRUE(a.avviker_fran_standarden);
  EXPECT_EQ(a.kommunkod, "0180");
  // No value was given for this column, and a null must come back as an empty optional, not as 0.
  EXPECT_FALSE(a.lagestillaggsnummer.has_value());

  auto properties = r.QueryProperties(ctx);
  ASSERT_TRUE(properties.ok()) << properties.error().Message();
  ASSERT_EQ(properties->size(), 1u);
  const Property& p = (*properties)[0];
  ASSERT_EQ(p.geometry.size(), 1u);  // a Polygon becomes one polygon
  // Four points for a triangle, since the closing point is kept.
  EXPECT_EQ(p.geometry[0].exterior.size(), 4u);
  EXPECT_EQ(p.geometry[0].exterior[1], (Point{10, 0}));
  EXPECT_EQ(p.enhet, 12);
  EXPECT_EQ(p.samfallighetslittera, "ga:1");
  EXPECT_FALSE(p.osakert_lage);
  EXPECT_EQ(common::FormatRfc3339(p.senast_andrad), "2019-05-06T07:08:09Z");

  auto municipalities = r.QueryMunicipalities(ctx);
  ASSERT_TRUE(municipalities.ok()) << municipalities.error().Message();
  ASSERT_EQ(municipalities->size(), 1u);
  const Municipality& m = (*municipalities)[0];
  EXPECT_EQ(m.id, 1);
  EXPECT_EQ(m.geometry.size(), 1u);
  EXPECT_EQ(m.kommunkod, "0180");
  EXPECT_EQ(m.beslutat_namn, "Stockholm");
  EXPECT_EQ(m.landareal, 18800);
  // Written as a bare date, 2020-01-01, which is read as midnight UTC.
  EXPECT_EQ(common::FormatRfc3339(m.referensdatum_fran), "2020-01-01T00:00:00Z");

  // Layers this file lacks fail only when read.
  EXPECT_FALSE(r.QueryPlaceNames(ctx).ok());
}

}  // namespace
}  // namespace dv::lantmateriet::gpkg
