// The CESAR2 harvest against PostGIS and a loopback fake of the fibre-data middleware.
#include <gtest/gtest.h>

#include "importer/fiber/importer.h"
#include "support/capture.h"
#include "support/fiber_api.h"
#include "support/fiber_seed.h"
#include "support/pg.h"

namespace dv::importer::fiber {
namespace {

using testsupport::FiberAnswer;
using testsupport::FiberConnectivity;
using testsupport::FiberNode;
using testsupport::PgDatabase;
using testsupport::PropertySeed;
using testsupport::SeedProperty;
using Rows = std::vector<std::vector<std::string>>;

// Runs the CESAR2 harvest from a fake HTTP server into PostGIS and checks the counts returned, the
// rows stored and the requests made. A test gives the fake its JSON items, or a fixed answer for
// one page, then harvests through an importer built on the fixture's pool and client. The harvest
// takes nodes, then areas, then connectivity; connectivity rows refer to stored nodes, so the
// nodes must come first. Harvests within a test share one database, which is how updates and kept
// rows are checked. Generated nodes are named by prefix and index (N0, N1), and later checks rely
// on those names.
std::vector<std::string> Nodes(int n, const std::string& prefix = "N") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(FiberNode(prefix + std::to_string(i), "Net", 0, 0));
  return out;
}

class Cesar2Harvest : public ::testing::Test {
 protected:
  Cesar2Harvest()
      : pool_(database::Pool::Open(db_.Url(), {.max_open = 4, .max_idle = 4}).value()),
        client_(fiberclient::NewClient(api_.BaseURL())) {}
  // The destructor body runs before the members are destroyed, so the pool closes while its
  // database still exists.
  ~Cesar2Harvest() override { (void)pool_.Close(); }

  // Each call gives a new importer on the same pool and client, so a second harvest meets the
  // first one's rows. A small page size tests paging with few items.
  Importer Make(int page_size = kCESAR2PageSize, bool verbose = false) {
    ImporterOptions o;
    o.verbose = verbose;
    o.cesar2_page_size = page_size;
    return Importer(pool_, client_, o);
  }
  // Targets include the query string, so comparing them checks page number and page size as well
  // as the number of requests.
  std::vector<std::string> Targets(const std::string& list) {
    std::vector<std::string> out;
    for (const auto& r : api_.Requests(list)) out.push_back(r.target);
    return out;
  }

  // Members are built in this order: the pool needs the address from db_, and the client the one
  // from api_, so each must stay below what it uses.
  PgDatabase db_;
  database::Pool pool_;
  testsupport::FiberAPI api_;
  fiberclient::Client client_;
};

TEST_F(Cesar2Harvest, PagesUntilAShortOrEmptyPage) {
  // 7 items in pages of 3: the short third page is the last.
  api_.SetItems("cesar2/nodes", Nodes(7));
  // 6 areas in pages of 3: the full second page is followed by an empty third.
  std::vector<std::string> areas;
  for (int i = 0; i < 6; ++i) {
    // Doubled braces are fmt's escape for literal ones; only the last {} takes the index, giving
    // A0 to A5.
    areas.push_back(fmt::format(R"({{"backend":"cesar2","type":"t","name":"A{}"}})", i));
  }
  api_.SetItems("cesar2/areas", areas);
  auto r = Make(3).HarvestCESAR2(Context());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->nodes_imported, 7);
  EXPECT_EQ(r->areas_imported, 6);
  EXPECT_EQ(r->connectivity_imported, 0);
  EXPECT_EQ(Targets("cesar2/nodes"),
            (std::vector<std::string>{"/api/v1/cesar2/nodes?page=1&page_size=3",
                                      "/api/v1/cesar2/nodes?page=2&page_size=3",
                                      "/api/v1/cesar2/nodes?page=3&page_size=3"}));
  // Two full pages hold the 6 areas, and only the empty third shows that there are no more.
  EXPECT_EQ(Targets("cesar2/areas").size(), 3u);
  // An empty list still costs one request, since its first page has to be read to learn that.
  EXPECT_EQ(Targets("cesar2/connectivity"),
            (std::vector<std::string>{"/api/v1/cesar2/connectivity?page=1&page_size=3"}));
  EXPECT_EQ(db_.Value("SELECT count(*) FROM dorvelanth.fiber_nodes"), "7");
  EXPECT_EQ(db_.Value("SELECT count(*) FROM dorvelanth.fiber_areas"), "6");
}

