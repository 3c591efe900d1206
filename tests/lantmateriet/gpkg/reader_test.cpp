/*
 * Writes small GeoPackages into a temporary directory, opens them with Reader and compares the
 * records and error texts that come back. A table's column list and a few named cells make a row,
 * the writer stores it and is destroyed, and then the reader opens the finished file and turns
 * each row into a record. The tests separate three outcomes: values that quietly become zero
 * values, geometries that are described in the record's geometry_error while the row stays, and
 * conversions that fail the whole read. The rest covers paths, leaving the file untouched, row
 * order, closing and cancellation.
 */
#include "lantmateriet/gpkg/reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include "support/gpkg_writer.h"
#include "support/temp_dir.h"

namespace dv::lantmateriet::gpkg {
namespace {

namespace fs = std::filesystem;
using namespace testsupport;

// One closed exterior ring of five points and no holes; tests below rely on both the ring size and
// on point 2 being (10, 10).
const PolygonXY kSquare = {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}};

// Comparing the text checks the offset and the fraction digits as well as the instant:
// 05:06:07.89+01:00 must not come back as the same moment in UTC.
std::string FmtTs(const Timestamp& t) { return common::FormatRfc3339(t, true); }

// A GeoPackage with one layer table and the given rows.
fs::path MakeGpkg(const TempDir& dir, const std::string& table,
                   const std::vector<ColumnDef>& columns,
                   const std::vector<std::vector<Value>>& rows,
                   const std::string& name = "t.gpkg") {
  // The writer is a local object, so it is destroyed before the caller can open the path. Two
  // files in one directory need different names, since the default is the same on each call.
  const fs::path path = dir / name;
  GpkgFile f(path);
  f.AddTable(table, columns);
  for (const auto& r : rows) f.Insert(table, r);
  return path;
}

// Throws instead of using ASSERT, which needs a function returning void. GoogleTest reports the
// exception as a failure of the running test, with the reader's message.
Reader OpenOk(const fs::path& path) {
  auto r = Reader::Open(path.string());
  if (!r.ok()) throw std::runtime_error(r.error().Message());
  return std::move(r).value();
}

// Runs fn with the working directory switched to dir.
template <typename Fn>
void InDir(const fs::path& dir, Fn fn) {
  // The working directory belongs to the whole process, so it is put back on both ways out. A
  // failed ASSERT inside fn is an ordinary return and reaches the last line; an exception goes
  // through the handler and is passed on.
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  try {
    fn();
  } catch (...) {
    fs::current_path(old);
    throw;
  }
  fs::current_path(old);
}

TEST(ReaderOpen, RefusesWhatIsNoGeoPackageAndChangesNothing) {
  TempDir dir;
  const fs::path missing = dir / "missing.gpkg";
  const fs::path text = dir.Write("text.gpkg", "this is not a database\n");
  const fs::path plain = dir / "plain.gpkg";
  {
    // A sound SQLite database with a layer table but without the GeoPackage metadata, so the
    // refusal has to come from the missing gpkg_contents and not from the file format.
    GpkgFile f(plain, /*with_metadata=*/false);
    f.Exec("CREATE TABLE byggnad (fid INTEGER PRIMARY KEY, geometri BLOB)");
  }
  const std::string plain_bytes = ReadFile(plain);
  // A path that does not exist, a text file, a plain database and a directory all give the same
  // message, so callers need not tell these cases apart.
  for (const fs::path& p : {missing, text, plain, dir.Path()}) {
    auto r = Reader::Open(p.string());
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error().Message(), "not a valid GeoPackage file (missing gpkg_contents table)");
  }
  // SQLite creates a missing file when it is opened with the create flag, so this shows that Open
  // does not ask for that.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(ReadFile(text), "this is not a database\n");
  EXPECT_EQ(ReadFile(plain), plain_bytes);
}

TEST(ReaderOpen, PathIsAFileNameNeverAnSqliteUriOrSpecialName) {
  TempDir dir;
  // These files really carry names that SQLite can give a special meaning. Their single rows have
  // fid 1 and 2, so the fid read back below proves which file was opened.
  MakeGpkg(dir, "byggnad", BuildingColumns(), {RowOf(BuildingColumns(), 1, {})},
            "file:lm.gpkg");
  MakeGpkg(dir, "byggnad", BuildingColumns(), {RowOf(BuildingColumns(), 2, {})}, ":memory:");
  // The names have to be relative for this test: with a directory in front they would no longer
  // begin with "file:" or equal ":memory:", and SQLite would see ordinary paths.
  InDir(dir.Path(), [&] {
    // A URI would open lm.gpkg with mode=rwc and create it; a plain name does neither.
    auto uri = Reader::Open("file:missing.gpkg?mode=rwc");
    ASSERT_FALSE(uri.ok());
    EXPECT_EQ(uri.error().Message(), kNotAGeoPackage);
    EXPECT_FALSE(fs::exists("missing.gpkg"));
    EXPECT_FALSE(fs::exists("file:missing.gpkg?mode=rwc"));

    for (const auto& [name, fid] : {std::pair{"file:lm.gpkg", 1}, std::pair{":memory:", 2}}) {
      auto r = Reader::Open(name);
      ASSERT_TRUE(r.ok()) << name << ": " << r.error().Message();
      EXPECT_EQ(r->Path(), name);
      auto rows = r->QueryBuildings(Context::Background());
      ASSERT_TRUE(rows.ok()) << rows.error().Message();
      ASSERT_EQ(rows->size(), 1u);
      EXPECT_EQ((*rows)[0].fid, fid);
    }
    // SQLite takes an empty name as a request for a private temporary database, which would open
    // without error; the reader must refuse it instead.
    auto empty = Reader::Open("");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().Message(), kNotAGeoPackage);
  });
  // The explicit length keeps the zero byte inside the string. Handed on as a C string the path
  // would end at "a" and name another file.
  EXPECT_FALSE(Reader::Open(std::string("a\0b", 3)).ok());
}

