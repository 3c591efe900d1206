// FMO areas, the link of properties to them and the fibre statistics, against PostGIS and a
// loopback fake of the fibre-data middleware.
#include <gtest/gtest.h>

#include "importer/fiber/importer.h"
#include "support/capture.h"
#include "support/fiber_api.h"
#include "support/fiber_seed.h"
#include "support/pg.h"

namespace dv::importer::fiber {
namespace {

using testsupport::FiberAnswer;
using testsupport::GeoJSONSquare;
using testsupport::PgDatabase;
using testsupport::PropertySeed;
using testsupport::SeedProperty;
using Rows = std::vector<std::vector<std::string>>;

// An FMO area as the middleware serves it; geometry "" leaves it out.
std::string Area(const std::string& code, const std::string& station, const std::string& kc,
                 const std::string& price, const std::string& geometry,
                 const std::string& phase = "sales", const std::string& date = "2025-03-01") {
  // {0} puts the code into id, area_code, name and properties.src, so a stored row can be traced
  // to its area. The outer object stays open here so that a geometry can still be added; the
  // return closes it. Other empty arguments are sent as empty strings, not left out.
  std::string s = fmt::format(
      R"({{"id":"id-{0}","area_code":"{0}","name":"Area {0}","phase":"{1}",)"
      R"("phase_change_date":"{2}","access_point_station":"{3}","access_point_kc":"{4}",)"
      R"("available_products":["twf"],"price_category":"{5}","properties":{{"src":"{0}"}})",
      code, phase, date, station, kc, price);
  // The geometry goes in as raw JSON without quotes, so it must be a complete JSON value, or the
  // whole page becomes unreadable.
  if (!geometry.empty()) s += R"(,"geometry":)" + geometry;
  return s + "}";
}

// Gives each test a database, a fake server, and the pool and client that connect an importer to
// them. Link builds on it for tests that need stored areas.
class FMO : public ::testing::Test {
 protected:
  FMO()
      : pool_(database::Pool::Open(db_.Url(), {.max_open = 4, .max_idle = 4}).value()),
        client_(fiberclient::NewClient(api_.BaseURL())) {}
  // Runs before the members are destroyed, so the pool is closed while db_ is still there.
  ~FMO() override { (void)pool_.Close(); }

  // Importers made here share the pool and client, so a later import in the same test updates the
  // rows of an earlier one.
  Importer Make(int page_size = kFMOPageSize, bool verbose = false) {
    ImporterOptions o;
    o.verbose = verbose;
    o.fmo_page_size = page_size;
    return Importer(pool_, client_, o);
  }

  // The order matters: pool_ is opened with the URL of db_, and client_ with that of api_, so both
  // sources must be built first.
  PgDatabase db_;
  database::Pool pool_;
  testsupport::FiberAPI api_;
  fiberclient::Client client_;
};

TEST_F(FMO, PagesUntilAShortOrEmptyPage) {
  std::vector<std::string> areas;
  for (int i = 0; i < 5; ++i) areas.push_back(Area(fmt::format("F{}", i), "", "", "A", ""));
  api_.SetItems("fmo/areas", areas);
  auto r = Make(2).ImportFMO(Context());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->areas_imported, 5);
  // Five areas in pages of 2 arrive as 2, 2 and 1, and the short third page ends the import.
  EXPECT_EQ(api_.Requests("fmo/areas").size(), 3u);