TEST_F(Cesar2Harvest, AFullPageOfTenThousandAsksForOneMore) {
  // Exactly one full page: its length alone cannot tell whether more follows, so a second request
  // is needed. The literal targets below also hold the default page size to 10000.
  api_.SetItems("cesar2/nodes", Nodes(kCESAR2PageSize));
  auto r = Make().HarvestCESAR2(Context());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->nodes_imported, kCESAR2PageSize);
  EXPECT_EQ(Targets("cesar2/nodes"),
            (std::vector<std::string>{"/api/v1/cesar2/nodes?page=1&page_size=10000",
                                      "/api/v1/cesar2/nodes?page=2&page_size=10000"}));
  EXPECT_EQ(db_.Value("SELECT count(*) FROM dorvelanth.fiber_nodes"), "10000");
}

TEST_F(Cesar2Harvest, NodeColumnsProviderFallbackAndGeometry) {
  api_.SetItems(
      "cesar2/nodes",
      {R"({"id":"n1","backend":"cesar2","provider":"Stadsnät","type":"ODF","name":"ODF-1",
           "address":{"latitude":59.33,"longitude":18.06},
           "properties":{"note":"a \"quoted\" back\\slash","ports":48}})",
       R"({"id":"n2","backend":"cesar2","type":"POP","name":"POP-2"})",
       R"({"id":"n3","backend":"cesar2","provider":"Stadsnät","type":"ODF","name":"ZERO",
           "address":{"latitude":0,"longitude":18.0}})",
       // The same provider and name again on the page: the later item's values remain.
       R"({"id":"n1-later","backend":"cesar2","provider":"Stadsnät","type":"ODF2",
           "name":"ODF-1","address":{"latitude":59.33,"longitude":18.06}})"});
  auto r = Make().HarvestCESAR2(Context());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->nodes_imported, 4);  // every item of the page was written
  // Four items give three rows, because provider and name together identify a node: the second
  // ODF-1 replaced the id, type and properties of the first. POP-2 has no provider and takes its
  // backend's name. ZERO has latitude 0, which counts as no position, so its longitude of 18.0 is
  // dropped too and it gets no geometry. Missing properties are stored as JSON null, which reads
  // as the text "null".
  EXPECT_EQ(db_.Rows("SELECT provider, node_name, node_id, node_type, "
                     "coalesce(latitude::text, 'NULL'), coalesce(longitude::text, 'NULL'), "
                     "properties::text, (geom IS NOT NULL)::text, "
                     "(synced_at = updated_at)::text FROM dorvelanth.fiber_nodes ORDER BY "
                     "node_name"),
            (Rows{{"Stadsnät", "ODF-1", "n1-later", "ODF2", "59.33", "18.06", "null", "true",
                   "true"},
                  {"cesar2", "POP-2", "n2", "POP", "NULL", "NULL", "null", "false", "true"},
                  {"Stadsnät", "ZERO", "n3", "ODF", "NULL", "NULL", "null", "false", "true"}}));
  // The point lies where the coordinates say, in SWEREF 99 TM.
  EXPECT_EQ(db_.Value("SELECT ST_SRID(geom) FROM dorvelanth.fiber_nodes WHERE node_name = "
                      "'ODF-1'"),
            "3006");
  // ST_MakePoint takes longitude first. The point has been converted to SRID 3006 and back, so it
  // is compared within 1e-7 degrees, about a centimetre, and not for equality.
  EXPECT_EQ(db_.Value("SELECT ST_DWithin(ST_Transform(geom, 4326), "
                      "ST_SetSRID(ST_MakePoint(18.06, 59.33), 4326), 1e-7)::text FROM "
                      "dorvelanth.fiber_nodes WHERE node_name = 'ODF-1'"),
            "true");

  // Properties keep their JSON exactly; a moved node gets its geometry from its new place,
  // an unmoved one keeps its own.
  db_.Exec("UPDATE dorvelanth.fiber_nodes SET synced_at = '2020-01-01'");
  // ODF-1 moves from 59.33, 18.06 to 59.40, 18.10 and gets its properties back, while STILL is
  // new. POP-2 and ZERO are no longer served.
  api_.SetItems(
      "cesar2/nodes",
      {R"({"id":"n1","provider":"Stadsnät","type":"ODF","name":"ODF-1",
           "address":{"latitude":59.40,"longitude":18.10},
           "properties":{"note":"a \"quoted\" back\\slash","ports":48}})",
       R"({"id":"n4","provider":"Stadsnät","type":"ODF","name":"STILL",
           "address":{"latitude":59.0,"longitude":18.0}})"});
  // The first of the two harvests stores STILL and the second meets it unmoved, so its geometry
  // text must be the same after both.
  ASSERT_TRUE(Make().HarvestCESAR2(Context()).ok());
  const std::string still_geom =
      db_.Value("SELECT ST_AsText(geom) FROM dorvelanth.fiber_nodes WHERE node_name = 'STILL'");
  ASSERT_TRUE(Make().HarvestCESAR2(Context()).ok());
  EXPECT_EQ(
      db_.Value("SELECT ST_AsText(geom) FROM dorvelanth.fiber_nodes WHERE node_name = 'STILL'"),
      still_geom);
  // The ->> operator returns the unescaped text, so quotes and backslash must come back as they
  // were before JSON escaping. The date check shows that the harvest replaced the synced_at set by
  // hand above.
  EXPECT_EQ(db_.Rows("SELECT properties->>'note', (properties->>'ports')::text, "
                     "ST_DWithin(ST_Transform(geom, 4326), ST_SetSRID(ST_MakePoint(18.10, "
                     "59.40), 4326), 1e-7)::text, (synced_at > '2020-01-02')::text "
                     "FROM dorvelanth.fiber_nodes WHERE node_name = 'ODF-1'"),
            (Rows{{"a \"quoted\" back\\slash", "48", "true", "true"}}));
  // Nodes the middleware no longer serves stay.
  EXPECT_EQ(db_.Value("SELECT count(*) FROM dorvelanth.fiber_nodes"), "4");
}