TEST(ReaderOpen, ReadingLeavesTheFileUnchanged) {
  TempDir dir;
  const auto path =
      MakeGpkg(dir, "byggnad", BuildingColumns(),
                {RowOf(BuildingColumns(), 1, {{"geometri", Gpb(WkbPolygon(kSquare))}})});
  const std::string before = ReadFile(path);
  // The number of directory entries is compared as well as the bytes, because SQLite can put
  // journal or shared-memory files next to a database without changing the database itself.
  const auto files_before = std::distance(fs::directory_iterator(dir.Path()), {});
  {
    Reader r = OpenOk(path);
    ASSERT_TRUE(r.QueryBuildings(Context::Background()).ok());
    // The file has no address layer, so this read fails. A failed read must leave the file as
    // untouched as a successful one.
    EXPECT_FALSE(r.QueryAddresses(Context::Background()).ok());
    EXPECT_TRUE(r.Close().ok());
    EXPECT_TRUE(r.Close().ok());  // a second close does nothing
  }
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), files_before);
}

TEST(ReaderLayers, AddressFieldsComeFromTheirColumns) {
  TempDir dir;
  const auto cols = AddressColumns();
  // Several cells use a storage type other than the field's on purpose. The text "+11122" must
  // become the integer 11122, the integer 2010 must become text, and the flag value 2 must count
  // as true, as anything but zero does.
  std::initializer_list<std::pair<std::string, Value>> cells = {
      {"adressplatspunkt", Gpb(WkbPoint(6581234.5, 674321.25), 3006, 1)},
      {"belagenhetsadress_objektidentitet", std::string("oid")},
      {"versiongiltigfran", std::string("2021-03-04T05:06:07.89+01:00")},
      {"adressplatsnummer", std::string("12")},
      {"statusforbelagenhetsadress", std::string("Gällande")},
      {"bokstavstillagg", std::string("B")},
      {"lagestillagg", std::string("UH")},
      {"lagestillaggsnummer", std::int64_t{1101}},
      {"adressplatstyp", std::string("Gatuadressplats")},
      {"insamlingslage", std::string("Infart")},
      {"avvikerfranstandarden", std::int64_t{2}},
      {"avvikandeadressplatsbeteckning", std::string("avv")},
      {"postnummer", std::string("+11122")},
      {"postort", std::string("Stockholm")},
      {"popularnamn", std::string("pop")},
      {"anlaggningstyp", std::string("at")},
      {"anlaggningstext", std::string("atext")},
      {"distriktskod", std::int64_t{2010}},
      {"distriktsnamn", std::string("dn")},
      {"lanskod", std::string("01")},
      {"kommunkod", std::string("0180")},
      {"kommunnamn", std::string("Stockholm")},
      {"kommundel_faststalltnamn", std::string("kd")},
      {"adressomrade_faststalltnamn", std::string("Drottninggatan")},
      {"adressomradestyp", std::string("Gata")},
      {"gardsadressomrade_faststalltnamn", std::string("gard")},
      {"registerenhetsreferens_objektidentitet", std::string("ref")},
  };
  // The 7 goes into the key column and is expected back as the fid.
  Reader r = OpenOk(MakeGpkg(dir, "belagenhetsadress", cols, {RowOf(cols, 7, cells)}));
  auto rows = r.QueryAddresses(Context::Background());
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  ASSERT_EQ(rows->size(), 1u);
  const Address& a = (*rows)[0];
  EXPECT_EQ(a.fid, 7);
  EXPECT_TRUE(a.has_geometry);
  // Without has_geometry a missing point could not be told from a real one at (0, 0), which is
  // what the next test's row gives.
  EXPECT_EQ(a.geometry, (Point{6581234.5, 674321.25}));
  EXPECT_EQ(a.srs_id, 3006);
  EXPECT_EQ(a.objekt_identitet, "oid");
  EXPECT_EQ(FmtTs(a.version_giltig_fran), "2021-03-04T05:06:07.89+01:00");
  EXPECT_EQ(a.adressplatsnummer, "12");
  EXPECT_EQ(a.status_for_belagenhetsadress, "Gällande");
  EXPECT_EQ(a.bokstavstillagg, "B");
  EXPECT_EQ(a.lagestillagg, "UH");
  EXPECT_EQ(a.lagestillaggsnummer, 1101);
  EXPECT_EQ(a.adressplatstyp, "Gatuadressplats");
  EXPECT_EQ(a.insamlingslage, "Infart");
  EXPECT_TRUE(a.avviker_fran_standarden);
  EXPECT_EQ(a.avvikande_adressplatsbeteckning, "avv");
  EXPECT_EQ(a.postnummer, 11122);
  EXPECT_EQ(a.postort, "Stockholm");
  EXPECT_EQ(a.popularnamn, "pop");
  EXPECT_EQ(a.anlaggningstyp, "at");
  EXPECT_EQ(a.anlaggningstext, "atext");
  EXPECT_EQ(a.distriktskod, "2010");  // an integer in a text column gives its digits
  EXPECT_EQ(a.distriktsnamn, "dn");
  EXPECT_EQ(a.lanskod, "01");
  EXPECT_EQ(a.kommunkod, "0180");
  EXPECT_EQ(a.kommunnamn, "Stockholm");
  EXPECT_EQ(a.kommundel_faststallt_namn, "kd");
  EXPECT_EQ(a.adressomrade_faststallt_namn, "Drottninggatan");
  EXPECT_EQ(a.adressomradestyp, "Gata");
  EXPECT_EQ(a.gardsadressomrade_faststallt_namn, "gard");
  EXPECT_EQ(a.registerenhetsreferens_objekt_identitet, "ref");
}

