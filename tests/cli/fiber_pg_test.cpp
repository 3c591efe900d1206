// The `fiber` commands end to end: the built program against PostGIS with seeded land-survey
// properties and a loopback fake of the fibre-data middleware.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "support/fiber_api.h"
#include "support/fiber_seed.h"
#include "support/pg.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::FiberAnswer;
using testsupport::FiberConnectivity;
using testsupport::FiberNode;
using testsupport::GeoJSONSquare;
using testsupport::PgDatabase;
using testsupport::RunResult;
using testsupport::SeedProperty;

// Each test runs the built program as a child process and compares its exit code, standard output
// and error text with exact strings. A test first fills the database or scripts the fake's pages,
// then calls Run, which hands the child both addresses through its environment. Within one test
// all runs share the same database, fake and working directory, so the steps are cumulative: the
// rows a harvest or import stores are the ones that later link and stats runs read. Reordering
// steps changes the counts expected further down.
const std::string kRule = [] {
  std::string r;
  // U+2550 takes three bytes in UTF-8, so the rule is 39 characters wide but 117 bytes long.
  for (int i = 0; i < 39; ++i) r += "\u2550";
  return r;
}();

// The summary's duration is the run's own.
std::string WithoutDuration(const std::string& out) {
  // The trailing class takes compound durations: in " in 1m2.5s" the group matches "m" and the
  // class takes "2.5s". The required newline keeps the pattern to text that ends a line. The micro
  // sign is several bytes, so it must stay in the alternation and not move into a bracket class.
  static const std::regex kIn(" in [0-9.]+(ns|µs|ms|s|m|h)[0-9.hms]*\n");
  return std::regex_replace(out, kIn, " in D\n");
}

// GoogleTest builds a new fixture object for each test, so rows, scripted pages and config files
// made through these members are not carried from one test to the next.
class FiberCommands : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& args,
                std::map<std::string, std::string> env = {}) {
    testsupport::RunOptions opts = testsupport::IsolatedIn(dir_.Str());
    opts.env["DORVELANTH_DATABASE_URL"] = db_.Url();
    if (!env.contains("DORVELANTH_FIBER_BASE_URL")) {
      opts.env["DORVELANTH_FIBER_BASE_URL"] = api_.BaseURL();
    }
    // The caller's entries go in last and replace the defaults, which is how a test can point even
    // DORVELANTH_DATABASE_URL at an unreachable server.
    for (auto& [k, v] : env) opts.env[k] = v;
    return testsupport::RunDorvelanth(args, opts);
  }

  testsupport::TempDir dir_;
  PgDatabase db_;
  testsupport::FiberAPI api_;
};