  // A last page of exactly 1000 areas is followed by one more request.
  areas.clear();
  for (int i = 0; i < kFMOPageSize; ++i) {
    areas.push_back(Area(fmt::format("G{}", i), "STN", "KC", "B", ""));
  }
  api_.SetItems("fmo/areas", areas);
  // Without this the three requests of the first import would be among the targets compared below.
  api_.Server().ClearLog();
  auto full = Make().ImportFMO(Context());
  ASSERT_TRUE(full.ok()) << full.error().Message();
  EXPECT_EQ(full->areas_imported, kFMOPageSize);
  // This counts areas that name a station, not new rows: all 1000 name STN, which is stored once.
  // The first five areas named no station and so added no node.
  EXPECT_EQ(full->nodes_created, kFMOPageSize);
  std::vector<std::string> targets;
  for (const auto& req : api_.Requests("fmo/areas")) targets.push_back(req.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/v1/fmo/areas?page=1&page_size=1000",
                                               "/api/v1/fmo/areas?page=2&page_size=1000"}));
  // The 5 F areas of the first import stay beside the 1000 G areas of the second.
  EXPECT_EQ(db_.Value("SELECT count(*) FROM dorvelanth.fiber_areas"), "1005");
  EXPECT_EQ(db_.Value("SELECT count(*) FROM dorvelanth.fiber_nodes"), "1");
}

TEST_F(FMO, AreaAndStationColumns) {
  const std::string square = GeoJSONSquare(18.0, 59.0, 18.01, 59.01);
  api_.SetItems("fmo/areas", {Area("F1", "STN-A", "KC-1", "B", square),
                              Area("F2", "STN-A", "KC-2", "", ""),
                              Area("F3", "", "", "C", "", "", "")});
  testsupport::StdoutCapture out;
  auto r = Make(kFMOPageSize, true).ImportFMO(Context());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(out.Str(),
            "[fiber] Starting FMO area import...\n"
            "[fiber]   FMO page 1: 3 fetched, 3 upserted (total: 3)\n");
  EXPECT_EQ(r->areas_imported, 3);
  EXPECT_EQ(r->nodes_created, 2);  // two areas name a station, one node row holds it
  // F1 and F2 name the same station with different KC codes. The row keeps KC-1, from the area
  // that came first.
  EXPECT_EQ(db_.Rows("SELECT provider, node_name, node_id, node_type FROM "
                     "dorvelanth.fiber_nodes"),
            (Rows{{"telia", "STN-A", "KC-1", "telestation"}}));
  // The price category fills both pricing_zone and price_category. Empty price, phase and date
  // become NULL, not empty text. The left join keeps F3, which has no station and would vanish
  // from an inner join.
  EXPECT_EQ(
      db_.Rows("SELECT a.provider, a.area_name, a.area_type, coalesce(n.node_name, 'NULL'), "
               "coalesce(a.pricing_zone, 'NULL'), coalesce(a.price_category, 'NULL'), "
               "coalesce(a.phase, 'NULL'), coalesce(a.phase_change_date::text, 'NULL'), "
               "a.properties->>'src', coalesce(ST_SRID(a.geom)::text, 'NULL') "
               "FROM dorvelanth.fiber_areas a LEFT JOIN dorvelanth.fiber_nodes n ON n.id = "
               "a.node_ref ORDER BY a.area_name"),
      (Rows{{"telia", "F1", "fmo", "STN-A", "B", "B", "sales", "2025-03-01", "F1", "3006"},
            {"telia", "F2", "fmo", "STN-A", "NULL", "NULL", "sales", "2025-03-01", "F2", "NULL"},
            {"telia", "F3", "fmo", "NULL", "C", "C", "NULL", "NULL", "F3", "NULL"}}));
  // The stored polygon covers the square given in WGS 84.
  EXPECT_EQ(db_.Value("SELECT ST_Contains(geom, ST_Transform(ST_SetSRID(ST_MakePoint(18.005, "
                      "59.005), 4326), 3006))::text FROM dorvelanth.fiber_areas WHERE area_name "
                      "= 'F1'"),
            "true");

  // Again without geometry and without station: the geometry stays, the node link goes, the
  // station node keeps its first KC code.
  db_.Exec("UPDATE dorvelanth.fiber_areas SET area_type = 'kept'");
  // F1 now lacks both geometry and station, and F2 brings a new KC code for STN-A. The area_type
  // set by hand above shows whether an update writes that column; it does not.
  api_.SetItems("fmo/areas", {Area("F1", "", "", "A", ""), Area("F2", "STN-A", "KC-9", "", "")});
  ASSERT_TRUE(Make().ImportFMO(Context()).ok());
  EXPECT_EQ(db_.Rows("SELECT area_name, area_type, coalesce(node_ref::text, 'NULL'), "
                     "price_category, (geom IS NOT NULL)::text FROM dorvelanth.fiber_areas "
                     "WHERE area_name = 'F1'"),
            (Rows{{"F1", "kept", "NULL", "A", "true"}}));
  EXPECT_EQ(db_.Value("SELECT node_id FROM dorvelanth.fiber_nodes"), "KC-1");
}