TEST(ReaderLayers, NullsGiveZeroValues) {
  TempDir dir;
  const auto cols = AddressColumns();
  // Only the key is given. Optional numbers must then be without a value, while text becomes
  // empty, the flag false and the time zero, so for those three a NULL cannot be told from a
  // stored zero value.
  Reader r = OpenOk(MakeGpkg(dir, "belagenhetsadress", cols, {RowOf(cols, 1, {})}));
  auto rows = r.QueryAddresses(Context::Background());
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  const Address& a = rows->at(0);
  EXPECT_FALSE(a.has_geometry);
  EXPECT_EQ(a.geometry, (Point{0, 0}));
  EXPECT_EQ(a.srs_id, 0);
  EXPECT_EQ(a.objekt_identitet, "");
  EXPECT_TRUE(a.version_giltig_fran.IsZero());
  EXPECT_FALSE(a.lagestillaggsnummer.has_value());
  EXPECT_FALSE(a.postnummer.has_value());
  EXPECT_FALSE(a.avviker_fran_standarden);
}

TEST(ReaderLayers, BuildingPropertyAndPlaceNameFields) {
  TempDir dir;
  // The three layers share one file and one reader, so the reads below also show that querying one
  // layer does not disturb the next.
  const fs::path path = dir / "all.gpkg";
  {
    GpkgFile f(path);
    const auto b = BuildingColumns();
    f.AddTable("byggnad", b);
    // Numbers are stored in mixed forms here: the integer 2 for a real field, the text "-31" for
    // an integer and the real 5.0 for an integer. Each has an exact value in the field's type, so
    // none may be refused. The geometry has a big-endian header over little-endian WKB.
    f.Insert("byggnad",
             RowOf(b, 3,
                    {{"geometri", Gpb(WkbMultipolygon({kSquare, kSquare}), 3006, 2, false)},
                     {"objektidentitet", std::string("b-oid")},
                     {"versiongiltigfran", std::string("2020-01-02T03:04:05Z")},
                     {"lagesosakerhetplan", 0.5},
                     {"lagesosakerhethojd", std::int64_t{2}},
                     {"ursprunglig_organisation", std::string("LM")},
                     {"objektversion", std::int64_t{4}},
                     {"objekttypnr", std::string("-31")},
                     {"objekttyp", std::string("Bostad")},
                     {"insamlingslage", std::string("Fasad")},
                     {"byggnadsnamn1", std::string("n1")},
                     {"byggnadsnamn2", std::string("n2")},
                     {"byggnadsnamn3", std::string("n3")},
                     {"husnummer", 5.0},
                     {"huvudbyggnad", std::string("Ja")},
                     {"andamal1", std::string("a1")},
                     {"andamal2", std::string("a2")},
                     {"andamal3", std::string("a3")},
                     {"andamal4", std::string("a4")},
                     {"andamal5", std::string("a5")}}));
    const auto p = PropertyColumns();
    f.AddTable("registerenhetsomradesyta", p);
    // The area number is stored as 0, which must come back as a value and not as a missing one.
    f.Insert("registerenhetsomradesyta",
             RowOf(p, 4,
                    {{"geom", Gpb(WkbPolygon(kSquare))},
                     {"objektidentitet", std::string("p-oid")},
                     {"registerenhetsreferens", std::string("ref")},
                     {"objekttyp", std::string("Fastighet")},
                     {"senastandrad", std::string("2019-05-06T07:08:09.123456789-02:30")},
                     {"lanskod", std::string("01")},
                     {"kommunkod", std::string("0180")},
                     {"kommunnamn", std::string("Stockholm")},
                     {"trakt", std::string("Trakt")},
                     {"block", std::string("1")},
                     {"enhet", std::int64_t{12}},
                     {"omradesnummer", std::int64_t{0}},
                     {"samjelittera", std::string("ga:1")},
                     {"osakertlage", std::int64_t{1}},
                     {"etikett", std::string("Trakt 1:12")}}));
    const auto n = PlacenameColumns();
    f.AddTable("ortnamn", n);
    // Both the header and the WKB are big-endian here, and the serial number is text that has to
    // be read as the real 4711.0.
    f.Insert("ortnamn", RowOf(n, 5,
                               {{"geom", Gpb(WkbPoint(1.25, -2.5, false), 3006, 0, false)},
                                {"ortnamn", std::string("Ale")},
                                {"kvartsruta", std::string("7a")},
                                {"nkoordinat", std::int64_t{6500000}},
                                {"ekoordinat", std::int64_t{-5}},
                                {"lanskod", std::string("14")},
                                {"kommunkod", std::string("1440")},
                                {"detaljtyp", std::string("ORT")},
                                {"sprak", std::string("sv")},
                                {"lopnummer", std::string("4711")},
                                {"sockenstadkod", std::string("sk")},
                                {"sockenstadnamn", std::string("sn")}}));
  }
  Reader r = OpenOk(path);
  auto buildings = r.QueryBuildings(Context::Background());
  ASSERT_TRUE(buildings.ok()) << buildings.error().Message();
  const Building& b = buildings->at(0);
  EXPECT_EQ(b.fid, 3);
  EXPECT_EQ(b.geometry.size(), 2u);
  EXPECT_EQ(b.srs_id, 3006);
  EXPECT_EQ(b.objekt_identitet, "b-oid");
  EXPECT_EQ(FmtTs(b.version_giltig_fran), "2020-01-02T03:04:05Z");
  EXPECT_EQ(b.lagesosakerhet_plan, 0.5);
  EXPECT_EQ(b.lagesosakerhet_hojd, 2.0);
  EXPECT_EQ(b.ursprunglig_organisation, "LM");
  EXPECT_EQ(b.objektversion, 4);
  EXPECT_EQ(b.objekttypnr, -31);
  EXPECT_EQ(b.objekttyp, "Bostad");
  EXPECT_EQ(b.insamlingslage, "Fasad");
  // The texts are joined in field order, so one comparison checks three columns: two swapped
  // columns would give "n2n1n3" instead.
  EXPECT_EQ(b.byggnadsnamn1 + b.byggnadsnamn2 + b.byggnadsnamn3, "n1n2n3");
  EXPECT_EQ(b.husnummer, 5);
  EXPECT_EQ(b.huvudbyggnad, "Ja");
  EXPECT_EQ(b.andamal1 + b.andamal2 + b.andamal3 + b.andamal4 + b.andamal5, "a1a2a3a4a5");

  auto props = r.QueryProperties(Context::Background());
  ASSERT_TRUE(props.ok()) << props.error().Message();
  const Property& p = props->at(0);
  EXPECT_EQ(p.fid, 4);
  ASSERT_EQ(p.geometry.size(), 1u);
  EXPECT_EQ(p.geometry[0].exterior.size(), 5u);
  EXPECT_EQ(p.objekt_identitet, "p-oid");
  EXPECT_EQ(p.registerenhetsreferens, "ref");
  EXPECT_EQ(p.objekttyp, "Fastighet");
  EXPECT_EQ(FmtTs(p.senast_andrad), "2019-05-06T07:08:09.123456789-02:30");
  EXPECT_EQ(p.lanskod + p.kommunkod + p.kommunnamn, "010180Stockholm");
  EXPECT_EQ(p.trakt, "Trakt");
  EXPECT_EQ(p.block, "1");
  EXPECT_EQ(p.enhet, 12);
  EXPECT_EQ(p.omradesnummer, 0);
  // The column samjelittera fills a field with a different name, so a search for the column name
  // does not lead to the field.
  EXPECT_EQ(p.samfallighetslittera, "ga:1");
  EXPECT_TRUE(p.osakert_lage);
  EXPECT_EQ(p.etikett, "Trakt 1:12");

  auto names = r.QueryPlaceNames(Context::Background());
  ASSERT_TRUE(names.ok()) << names.error().Message();
  const PlaceName& n = names->at(0);
  EXPECT_EQ(n.fid, 5);
  EXPECT_TRUE(n.has_geometry);
  EXPECT_EQ(n.geometry, (Point{1.25, -2.5}));
  EXPECT_EQ(n.ortnamn, "Ale");
  EXPECT_EQ(n.kvartsruta, "7a");
  EXPECT_EQ(n.nkoordinat, 6500000);
  EXPECT_EQ(n.ekoordinat, -5);
  EXPECT_EQ(n.lanskod + n.kommunkod + n.detaljtyp + n.sprak, "141440ORTsv");
  EXPECT_EQ(n.lopnummer, 4711.0);
  EXPECT_EQ(n.sockenstadkod + n.sockenstadnamn, "sksn");
}