TEST_F(FiberCommands, StatsOnEmptyTablesWithoutTheMiddleware) {
  for (const std::vector<std::string> args :
       {std::vector<std::string>{"fiber", "stats"},
        std::vector<std::string>{"fiber", "stats", "--verbose", "extra", "words"}}) {
    // Nothing is expected to listen on port 1, so a request to the middleware would fail; exit
    // code 0 and empty error output show that stats reads only the database. The second argument
    // list checks that --verbose and surplus words leave the output unchanged.
    const RunResult r = Run(args, {{"DORVELANTH_FIBER_BASE_URL", "http://127.0.0.1:1"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // With empty tables the breakdown sections are left out entirely, and the closing rule follows
    // straight after the totals.
    EXPECT_EQ(r.out, "Fiber Registry Statistics\n" + kRule +
                         "\n"
                         "  Total nodes:        0\n"
                         "  Total areas:        0\n"
                         "  Total availability: 0\n" +
                         kRule + "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(FiberCommands, HarvestLinkAndCount) {
  // The harvest finds this property by its designation, "SODERBY 1:18". Its position, longitude
  // 18.005 and latitude 59.01, matters later, when the FMO area is linked by location.
  SeedProperty(db_, {"p1", "909a6a63-1111-4a39-e053-1111111111aa", "SODERBY", "1", 18, 18.005,
                     59.01});
  // Same designation and position as p1 but with the last argument true. The harvest must pass it
  // over: the expected availability rows below hold p1's reference and not this one.
  SeedProperty(db_, {"p1-old", "909a6a63-0000-4a39-e053-000000000000", "SODERBY", "1", 18,
                     18.005, 59.01, true});
  SeedProperty(db_, {"p2", "909a6a63-2222-4a39-e053-2222222222bb", "NORRBY", "2", 3, 18.5,
                     59.5});
  // The second node has coordinates 0, 0, so two nodes are stored but only one gets a geometry.
  api_.SetItems("cesar2/nodes", {FiberNode("ODF-1", "Stadsnät", 59.01, 18.005),
                                 FiberNode("ODF-2", "Stadsnät", 0, 0)});
  api_.SetItems("cesar2/areas", {R"({"backend":"cesar2","type":"villa","name":"Area 1"})"});
  // The nodes inside these points carry no position, so the match rests on the designation text.
  // The third point has none, which gives 3 fetched, 1 skipped and 2 upserted.
  api_.SetItems("cesar2/connectivity",
                {FiberConnectivity("Stadsnät", "connected",
                                   FiberNode("ODF-1", "", 0, 0, "SODERBY 1:18")),
                 FiberConnectivity("Stadsnät", "available",
                                   FiberNode("ODF-2", "", 0, 0, "NORRBY 2:3")),
                 FiberConnectivity("Stadsnät", "available", "")});
  const std::string key = "k3y-that-must-not-show";
  RunResult r = Run({"fiber", "harvest-cesar2", "--verbose"},
                    {{"DORVELANTH_FIBER_API_KEY", key}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(WithoutDuration(r.out),
            "[fiber] Starting CESAR2 harvest...\n"
            "[fiber]   Fetching CESAR2 nodes...\n"
            "[fiber]   Nodes page 1: 2 fetched, 2 upserted (total: 2)\n"
            "[fiber]   Updated geometry for 1 nodes\n"
            "[fiber]   Fetching CESAR2 areas...\n"
            "[fiber]   Areas page 1: 1 fetched, 1 upserted (total: 1)\n"
            "[fiber]   Fetching CESAR2 connectivity (all orgs)...\n"
            "[fiber]   Skipped 1 connectivity points (no fastighet match)\n"
            "[fiber]   Connectivity page 1: 3 fetched, 2 upserted (total: 2)\n"
            "CESAR2 harvest complete in D\n"
            "  Nodes:        2\n"
            "  Areas:        1\n"
            "  Connectivity: 2\n");
  EXPECT_EQ(r.out.find(key), std::string::npos);
  // The key given in the environment has to arrive with each request the fake recorded, while the
  // check above keeps it out of the verbose output.
  for (const auto& req : api_.AllRequests()) EXPECT_EQ(req.Header("X-API-Key"), key);
  EXPECT_EQ(db_.Rows("SELECT fastighet_ref, connectivity_status FROM "
                     "dorvelanth.fiber_availability ORDER BY 1"),
            (std::vector<std::vector<std::string>>{
                {"909a6a63-1111-4a39-e053-1111111111aa", "connected"},
                {"909a6a63-2222-4a39-e053-2222222222bb", "available"}}));

  // The square spans 18.0 to 18.02 and 59.0 to 59.02. It covers p1 at 18.005, 59.01 and leaves out
  // p2 at 18.5, 59.5, so the link step below has exactly one property to report.
  api_.SetItems("fmo/areas",
                {R"({"area_code":"FMO-1","phase":"sales","access_point_station":"STN-1",)"
                 R"("access_point_kc":"KC-1","price_category":"B","geometry":)" +
                 GeoJSONSquare(18.0, 59.0, 18.02, 59.02) + "}"});
  r = Run({"fiber", "import-fmo"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(WithoutDuration(r.out),
            "FMO import complete in D\n"
            "  Areas imported: 1\n"
            "  Nodes created:  1\n");

  // Linking and counting need no middleware.
  r = Run({"fiber", "link-fmo"}, {{"DORVELANTH_FIBER_BASE_URL", "http://127.0.0.1:1"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(WithoutDuration(r.out),
            "FMO spatial link complete in D\n"
            "  Fastigheter linked: 1\n");
  r = Run({"fiber", "stats"}, {{"DORVELANTH_FIBER_BASE_URL", "http://127.0.0.1:1"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The totals add up the earlier steps: 2 harvested nodes plus 1 from the FMO import, 1 area from
  // each source, and 2 harvested availability rows plus the linked one, which has status
  // "unknown". The link adds its row and leaves the harvested ones as they were.
  EXPECT_EQ(r.out, "Fiber Registry Statistics\n" + kRule +
                       "\n"
                       "  Total nodes:        3\n"
                       "  Total areas:        2\n"
                       "  Total availability: 3\n"
                       "\n"
                       "Nodes by provider:\n"
                       "  Stadsnät             2\n"  // padded by characters, not bytes
                       "  telia                1\n"
                       "\n"
                       "Areas by provider:\n"
                       "  cesar2               1\n"
                       "  telia                1\n"
                       "\n"
                       "Availability by status:\n"
                       "  available            1\n"
                       "  connected            1\n"
                       "  unknown              1\n" +
                       kRule + "\n");
}

TEST_F(FiberCommands, TheURLFlagWinsOverEnvironmentAndFile) {
  // The same dead address goes into both the environment and the file, so the run can succeed only
  // if the flag beats them both.
  const std::string dead = "http://127.0.0.1:1";
  {
    // The inner block closes the stream, so the file is fully written before the child starts and
    // reads it.
    std::ofstream cfg(dir_.Str() + "/dorvelanth.yaml");
    cfg << "fiber:\n  base_url: " << dead << "\n";
  }
  RunResult r = Run({"fiber", "import-fmo", "--fiber-url", api_.BaseURL()},
                    {{"DORVELANTH_FIBER_BASE_URL", dead}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // No areas were scripted, and a single request shows that an empty first page ends the paging.
  EXPECT_EQ(api_.Requests("fmo/areas").size(), 1u);

  // Without flag and environment the file's address is used.
  testsupport::RunOptions opts = testsupport::IsolatedIn(dir_.Str());
  // The options are built by hand because Run would always set DORVELANTH_FIBER_BASE_URL and so
  // hide the file's value.
  opts.env["DORVELANTH_DATABASE_URL"] = db_.Url();
  r = testsupport::RunDorvelanth({"fiber", "import-fmo"}, opts);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with(
      "Error: import FMO: list FMO areas page 1: request GET /api/v1/fmo/areas: "))
      << r.err;
  EXPECT_NE(r.err.find("127.0.0.1:1"), std::string::npos) << r.err;

  // With neither, the built-in local middleware.
  std::filesystem::remove(dir_.Str() + "/dorvelanth.yaml");
  // An empty flag value, with neither file nor environment to fall back on. Only the exit code is
  // checked, not which address was tried.
  r = testsupport::RunDorvelanth({"fiber", "import-fmo", "--fiber-url", ""}, opts);
  EXPECT_EQ(r.exit_code, 1);
  r = testsupport::RunDorvelanth({"fiber", "import-fmo"}, opts);
  EXPECT_NE(r.err.find("localhost:8080"), std::string::npos) << r.err;
}

TEST_F(FiberCommands, FailuresEndWithOneErrorLine) {
  api_.SetPage("cesar2/nodes", 1, FiberAnswer{502, "<html>Bad Gateway</html>", "text/html"});
  RunResult r = Run({"fiber", "harvest-cesar2"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The prefixes run from the command down to the failing page. The status code is reported, but
  // the HTML body is not.
  EXPECT_EQ(r.err, "Error: harvest CESAR2: harvest nodes: list nodes page 1: fiber API 502\n");

  // The key goes to no plain-HTTP address but a loopback one, and shows nowhere.
  const std::string key = "k3y-that-must-not-show";
  // The refusal comes while the request is being built, so the host is never contacted. The key
  // arrives by flag here, where the harvest test used the environment.
  r = Run({"fiber", "import-fmo", "--fiber-key", key},
          {{"DORVELANTH_FIBER_BASE_URL", "http://fiber.example.com:8080"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: import FMO: list FMO areas page 1: build request: refusing to send the fiber "
            "API key over plain HTTP to fiber.example.com: use https, or a loopback address for "
            "a local middleware\n");
  EXPECT_EQ((r.out + r.err).find(key), std::string::npos);

  // The rename lasts for the rest of this test, so steps that need the table have to come before
  // it.
  db_.Exec("ALTER TABLE dorvelanth.fiber_availability RENAME TO fiber_availability_gone");
  r = Run({"fiber", "link-fmo"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: link FMO: link FMO: ")) << r.err;
  EXPECT_NE(r.err.find("fiber_availability"), std::string::npos) << r.err;

  // The unreachable database shows up at the first count, hence the "count nodes" prefix.
  r = Run({"fiber", "stats"}, {{"DORVELANTH_DATABASE_URL",
                                "postgres://nobody@127.0.0.1:1/none?sslmode=disable"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: count nodes: ")) << r.err;
}

}  // namespace
}  // namespace dv::cli