TEST_F(FMO, AFailingPageRollsBackWholeAndEarlierPagesStay) {
  // In pages of 2, F1 and F2 are stored first. F3 is valid but shares its page with F4, whose date
  // the database cannot read, so F3 is lost with it.
  api_.SetItems("fmo/areas",
                {Area("F1", "STN-1", "KC", "A", ""), Area("F2", "STN-1", "KC", "A", ""),
                 Area("F3", "STN-3", "KC", "A", ""), Area("F4", "", "", "A", "", "x", "not a date")});
  auto r = Make(2).ImportFMO(Context());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Message().starts_with("upsert FMO areas page 2: upsert FMO areas: "))
      << r.error().Message();
  EXPECT_NE(r.error().Message().find("not a date"), std::string::npos) << r.error().Message();
  EXPECT_EQ(db_.Value("SELECT string_agg(area_name, ',' ORDER BY area_name) FROM "
                      "dorvelanth.fiber_areas"),
            "F1,F2");
  // STN-3 is missing too: a page's stations and areas are stored together or not at all.
  EXPECT_EQ(db_.Value("SELECT string_agg(node_name, ',') FROM dorvelanth.fiber_nodes"), "STN-1");

  // A geometry the database cannot read as GeoJSON fails its page the same way.
  api_.SetItems("fmo/areas", {Area("F9", "", "", "A", R"({"type":"Polygon","coordinates":5})")});
  // The geometry is valid JSON, so it passes the client and fails only when the database reads it
  // as GeoJSON.
  auto bad = Make().ImportFMO(Context());
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Message().starts_with("upsert FMO areas page 1: ")) << bad.error().Message();
  EXPECT_EQ(db_.Value("SELECT count(*) FROM dorvelanth.fiber_areas WHERE area_name = 'F9'"), "0");

  api_.SetPage("fmo/areas", 1, FiberAnswer{404, R"({"errors":[{"code":"no_fmo","message":"FMO backend disabled"}]})"});
  auto refused = Make().ImportFMO(Context());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "list FMO areas page 1: fiber API 404: no_fmo \u2014 FMO backend disabled");
}

// Adds a known set of areas and a lookup of the station a property was linked to. A test must call
// ImportAreas itself before linking, since the fixture's constructor does not.
class Link : public FMO {
 protected:
  // Two overlapping areas side by side with a third apart:
  //   A2 [18.00, 18.02] x [59.00, 59.02]   station STN-2
  //   A1 [18.01, 18.03] x [59.00, 59.02]   station STN-1
  //   B  [18.10, 18.12] x [59.00, 59.02]   no station
  void ImportAreas() {
    // A2 is served before A1, so choosing by import order would give another result than choosing
    // the lowest code. NOGEOM has a station but no polygon, so no property can lie in it.
    api_.SetItems("fmo/areas",
                  {Area("A2", "STN-2", "KC2", "A", GeoJSONSquare(18.00, 59.00, 18.02, 59.02)),
                   Area("A1", "STN-1", "KC1", "A", GeoJSONSquare(18.01, 59.00, 18.03, 59.02)),
                   Area("B", "", "", "B", GeoJSONSquare(18.10, 59.00, 18.12, 59.02)),
                   Area("NOGEOM", "STN-X", "KCX", "A", "")});
    // ASSERT returns from this helper only; the calling test is marked as failed but runs on.
    ASSERT_TRUE(Make().ImportFMO(Context()).ok());
  }
  // Gives 'NULL' for a linked property whose area has no station, thanks to the left join. The
  // reference goes into the SQL as it stands, so it must not contain a quote.
  std::string StationOf(const std::string& ref) {
    return db_.Value(
        "SELECT coalesce(n.node_name, 'NULL') FROM dorvelanth.fiber_availability f LEFT JOIN "
        "dorvelanth.fiber_nodes n ON n.id = f.node_ref WHERE f.fastighet_ref = '" + ref + "'");
  }
};