TEST(ReaderLayers, AdministrativeUnitsShareOneLayout) {
  TempDir dir;
  const fs::path path = dir / "admin.gpkg";
  // Returns a vector because the cells are extended and used after the call; an initializer list
  // returned from here would refer to an array that is already gone. The prefix goes into the id,
  // type and name texts, so a row read from the wrong layer shows up as "m-oid" where "c-oid"
  // belongs.
  auto common_cells = [](const char* prefix) {
    const std::string p = prefix;
    return std::vector<std::pair<std::string, Value>>{
        {"geometri", Gpb(WkbPolygon(kSquare))},
        {"objektidentitet", p + "-oid"},
        {"objektversion", std::int64_t{3}},
        {"versiongiltigfran", std::string("2020-01-01T00:00:00Z")},
        {"versiongiltigtill", std::string("")},
        {"objekttyp", p + "-typ"},
        {"enhetstyp", std::string("et")},
        {"gransstatus", std::string("gs")},
        {"landskod", std::string("SE")},
        {"hogstaforvaltningsniva", std::string("hf")},
        {"beslutatnamn", p + "-namn"},
        {"namnkortform", std::string("nk")},
        {"landareal_varde", std::int64_t{100}},
        {"vattenareal_varde", std::int64_t{20}},
        {"totalareal_varde", std::int64_t{120}},
        {"referensdatumfran", std::string("2020-02-29")},
        {"referensdatumtill", std::string("2020-02-30")}};
  };
  // Looks up each cell's column by name and overwrites that position in its own copy of the row. A
  // name that matches no column is skipped without a word, so a misspelt cell shows up later as a
  // zero value in the record.
  auto fill = [](std::vector<Value> row, const std::vector<ColumnDef>& cols,
                 const std::vector<std::pair<std::string, Value>>& cells) {
    for (const auto& [name, v] : cells) {
      for (std::size_t i = 0; i < cols.size(); ++i) {
        if (cols[i].name == name) row[i] = v;
      }
    }
    return row;
  };
  {
    GpkgFile f(path);
    const auto m = MunicipalityColumns(), c = CountyColumns(), k = CountryColumns();
    f.AddTable("kommun", m);
    f.AddTable("lan", c);
    f.AddTable("rike", k);
    // The layers differ in their code columns: municipalities add a county and a municipality
    // code, counties a code and a letter, and the country one identification code.
    auto mc = common_cells("m");
    mc.push_back({"lanskod", std::string("01")});
    mc.push_back({"kommunkod", std::string("0180")});
    // The keys 11, 12 and 13 differ between the tables, so each id below can come from one layer
    // only.
    f.Insert("kommun", fill(RowOf(m, 11, {}), m, mc));
    auto cc = common_cells("c");
    cc.push_back({"lanskod", std::string("01")});
    cc.push_back({"lansbokstav", std::string("AB")});
    f.Insert("lan", fill(RowOf(c, 12, {}), c, cc));
    auto kc = common_cells("k");
    kc.push_back({"nationellidentifieringskod", std::string("nik")});
    f.Insert("rike", fill(RowOf(k, 13, {}), k, kc));
  }
  Reader r = OpenOk(path);
  auto ms = r.QueryMunicipalities(Context::Background());
  auto cs = r.QueryCounties(Context::Background());
  auto ks = r.QueryCountries(Context::Background());
  ASSERT_TRUE(ms.ok()) << ms.error().Message();
  ASSERT_TRUE(cs.ok()) << cs.error().Message();
  ASSERT_TRUE(ks.ok()) << ks.error().Message();
  const Municipality& m = ms->at(0);
  EXPECT_EQ(m.id, 11);
  EXPECT_EQ(m.geometry.size(), 1u);
  EXPECT_EQ(m.srs_id, 3006);
  EXPECT_EQ(m.objekt_identitet, "m-oid");
  EXPECT_EQ(m.objektversion, 3);
  EXPECT_EQ(FmtTs(m.version_giltig_fran), "2020-01-01T00:00:00Z");
  // The cell holds an empty text, not NULL, and still gives the zero time.
  EXPECT_TRUE(m.version_giltig_till.IsZero());
  EXPECT_EQ(m.objekttyp, "m-typ");
  EXPECT_EQ(m.enhetstyp + m.gransstatus, "etgs");
  EXPECT_EQ(m.lanskod + m.kommunkod + m.landskod, "010180SE");
  EXPECT_EQ(m.hogsta_forvaltningsniva, "hf");
  EXPECT_EQ(m.beslutat_namn, "m-namn");
  EXPECT_EQ(m.namn_kortform, "nk");
  EXPECT_EQ(m.landareal, 100);
  EXPECT_EQ(m.vattenareal, 20);
  EXPECT_EQ(m.totalareal, 120);
  // A date without a time is read as midnight UTC. 2020 is a leap year, so February 29 exists,
  // while the 30th in the neighbouring column gives the zero time and does not fail the read.
  EXPECT_EQ(FmtTs(m.referensdatum_fran), "2020-02-29T00:00:00Z");
  EXPECT_TRUE(m.referensdatum_till.IsZero());  // no such day

  const County& c = cs->at(0);
  EXPECT_EQ(c.id, 12);
  EXPECT_EQ(c.lanskod + c.lansbokstav + c.landskod, "01ABSE");
  EXPECT_EQ(c.beslutat_namn, "c-namn");
  EXPECT_EQ(c.totalareal, 120);

  const Country& k = ks->at(0);
  EXPECT_EQ(k.id, 13);
  EXPECT_EQ(k.landskod + k.nationell_identifieringskod, "SEnik");
  EXPECT_EQ(k.hogsta_forvaltningsniva, "hf");
  EXPECT_EQ(FmtTs(k.referensdatum_fran), "2020-02-29T00:00:00Z");
}