TEST_F(Cesar2Harvest, AreaColumns) {
  api_.SetItems("cesar2/areas",
                {R"({"backend":"cesar2","provider":"Net","type":"villa","name":"A1",
                     "pricing_zone":"Z1","monthly_zone":"M1","properties":{"k":1},
                     "linked_area_nodes":[{"dp_otype":1,"dp_oid":2}]})",
                 R"({"backend":"cesar2","type":"mdu","name":"A2"})"});
  auto r = Make().HarvestCESAR2(Context());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->areas_imported, 2);
  // A1 names linked nodes, yet node_ref stays NULL: the harvest does not turn linked_area_nodes
  // into a reference. Zones that are not given become SQL NULL, while missing properties become
  // JSON null.
  EXPECT_EQ(db_.Rows("SELECT provider, area_name, area_type, coalesce(pricing_zone, 'NULL'), "
                     "coalesce(monthly_zone, 'NULL'), properties::text, "
                     "coalesce(node_ref::text, 'NULL') FROM dorvelanth.fiber_areas ORDER BY 2"),
            (Rows{{"Net", "A1", "villa", "Z1", "M1", "{\"k\": 1}", "NULL"},
                  {"cesar2", "A2", "mdu", "NULL", "NULL", "null", "NULL"}}));
}