TEST_F(Link, EveryLivePropertyInAnAreaGetsOneRow) {
  ImportAreas();
  // The last two numbers are longitude and latitude. 18.005 lies in A2 alone, 18.015 in the
  // overlap of A2 and A1, and 18.11 in B. The deleted property and the one without reference lie
  // in A2 as well, so it is not their place that keeps them out.
  SeedProperty(db_, {"p-a2", "ref-a2", "T", "1", 1, 18.005, 59.01});
  SeedProperty(db_, {"p-both", "ref-both", "T", "1", 2, 18.015, 59.01});  // in A1 and A2
  SeedProperty(db_, {"p-b", "ref-b", "T", "1", 3, 18.11, 59.01});
  SeedProperty(db_, {"p-out", "ref-out", "T", "1", 4, 18.5, 59.5});
  SeedProperty(db_, {"p-nogeom", "ref-nogeom", "T", "1", 5});
  SeedProperty(db_, {"p-dead", "ref-dead", "T", "1", 6, 18.005, 59.01, true});
  SeedProperty(db_, {"p-noref", "", "T", "1", 7, 18.005, 59.01});
  // Two parts of one property, in A1 and in B.
  SeedProperty(db_, {"p-part1", "ref-parts", "T", "1", 8, 18.025, 59.01});
  SeedProperty(db_, {"p-part2", "ref-parts", "T", "1", 8, 18.11, 59.015});

  testsupport::StdoutCapture out;
  auto r = Make(kFMOPageSize, true).LinkFMO(Context());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(out.Str(),
            "[fiber] Linking FMO areas to fastigheter via spatial join...\n"
            "[fiber]   Linked 4 fastigheter to FMO areas\n");
  // Of nine stored properties, four drop out: outside every area, without position, deleted, or
  // without reference. The other five share four references, since both parts carry ref-parts.
  EXPECT_EQ(r->fastigheter_linked, 4);
  EXPECT_EQ(db_.Rows("SELECT fastighet_ref, provider, connectivity_status, product_type FROM "
                     "dorvelanth.fiber_availability ORDER BY 1"),
            (Rows{{"ref-a2", "telia", "unknown", "twf"},
                  {"ref-b", "telia", "unknown", "twf"},
                  {"ref-both", "telia", "unknown", "twf"},
                  {"ref-parts", "telia", "unknown", "twf"}}));
  EXPECT_EQ(StationOf("ref-a2"), "STN-2");
  // Overlapping areas: the lowest area code, A1, whatever the order of the import.
  EXPECT_EQ(StationOf("ref-both"), "STN-1");
  // One part lies in A1 and the other in B. The lowest code decides here too, so the row gets A1's
  // station and not B's missing one.
  EXPECT_EQ(StationOf("ref-parts"), "STN-1");
  // An area without station still links its properties; only the node reference stays empty.
  EXPECT_EQ(StationOf("ref-b"), "NULL");

  // Linking again updates the node link only: status and query time stay.
  db_.Exec("UPDATE dorvelanth.fiber_availability SET connectivity_status = 'connected', "
           "queried_at = '2020-01-01', updated_at = '2020-01-01'");
  auto again = Make().LinkFMO(Context());
  ASSERT_TRUE(again.ok()) << again.error().Message();
  // Rows that were already there count again, so this is the number of rows written, not of new
  // links.
  EXPECT_EQ(again->fastigheter_linked, 4);
  // DISTINCT gives a single line only if all four rows agree, so one comparison covers them all.
  EXPECT_EQ(db_.Rows("SELECT DISTINCT connectivity_status, queried_at::date::text, "
                     "(updated_at > '2020-01-02')::text FROM dorvelanth.fiber_availability"),
            (Rows{{"connected", "2020-01-01", "true"}}));
}