// Every kind of bad geometry leaves the zero geometry and srs_id 0; the row stays.
TEST(ReaderLayers, UndecodableGeometryLeavesZeroValues) {
  const ByteVec good_point = Gpb(WkbPoint(5, 6));
  // The position in this list matters, because the checks below use it: 0 and 1 count as no
  // geometry at all, 2, 5 and 6 have their messages compared, and 7 is the polygon that the
  // building layer can decode. New entries belong at the end, or those numbers must move too.
  const std::vector<Value> bad = {
      Null{},
      ByteVec{},
      ByteVec{'G', 'P', 0, 1},
      ByteVec{'X', 'P', 0, 1, 0, 0, 0, 0, 1},
      ByteVec(good_point.begin(), good_point.end() - 3),
      Gpb(WkbBuilder().Byte(1).U32(2).U32(0).Bytes()),                   // a line string
      Gpb(WkbBuilder().Byte(1).U32(1001).F64(1).F64(2).F64(3).Bytes()),  // a point with Z
      Gpb(WkbPolygon(kSquare)),                                         // a polygon
      std::string("GP not a blob"),
  };
  TempDir dir;
  const fs::path path = dir / "bad.gpkg";
  {
    GpkgFile f(path);
    const auto n = PlacenameColumns();
    const auto b = BuildingColumns();
    f.AddTable("ortnamn", n);
    f.AddTable("byggnad", b);
    std::int64_t key = 1;
    // Each value goes into both a point layer and a polygon layer under the same key, so position
    // i in the list is row i of either result.
    for (const auto& v : bad) {
      f.Insert("ortnamn", RowOf(n, key, {{"geom", v}, {"ortnamn", std::string("x")}}));
      f.Insert("byggnad", RowOf(b, key, {{"geometri", v}, {"objektidentitet", std::string("x")}}));
      ++key;
    }
    // In a polygon layer a point is just as undecodable.
    f.Insert("byggnad", RowOf(b, key, {{"geometri", good_point}}));
    // By now the key is 10, one past the nine bad values. This good point comes last and shows
    // that the bad rows before it do not stop the read or leak into it.
    f.Insert("ortnamn", RowOf(n, key, {{"geom", good_point}}));
  }
  Reader r = OpenOk(path);
  auto names = r.QueryPlaceNames(Context::Background());
  ASSERT_TRUE(names.ok()) << names.error().Message();
  ASSERT_EQ(names->size(), bad.size() + 1);
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_FALSE((*names)[i].has_geometry) << i;
    EXPECT_EQ((*names)[i].geometry, (Point{0, 0})) << i;
    EXPECT_EQ((*names)[i].srs_id, 0) << i;
    EXPECT_EQ((*names)[i].ortnamn, "x") << i;
    // A missing geometry is none; one that is there but does not decode says why.
    EXPECT_EQ((*names)[i].geometry_error.empty(), i < 2) << i << (*names)[i].geometry_error;
  }
  EXPECT_EQ((*names)[2].geometry_error, "GPB data too short");
  // The empty line string has 1 + 4 + 4 = 9 bytes, fewer than the 21 of a point. The length is
  // checked before the type, so the message is about length; the point with Z has 29 bytes, gets
  // past that check and is refused for its type.
  EXPECT_EQ((*names)[5].geometry_error, "GPB data too short for WKB point");
  EXPECT_EQ((*names)[6].geometry_error, "expected Point (type 1), got type 1001");
  EXPECT_TRUE(names->back().has_geometry);
  EXPECT_EQ(names->back().geometry, (Point{5, 6}));
  EXPECT_EQ(names->back().geometry_error, "");

  auto buildings = r.QueryBuildings(Context::Background());
  ASSERT_TRUE(buildings.ok()) << buildings.error().Message();
  ASSERT_EQ(buildings->size(), bad.size() + 1);
  // The loop runs one step beyond the bad list, to the good point. In this layer that row is an
  // error as well, because a point is not a polygon.
  for (std::size_t i = 0; i < buildings->size(); ++i) {
    const bool polygon = i == 7;  // the one polygon among the bad points
    EXPECT_EQ((*buildings)[i].geometry.empty(), !polygon) << i;
    EXPECT_EQ((*buildings)[i].srs_id, polygon ? 3006 : 0) << i;
    EXPECT_EQ((*buildings)[i].geometry_error.empty(), polygon || i < 2) << i;
  }
}