TEST_F(Cesar2Harvest, ConnectivityIsKeyedByTheLivePropertysReference) {
  // The third to fifth values form the designation, so SODERBY, 1, 18 answers to "SODERBY 1:18".
  // The deleted property is stored first, so taking the first match without looking at deletion
  // would give ref-dead. Of the two live ones, ref-live is stored before ref-second and wins.
  SeedProperty(db_, {"p-dead", "ref-dead", "SODERBY", "1", 18, 0, 0, true});
  SeedProperty(db_, {"p-live", "ref-live", "SODERBY", "1", 18});
  SeedProperty(db_, {"p-second", "ref-second", "SODERBY", "1", 18});
  SeedProperty(db_, {"p-noref", "", "NOREF", "1", 1});
  SeedProperty(db_, {"p-gone", "ref-gone", "GONE", "1", 1, 0, 0, true});
  SeedProperty(db_, {"p-other", "ref-other", "OTHER", "2", 5});
  // Each supplier has one node of its own. A point finds its node by its own supplier and the
  // node's name, so ODF-1 exists for Net but not for Other Net.
  api_.SetItems("cesar2/nodes", {FiberNode("ODF-1", "Net", 59.3, 18.0),
                                 FiberNode("ODF-2", "Other Net", 59.3, 18.0)});
  const std::string soderby = FiberNode("ODF-1", "Net", 0, 0, "SODERBY 1:18");
  api_.SetItems(
      "cesar2/connectivity",
      {// Found: the live property stored first of the two with the designation.
       FiberConnectivity("Net", "connected", soderby),
       // No nearest node; a nearest node without designation; no property with it; only a
       // property without reference; only a soft-deleted property.
       FiberConnectivity("Net", "connected", ""),
       FiberConnectivity("Net", "connected", FiberNode("ODF-1", "Net", 0, 0)),
       FiberConnectivity("Net", "connected", FiberNode("ODF-1", "Net", 0, 0, "NOWHERE 9:9")),
       FiberConnectivity("Net", "connected", FiberNode("ODF-1", "Net", 0, 0, "NOREF 1:1")),
       FiberConnectivity("Net", "connected", FiberNode("ODF-1", "Net", 0, 0, "GONE 1:1")),
       // The nearest node is not stored under this supplier: nothing to write.
       FiberConnectivity("Other Net", "planned", FiberNode("ODF-1", "Net", 0, 0, "OTHER 2:5")),
       // Another supplier with its own node: a row of its own for the same property.
       FiberConnectivity("Other Net", "available", FiberNode("ODF-2", "", 0, 0, "SODERBY 1:18")),
       // The same property and supplier again later on the page: its values remain.
       FiberConnectivity("Net", "available", soderby)});
  testsupport::StdoutCapture out;
  auto r = Make(kCESAR2PageSize, true).HarvestCESAR2(Context());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // Nine points give two rows: the first and last share property and supplier, and the eighth has
  // another supplier. The other six match nothing; with the repeated one they make the 7 skipped.
  // Unlike nodes_imported, which counts a repeated item again, this counts rows.
  EXPECT_EQ(r->connectivity_imported, 2);
  // The inner join on node_ref also proves that each row points to a stored node; a row without
  // one would drop out of the result.
  EXPECT_EQ(db_.Rows("SELECT f.fastighet_ref, f.provider, n.node_name, f.connectivity_status, "
                     "f.product_type, (f.queried_at = f.updated_at)::text "
                     "FROM dorvelanth.fiber_availability f JOIN dorvelanth.fiber_nodes n ON "
                     "n.id = f.node_ref ORDER BY 1, 2"),
            (Rows{{"ref-live", "Net", "ODF-1", "available", "cesar2", "true"},
                  {"ref-live", "Other Net", "ODF-2", "available", "cesar2", "true"}}));
  // Points not written, the repeated one included, are counted as skipped before the page's
  // line.
  EXPECT_NE(out.Str().find("[fiber]   Skipped 7 connectivity points (no fastighet match)\n"
                           "[fiber]   Connectivity page 1: 9 fetched, 2 upserted (total: 2)\n"),
            std::string::npos)
      << out.Str();

  // A later harvest updates the rows in place.
  api_.SetItems("cesar2/connectivity", {FiberConnectivity("Net", "lost", soderby)});
  auto again = Make().HarvestCESAR2(Context());
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(again->connectivity_imported, 1);
  // Only the Net point was served this time. The Other Net row keeps its old status, since a
  // harvest does not remove or reset what is absent.
  EXPECT_EQ(db_.Rows("SELECT fastighet_ref, provider, connectivity_status FROM "
                     "dorvelanth.fiber_availability ORDER BY 1, 2"),
            (Rows{{"ref-live", "Net", "lost"}, {"ref-live", "Other Net", "available"}}));
}

TEST_F(Cesar2Harvest, VerboseLinesOfARun) {
  // One node with a real position and nothing else, so the geometry line appears once. The empty
  // area and connectivity lists print their heading but no page line.
  api_.SetItems("cesar2/nodes", {FiberNode("ODF-1", "Net", 59.3, 18.0)});
  testsupport::StdoutCapture out;
  ASSERT_TRUE(Make(kCESAR2PageSize, true).HarvestCESAR2(Context()).ok());
  EXPECT_EQ(out.Str(),
            "[fiber] Starting CESAR2 harvest...\n"
            "[fiber]   Fetching CESAR2 nodes...\n"
            "[fiber]   Nodes page 1: 1 fetched, 1 upserted (total: 1)\n"
            "[fiber]   Updated geometry for 1 nodes\n"
            "[fiber]   Fetching CESAR2 areas...\n"
            "[fiber]   Fetching CESAR2 connectivity (all orgs)...\n");
  // The second run gets a capture of its own, so lines of the verbose run cannot be taken for its
  // output.
  testsupport::StdoutCapture quiet;
  ASSERT_TRUE(Make().HarvestCESAR2(Context()).ok());
  EXPECT_EQ(quiet.Str(), "");
}