TEST_F(Link, AFailingLinkLinksNothing) {
  ImportAreas();
  SeedProperty(db_, {"p-a2", "ref-a2", "T", "1", 1, 18.005, 59.01});
  // The table is still empty, so the constraint can be added; the first row the link writes then
  // breaks it, as its product type is twf.
  db_.Exec("ALTER TABLE dorvelanth.fiber_availability ADD CONSTRAINT no_twf CHECK "
           "(product_type <> 'twf')");
  auto r = Make().LinkFMO(Context());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Message().starts_with("link FMO: ")) << r.error().Message();
  EXPECT_NE(r.error().Message().find("no_twf"), std::string::npos);
  EXPECT_EQ(db_.Value("SELECT count(*) FROM dorvelanth.fiber_availability"), "0");
}

TEST_F(FMO, StatsCountTheTables) {
  auto empty = Make().GetStats(Context());
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_EQ(empty->total_nodes, 0);
  EXPECT_EQ(empty->total_areas, 0);
  EXPECT_EQ(empty->total_availability, 0);
  // With empty tables the maps have no entries at all, not entries of 0.
  EXPECT_TRUE(empty->nodes_by_provider.empty());
  EXPECT_TRUE(empty->areas_by_provider.empty());
  EXPECT_TRUE(empty->availability_by_provider.empty());
  EXPECT_TRUE(empty->availability_by_status.empty());

  // r1 appears under two providers, so there are four availability rows for three references; the
  // totals count rows. r2 has no status, which tests the grouping of NULL.
  db_.Exec(
      "INSERT INTO dorvelanth.fiber_nodes (provider, node_name) VALUES ('telia', 'a'), "
      "('telia', 'b'), ('Net', 'c');"
      "INSERT INTO dorvelanth.fiber_areas (provider, area_name) VALUES ('telia', 'x');"
      "INSERT INTO dorvelanth.fiber_availability (fastighet_ref, provider, product_type, "
      "connectivity_status) VALUES ('r1', 'telia', 'twf', 'unknown'), ('r2', 'telia', 'twf', "
      "NULL), ('r1', 'Net', 'cesar2', 'connected'), ('r3', 'Net', 'cesar2', 'connected')");
  auto s = Make().GetStats(Context());
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->total_nodes, 3);
  EXPECT_EQ(s->total_areas, 1);
  EXPECT_EQ(s->total_availability, 4);
  using Counts = std::map<std::string, std::int64_t>;
  EXPECT_EQ(s->nodes_by_provider, (Counts{{"Net", 1}, {"telia", 2}}));
  EXPECT_EQ(s->areas_by_provider, (Counts{{"telia", 1}}));
  EXPECT_EQ(s->availability_by_provider, (Counts{{"Net", 2}, {"telia", 2}}));
  // The row with a NULL status is counted under the key "null", so the counts still add up to the
  // total of 4.
  EXPECT_EQ(s->availability_by_status, (Counts{{"connected", 2}, {"null", 1}, {"unknown", 1}}));

  // The nodes table is untouched, so its count still works and the error names the areas step. One
  // failed count fails the whole call; no partial statistics come back.
  db_.Exec("ALTER TABLE dorvelanth.fiber_areas RENAME TO fiber_areas_gone");
  auto broken = Make().GetStats(Context());
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().Message().starts_with("count areas: ")) << broken.error().Message();
}

}  // namespace
}  // namespace dv::importer::fiber