// A geometry that decodes to no place: kept as decoded, named in geometry_error.
TEST(ReaderLayers, GeometryOfNoPlaceIsNamed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TempDir dir;
  const fs::path path = dir / "odd.gpkg";
  {
    GpkgFile f(path);
    const auto n = PlacenameColumns();
    const auto b = BuildingColumns();
    f.AddTable("ortnamn", n);
    f.AddTable("byggnad", b);
    // These blobs are well formed and decode, so what they report comes from the check on
    // coordinates and rings that follows decoding. That makes them different from the blobs above,
    // whose geometry is left at zero.
    f.Insert("ortnamn", RowOf(n, 1, {{"geom", Gpb(WkbPoint(nan, 6580000))}}));
    f.Insert("ortnamn", RowOf(n, 2, {{"geom", Gpb(WkbPoint(670000, 6.58e13))}}));
    f.Insert("byggnad",
             RowOf(b, 1, {{"geometri", Gpb(WkbPolygon({{{0, 0}, {1, 0}}}))}}));
  }
  Reader r = OpenOk(path);
  auto names = r.QueryPlaceNames(Context::Background());
  ASSERT_TRUE(names.ok()) << names.error().Message();
  ASSERT_EQ(names->size(), 2u);
  EXPECT_EQ((*names)[0].geometry_error, "coordinate (nan, 6580000) is not a finite number");
  EXPECT_EQ((*names)[1].geometry_error,
            "coordinate (670000, 65800000000000) lies far outside the area of SRS 3006");
  // The first row's geometry is not compared, since a NaN coordinate is unequal to itself.
  EXPECT_EQ((*names)[1].geometry, (Point{670000, 6.58e13}));
  auto buildings = r.QueryBuildings(Context::Background());
  ASSERT_TRUE(buildings.ok()) << buildings.error().Message();
  ASSERT_EQ(buildings->size(), 1u);
  EXPECT_EQ((*buildings)[0].geometry_error,
            "ring 1 of polygon 1 has 2 points, fewer than the 4 a ring needs");
  // The polygon with its two-point ring is still in the record, so a caller that needs usable
  // shapes has to look at geometry_error and not just at whether the geometry is empty.
  EXPECT_EQ((*buildings)[0].geometry.size(), 1u);
}