TEST_F(Cesar2Harvest, AFailingPageEndsTheHarvestAndEarlierPagesStay) {
  api_.SetItems("cesar2/nodes", Nodes(2));
  std::vector<std::string> areas;
  for (int i = 0; i < 3; ++i) {
    areas.push_back(fmt::format(R"({{"provider":"Net","type":"t","name":"A{}"}})", i));
  }
  api_.SetItems("cesar2/areas", areas);
  // With pages of 2, A0 and A1 arrive on page 1, and A2 would have come on page 2, which now
  // answers 502.
  api_.SetPage("cesar2/areas", 2,
               FiberAnswer{502, "<html><h1>Bad Gateway</h1></html>", "text/html"});
  auto r = Make(2).HarvestCESAR2(Context());
  ASSERT_FALSE(r.ok());
  // The text names the stage, the list and the page, then the status. The HTML body is left out.
  EXPECT_EQ(r.error().Message(), "harvest areas: list areas page 2: fiber API 502");
  EXPECT_TRUE(r.error().Is(ErrorKind::kAPI));
  // Kind and status must survive the prefixes added on the way up, so that callers can test them
  // without reading the text.
  EXPECT_EQ(r.error().Status(), 502);
  EXPECT_EQ(db_.Value("SELECT count(*) FROM dorvelanth.fiber_nodes"), "2");
  EXPECT_EQ(db_.Value("SELECT string_agg(area_name, ',' ORDER BY area_name) FROM "
                      "dorvelanth.fiber_areas"),
            "A0,A1");
  // The first error ends the harvest, so the stage after areas never sends a request.
  EXPECT_TRUE(api_.Requests("cesar2/connectivity").empty());

  // A page the database refuses rolls back whole.
  api_.SetItems("cesar2/nodes", {FiberNode("NEW", "Net", 0, 0), FiberNode("N0", "Net", 0, 0)});
  // The rows already stored, N0 and N1, satisfy the constraint, so adding it succeeds and only the
  // incoming NEW breaks it.
  db_.Exec("ALTER TABLE dorvelanth.fiber_nodes ADD CONSTRAINT no_new CHECK (node_name <> 'NEW')");
  // N0 follows NEW on the same page. Its sync time is noted beforehand, because an unchanged row
  // count alone would not show whether N0 had been updated.
  const std::string n0_synced =
      db_.Value("SELECT synced_at::text FROM dorvelanth.fiber_nodes WHERE node_name = 'N0'");
  // The default page size puts both nodes on one page. The harvest fails there, before it reaches
  // the areas page that still answers 502.
  auto refused = Make().HarvestCESAR2(Context());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Message().starts_with(
      "harvest nodes: upsert nodes page 1: upsert nodes: "))
      << refused.error().Message();
  EXPECT_NE(refused.error().Message().find("no_new"), std::string::npos);
  EXPECT_EQ(db_.Value("SELECT synced_at::text FROM dorvelanth.fiber_nodes WHERE node_name = 'N0'"),
            n0_synced);
  EXPECT_EQ(db_.Value("SELECT count(*) FROM dorvelanth.fiber_nodes"), "2");
}

TEST_F(Cesar2Harvest, ACancelledRunStopsWithTheCancellation) {
  api_.SetPage("cesar2/nodes", 1, FiberAnswer{200, R"({"data": []})", "application/json", 2000});
  auto [ctx, cancel] = Context().WithCancel();
  // HarvestCESAR2 blocks this thread, so the cancel comes from another one after 200 ms, while the
  // first node request is still open. The capture makes a named copy, because a structured binding
  // cannot be captured directly before C++20.
  std::thread stopper([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  auto r = Make().HarvestCESAR2(ctx);
  // Join before the first ASSERT: that leaves the test on failure, and destroying a thread that is
  // still joinable ends the whole program.
  stopper.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Message().starts_with(
      "harvest nodes: list nodes page 1: request GET /api/v1/cesar2/nodes: "))
      << r.error().Message();
  // The kind tells a cancelled run from a failed request, although the text reads as a request
  // error.
  EXPECT_TRUE(r.error().Is(ErrorKind::kCanceled));
}

}  // namespace
}  // namespace dv::importer::fiber
