// `dorvelanth health` as operators and monitoring jobs run it.
#include <gtest/gtest.h>

#include <regex>

#include "support/pg.h"
#include "support/subprocess.h"
#include "support/tcp.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::PgDatabase;
using testsupport::RunDorvelanth;
using testsupport::RunOptions;
using testsupport::TempDir;

RunOptions In(const TempDir& dir) { return testsupport::IsolatedIn(dir.Str()); }

// The elapsed time of a line, replaced so lines compare exactly.
std::string WithoutTimes(const std::string& out) {
  static const std::regex kElapsed(R"(\((0s|[0-9.]+(ms|s|µs|ns))\))");
  return std::regex_replace(out, kElapsed, "(T)");
}

TEST(Health, AllChecksPass) {
  PgDatabase db;  // migrated: the enterprise table is there
  TempDir dir;
  // The URL from the environment, as a scheduler would set it.
  auto opts = In(dir);
  opts.env["DORVELANTH_DATABASE_URL"] = db.Url();
  auto r = RunDorvelanth({"health"}, opts);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("OK    config       (0s)\nOK    database     (", 0), 0u) << r.out;
  EXPECT_EQ(WithoutTimes(r.out),
            "OK    config       (T)\nOK    database     (T)\n\nAll health checks passed\n");
}

TEST(Health, FailedChecksSetTheExitStatusWithoutAnErrorLine) {
  PgDatabase db;
  db.Exec("DROP TABLE IF EXISTS scb.foretag CASCADE");  // the enterprise table is missing
  const std::string closed =
      "postgres://dorvelanth@127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/x";
  struct Case {
    std::vector<std::string> args;
    std::string want;  // with times replaced
  };
  const Case cases[] = {
      {{"health", "--db-url", closed},
       "OK    config       (T)\nFAIL  database     (T): ping failed: connection to server at "
       "\"127.0.0.1\", port " +
           closed.substr(closed.rfind(':') + 1, closed.rfind('/') - closed.rfind(':') - 1) +
           " failed: Connection refused Is the server running on that host and accepting "
           "TCP/IP connections?\n"},
      {{"health", "--db-url", db.Url()},
       "OK    config       (T)\nFAIL  database     (T): ping failed: ERROR: relation "
       "\"scb.foretag\" does not exist (SQLSTATE 42P01)\n"},
      {{"health", "--timeout", "0s", "--db-url", db.Url()},
       "OK    config       (T)\nFAIL  database     (T): ping failed: context deadline "
       "exceeded\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto r = RunDorvelanth(c.args, In(dir));
    EXPECT_EQ(r.exit_code, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(WithoutTimes(r.out), c.want);
  }
}

TEST(Health, EmptyURLFailsTheConfigCheckAndStillTriesTheDatabase) {
  TempDir dir;
  auto opts = In(dir);
  // The client library's own defaults decide: here a port where nothing listens.
  opts.env["PGHOST"] = "127.0.0.1";
  opts.env["PGPORT"] = std::to_string(testsupport::ClosedPort());
  auto r = RunDorvelanth({"health", "--db-url", ""}, opts);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  const std::string want_first = "FAIL  config       (0s): database.url not configured\n";
  EXPECT_EQ(r.out.substr(0, want_first.size()), want_first) << r.out;
  EXPECT_NE(r.out.find("FAIL  database     ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Connection refused"), std::string::npos) << r.out;
}

TEST(Health, AServerThatNeverAnswersFailsWhenTheTimeoutRunsOut) {
  testsupport::SilentServer silent;
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  auto r = RunDorvelanth(
      {"health", "--timeout", "1s", "--db-url",
       "postgres://dorvelanth@127.0.0.1:" + std::to_string(silent.Port()) + "/x?sslmode=disable"},
      In(dir));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(WithoutTimes(r.out),
            "OK    config       (T)\nFAIL  database     (T): ping failed: context deadline "
            "exceeded\n");
  // The limit covers the whole run, so the database check itself may end a little short of a
  // second when the program was slow to start.
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex(R"(FAIL  database     \((9[0-9]{2}(\.[0-9]+)?ms|1(\.[0-9]+)?s)\))")))
      << r.out;
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(Health, HelpNamesTheTimeoutFlag) {
  TempDir dir;
  auto r = RunDorvelanth({"health", "--help"}, In(dir));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("Verify database connectivity and configuration\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("--timeout duration   Health check timeout (default 10s)"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace dv::cli