TEST(ReaderLayers, EmptyLayerAndRowOrder) {
  TempDir dir;
  const auto cols = BuildingColumns();
  const fs::path path = dir / "o.gpkg";
  {
    GpkgFile f(path);
    f.AddTable("byggnad", cols);
    f.AddTable("ortnamn", PlacenameColumns());
    // Inserted out of order on purpose: the rows must come back by key and not in the order of
    // insertion.
    for (std::int64_t k : {30, 10, 20}) f.Insert("byggnad", RowOf(cols, k, {}));
  }
  Reader r = OpenOk(path);
  auto empty = r.QueryPlaceNames(Context::Background());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // The second pass shows that a query starts at the first row again and does not carry on from
  // where the previous one ended.
  for (int pass = 0; pass < 2; ++pass) {
    auto rows = r.QueryBuildings(Context::Background());
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].fid, 10);
    EXPECT_EQ((*rows)[1].fid, 20);
    EXPECT_EQ((*rows)[2].fid, 30);
  }
}

TEST(ReaderLayers, MissingTableOrColumnGivesSqliteError) {
  TempDir dir;
  auto cols = PropertyColumns();
  // The position depends on the order in PropertyColumns. If a column is added before this one,
  // the number has to follow, or a different column goes missing and the message below no longer
  // matches.
  cols.erase(cols.begin() + 13);  // samjelittera
  Reader r = OpenOk(MakeGpkg(dir, "registerenhetsomradesyta", cols, {RowOf(cols, 1, {})}));
  // Opening succeeds although the layer lacks a column; the error appears when that layer is read.
  // The text is SQLite's own, and after it the same reader can still be used for the next query.
  auto missing_column = r.QueryProperties(Context::Background());
  ASSERT_FALSE(missing_column.ok());
  EXPECT_EQ(missing_column.error().Message(), "no such column: samjelittera");
  auto missing_table = r.QueryBuildings(Context::Background());
  ASSERT_FALSE(missing_table.ok());
  EXPECT_EQ(missing_table.error().Message(), "no such table: byggnad");
}

TEST(ReaderLayers, ConversionFailuresFailTheWholeRead) {
  struct Case {
    std::string column;
    Value value;
    std::string message;
  };
  // The column index in the messages counts from 0. An empty text is not NULL: it fails as a
  // number, while NULL gives a field without a value. Neither 1.5 nor 1e20 is rounded or clamped
  // to fit.
  const std::vector<Case> cases = {
      {"postnummer", std::string("111 22"),
       "converting column index 13 (postnummer): value \"111 22\" is not an integer"},
      {"postnummer", std::string(""),
       "converting column index 13 (postnummer): value \"\" is not an integer"},
      {"postnummer", 1.5, "converting column index 13 (postnummer): value 1.5 is not an integer"},
      // The INTEGER column stores this text as the real 1e20, out of the 64-bit range.
      {"lagestillaggsnummer", std::string("99999999999999999999"),
       "converting column index 8 (lagestillaggsnummer): value 1.0e+20 is not an integer"},
      {"avvikerfranstandarden", std::string("ja"),
       "converting column index 11 (avvikerfranstandarden): value \"ja\" is not an integer"},
      {"avvikerfranstandarden", ByteVec{1, 2},
       "converting column index 11 (avvikerfranstandarden): value <blob of 2 bytes> is not an "
       "integer"},
  };
  const auto cols = AddressColumns();
  for (const auto& c : cases) {
    TempDir dir;
    // The first row is good and the second is not, so a failure here means that no partial result
    // is handed out. Each case has a directory of its own because the file name is the same, and
    // the reader, declared after the directory, is destroyed before it.
    Reader r = OpenOk(MakeGpkg(dir, "belagenhetsadress", cols,
                                 {RowOf(cols, 1, {}), RowOf(cols, 2, {{c.column, c.value}})}));
    auto rows = r.QueryAddresses(Context::Background());
    ASSERT_FALSE(rows.ok()) << c.message;
    EXPECT_EQ(rows.error().Message(), c.message);
  }

  TempDir dir;
  const auto p = PlacenameColumns();
  // Common number parsers such as strtod accept "inf", so the reader has to turn it down itself.
  Reader r =
      OpenOk(MakeGpkg(dir, "ortnamn", p, {RowOf(p, 1, {{"lopnummer", std::string("inf")}})}));
  auto names = r.QueryPlaceNames(Context::Background());
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(names.error().Message(),
            "converting column index 10 (lopnummer): value \"inf\" is not a number");
}

TEST(ReaderLayers, NullIdentifierFailsTheRead) {
  TempDir dir;
  const fs::path path = dir / "nokey.gpkg";
  {
    GpkgFile f(path);
    const auto cols = BuildingColumns();
    // In SQLite an INTEGER PRIMARY KEY column cannot hold NULL, since a row id is filled in for
    // it. The table is therefore made without a key, or the NULL below would not survive the
    // insert.
    f.AddTable("byggnad", cols, /*first_is_key=*/false);
    auto row = RowOf(cols, 1, {});
    row[0] = Null{};
    f.Insert("byggnad", row);
  }
  Reader r = OpenOk(path);
  auto rows = r.QueryBuildings(Context::Background());
  // In contrast to the optional numbers, which a NULL leaves without a value, a row without an
  // identifier fails the read.
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().Message(),
            "converting column index 0 (fid): value NULL is not an integer");
}

TEST(ReaderLayers, LenientNumberTextsAndFlags) {
  TempDir dir;
  const auto cols = AddressColumns();
  // Three rows probe the limits of what is accepted. A minus sign and the whole real 12345.0 are
  // fine for an integer, and a flag may be the text "1".
  Reader r = OpenOk(MakeGpkg(
      dir, "belagenhetsadress", cols,
      {RowOf(cols, 1,
              {{"postnummer", std::string("-42")}, {"avvikerfranstandarden", std::int64_t{0}}}),
       RowOf(cols, 2, {{"postnummer", 12345.0}, {"avvikerfranstandarden", std::string("1")}}),
       RowOf(cols, 3,
              {{"versiongiltigfran", std::string("2021-03-04 05:06:07")},
               {"avvikerfranstandarden", 0.5}})}));
  auto rows = r.QueryAddresses(Context::Background());
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  EXPECT_EQ((*rows)[0].postnummer, -42);
  EXPECT_FALSE((*rows)[0].avviker_fran_standarden);
  EXPECT_EQ((*rows)[1].postnummer, 12345);
  EXPECT_TRUE((*rows)[1].avviker_fran_standarden);
  EXPECT_TRUE((*rows)[2].version_giltig_fran.IsZero());  // no offset: not RFC 3339
  // The stored 0.5 is true because it is not zero; cutting it to an integer first would give 0 and
  // false.
  EXPECT_TRUE((*rows)[2].avviker_fran_standarden);
}

TEST(ReaderLayers, RecordsOutliveTheReader) {
  TempDir dir;
  const auto cols = BuildingColumns();
  // Declared outside the block so that the records are used after the reader has been closed and
  // destroyed. They must own their texts and points, since memory belonging to the SQLite
  // statement is gone by then.
  std::vector<Building> rows;
  {
    Reader r = OpenOk(MakeGpkg(dir, "byggnad", cols,
                                 {RowOf(cols, 1,
                                         {{"geometri", Gpb(WkbPolygon(kSquare))},
                                          {"objektidentitet", std::string("kept")}})}));
    auto read = r.QueryBuildings(Context::Background());
    ASSERT_TRUE(read.ok());
    rows = std::move(read).value();
    ASSERT_TRUE(r.Close().ok());
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].objekt_identitet, "kept");
  EXPECT_EQ(rows[0].geometry[0].exterior[2], (Point{10, 10}));
}

// A layer that is a view over an endless computation: only cancellation ends its read.
fs::path EndlessGpkg(const TempDir& dir) {
  const fs::path path = dir / "endless.gpkg";
  GpkgFile f(path);
  f.AddTable("byggnad", BuildingColumns());
  // Only the names matter for the remaining columns, because the reader selects them by name. The
  // loop starts at 1 as the first column is the counter n itself.
  std::string select = "SELECT n AS fid";
  for (std::size_t i = 1; i < PlacenameColumns().size(); ++i) {
    select += ", NULL AS " + PlacenameColumns()[i].name;
  }
  // n counts up from 1, so the condition n < 0 lets no row through. A check made between delivered
  // rows would therefore not get a turn, and the computation inside SQLite itself has to be
  // interrupted.
  f.Exec("CREATE VIEW ortnamn AS WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c)" +
         select + " FROM c WHERE n < 0");
  return path;
}

TEST(ReaderCancellation, AContextThatEndsInterruptsTheRead) {
  TempDir dir;
  Reader r = OpenOk(EndlessGpkg(dir));

  auto timed =
      r.QueryPlaceNames(Context::Background().WithTimeout(std::chrono::milliseconds(100)));
  ASSERT_FALSE(timed.ok());
  EXPECT_TRUE(timed.error().Is(ErrorKind::kDeadlineExceeded));
  EXPECT_EQ(timed.error().Message(), "context deadline exceeded");

  auto [ctx, cancel] = Context::Background().WithCancel();
  // The init-capture is needed because C++17 does not let a lambda capture a structured binding
  // directly. The pause gives the read time to start, so that it is cancelled while running.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel();
  });
  auto canceled = r.QueryPlaceNames(ctx);
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(canceled.ok());
  EXPECT_TRUE(canceled.error().Is(ErrorKind::kCanceled));

  // Already ended: nothing runs. The handle stays usable for later reads.
  EXPECT_TRUE(r.QueryBuildings(ctx).error().Is(ErrorKind::kCanceled));
  auto after = r.QueryBuildings(Context::Background());
  ASSERT_TRUE(after.ok()) << after.error().Message();
}

}  // namespace
}  // namespace dv::lantmateriet::gpkg
