// `dorvelanth refresh` against a migrated database: the default and named views, the fallback
// from the concurrent to the blocking refresh, the verbose breakdown, the refresh log, a refresh
// cut short by its time limit, and view names that need quoting.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "cli/refresh.h"
#include "database/pool.h"
#include "support/pg.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::PgDatabase;
using testsupport::RunResult;

const char* const kWarning =
    "  WARNING: Concurrent refresh failed, falling back to blocking refresh\n"
    "  This will block queries on the view. Use --no-fallback to prevent this.\n";

const char* const kNames =
    "[bi_arbetsstallen bi_company_financials_summary bi_company_locations_summary "
    "bi_company_properties_summary bi_domains bi_fastighet_neighbor_summary bi_fastigheter "
    "bi_prospects companies]";

// Every printed duration reads "T".
std::string MaskTimes(const std::string& out) {
  static const std::regex kDuration("[0-9]+(\\.[0-9]+)?(ns|µs|ms|s)\\b");
  return std::regex_replace(out, kDuration, "T");
}

class RefreshCommand : public ::testing::Test {
 protected:
  RunResult Refresh(std::vector<std::string> args, const std::string& url = "") {
    testsupport::RunOptions opts = testsupport::IsolatedIn(work_.Str());
    opts.env["DORVELANTH_DATABASE_URL"] = url.empty() ? db_.Url() : url;
    args.insert(args.begin(), "refresh");
    return testsupport::RunDorvelanth(args, opts);
  }
  // The log rows, oldest first: view|status|record_count|error_message.
  std::string Log() const {
    return db_.Value(
        "SELECT string_agg(concat_ws('|', view_name, status, coalesce(record_count::text, '-'), "
        "coalesce(error_message, '-')), E'\\n' ORDER BY id) FROM dorvelanth.refresh_log");
  }
  void SeedRegisters(int scb, int companies) const {
    db_.Exec(
        "INSERT INTO scb.foretag (pe_org_nr, momsreg, f_skatt, arbetsgivarreg, reklamsparr, "
        "content_hash) SELECT '16' || (5560000000 + g)::text, false, false, false, false, 'h' "
        "FROM generate_series(1, " + std::to_string(scb) + ") g");
    // Each company twice (two name-protection numbers), so the distinct count differs.
    db_.Exec(
        "INSERT INTO bolagsverket.companies (org_nr, namnskyddslopnummer, registreringsland, "
        "content_hash) SELECT (5560000000 + g)::text, n, 'SE', 'h' FROM generate_series(1, " +
        std::to_string(companies) + ") g, (VALUES (1), (2)) v(n)");
  }

  PgDatabase db_;
  testsupport::TempDir work_;
};

TEST_F(RefreshCommand, AnUnknownViewFailsBeforeTheDatabase) {
  auto r = Refresh({"--view", "bi_nope\""}, "postgres://nobody@127.0.0.1:1/none?sslmode=disable");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("Error: invalid view name: \"bi_nope\\\"\" (valid views: ") +
                       kNames + ")\n");
  auto help = Refresh({"--help"});
  EXPECT_NE(help.out.find(std::string("Specific view to refresh (default: companies). Valid "
                                      "views: ") + kNames),
            std::string::npos)
      << help.out;
}

TEST_F(RefreshCommand, CompaniesByDefaultFallingBackOnceThenConcurrently) {
  SeedRegisters(3, 2);
  // Never filled: the concurrent refresh cannot run, the blocking one does.
  auto first = Refresh({});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(MaskTimes(first.out), std::string("Refreshing dorvelanth.companies...\n") + kWarning +
                                      "  Refreshed 3 records in T\n");
  auto second = Refresh({"--view", "companies", "extra"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(MaskTimes(second.out), "Refreshing dorvelanth.companies...\n  Refreshed 3 records in T\n");
  EXPECT_EQ(Log(), "companies|completed|3|-\ncompanies|completed|3|-");
  EXPECT_EQ(db_.Value("SELECT count(*) FROM dorvelanth.refresh_log WHERE duration_ms >= 0 AND "
                      "completed_at >= started_at"),
            "2");

  // `status` now shows the product layer.
  testsupport::RunOptions opts = testsupport::IsolatedIn(work_.Str());
  opts.env["DORVELANTH_DATABASE_URL"] = db_.Url();
  auto status = testsupport::RunDorvelanth({"status"}, opts);
  EXPECT_NE(status.out.find("  Companies view:    3\n  Last refresh:      "), std::string::npos)
      << status.out;
}

TEST_F(RefreshCommand, NoFallbackFailsAndLogsTheFailure) {
  auto r = Refresh({"--view", "bi_domains", "--no-fallback"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Refreshing dorvelanth.bi_domains...\n");
  const std::string cause =
      "ERROR: CONCURRENTLY cannot be used when the materialized view is not populated "
      "(SQLSTATE 0A000)";
  EXPECT_EQ(r.err, "Error: refreshing view bi_domains: concurrent refresh failed (--no-fallback "
                   "set): " + cause + "\n");
  EXPECT_EQ(Log(), "bi_domains|failed|-|" + cause);

  // Blocking from the start: nothing to fall back from.
  auto blocking = Refresh({"--view", "bi_domains", "--no-concurrent", "--no-fallback"});
  ASSERT_EQ(blocking.exit_code, 0) << blocking.err;
  EXPECT_EQ(MaskTimes(blocking.out), "Refreshing dorvelanth.bi_domains...\n  Refreshed 0 records in T\n");

  // A view whose query fails: the blocking refresh's error is logged and returned.
  db_.Exec(
      "SET client_min_messages = warning; DROP MATERIALIZED VIEW dorvelanth.companies; "
      "CREATE MATERIALIZED VIEW dorvelanth.companies AS SELECT 1 / (SELECT count(*) FROM "
      "scb.foretag)::int AS x WITH NO DATA");
  auto failing = Refresh({});
  EXPECT_EQ(failing.exit_code, 1);
  EXPECT_EQ(failing.out, std::string("Refreshing dorvelanth.companies...\n") + kWarning);
  EXPECT_EQ(failing.err, "Error: refreshing view companies: refresh failed: ERROR: division by "
                         "zero (SQLSTATE 22012)\n");
  EXPECT_EQ(db_.Value("SELECT concat_ws('|', status, error_message, duration_ms >= 0) FROM "
                      "dorvelanth.refresh_log WHERE view_name = 'companies'"),
            "failed|ERROR: division by zero (SQLSTATE 22012)|t");
}

TEST_F(RefreshCommand, VerboseBreakdownWithSourceCountsAndAnalyze) {
  SeedRegisters(90, 100);
  auto r = Refresh({"-v", "--analyze", "--no-concurrent"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // 100 distinct numbers, and a tenth of the 90 of the statistics office: 109.
  const std::string masked = std::regex_replace(
      MaskTimes(r.out), std::regex("Rate:     [0-9]+ rows/sec"), "Rate:     R rows/sec");
  EXPECT_EQ(masked,
            "Refreshing dorvelanth.companies...\n"
            "  Source data:\n"
            "    SCB foretag:          90 records\n"
            "    Bolagsverket:         200 records (100 unique org_nr)\n"
            "    Estimated result:     ~109 records (full outer join)\n"
            "  Running: REFRESH MATERIALIZED VIEW dorvelanth.companies\n"
            "  Refresh completed in T\n"
            "  Running: ANALYZE dorvelanth.companies\n"
            "  Analyze completed in T\n"
            "\n  Timing breakdown:\n"
            "    Refresh:  T\n"
            "    Analyze:  T\n"
            "    Count:    T\n"
            "    Total:    T\n"
            "    Records:  100\n"
            "    Rate:     R rows/sec\n");
  EXPECT_TRUE(std::regex_search(r.out, std::regex("    Rate:     [0-9]+ rows/sec\n$"))) << r.out;

  // An empty view has no rate line; a log that cannot be written is a warning only.
  db_.Exec("DROP TABLE dorvelanth.refresh_log");
  auto empty = Refresh({"-v", "--view", "bi_prospects"});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_NE(empty.out.find("Refreshing dorvelanth.bi_prospects...\n  Warning: could not log "
                           "refresh start: ERROR: relation \"dorvelanth.refresh_log\" does not "
                           "exist (SQLSTATE 42P01)\n  Source data:\n"),
            std::string::npos)
      << empty.out;
  EXPECT_NE(empty.out.find("  Running: REFRESH MATERIALIZED VIEW CONCURRENTLY "
                           "dorvelanth.bi_prospects\n"),
            std::string::npos);
  EXPECT_NE(empty.out.find("  Error was: ERROR: CONCURRENTLY cannot be used"), std::string::npos);
  EXPECT_TRUE(empty.out.ends_with("    Records:  0\n")) << empty.out;
}

// In process, with time limits of seconds instead of the command's half hour.
class RefreshFunction : public ::testing::Test {
 protected:
  RefreshFunction() : pool_(database::Pool::Open(db_.Url(), {.max_open = 3}).value()) {}
  ~RefreshFunction() override { (void)pool_.Close(); }
  PgDatabase db_;
  database::Pool pool_;
};

TEST_F(RefreshFunction, ARefreshCutShortByItsTimeLimitIsLoggedAsFailed) {
  db_.Exec(
      "CREATE MATERIALIZED VIEW dorvelanth.bi_slow AS SELECT 1 AS x FROM pg_sleep(5) WITH NO "
      "DATA; CREATE UNIQUE INDEX ON dorvelanth.bi_slow (x)");
  std::ostringstream out;
  const Context ctx = Context().WithTimeout(std::chrono::milliseconds(700));
  RefreshOptions opts;
  opts.no_concurrent = true;
  const auto st = RefreshMaterializedView(ctx, pool_, "bi_slow", opts, out);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(ErrorKind::kDeadlineExceeded)) << st.error().Message();
  EXPECT_EQ(st.error().Message(), "refresh failed: context deadline exceeded");
  EXPECT_EQ(db_.Value("SELECT concat_ws('|', status, error_message, completed_at IS NOT NULL) "
                      "FROM dorvelanth.refresh_log"),
            "failed|context deadline exceeded|t");
}

TEST_F(RefreshFunction, ViewNamesAreQuotedAsIdentifiers) {
  db_.Exec(
      "CREATE MATERIALIZED VIEW dorvelanth.\"odd \"\"name\" AS SELECT g AS x FROM "
      "generate_series(1, 4) g; CREATE UNIQUE INDEX ON dorvelanth.\"odd \"\"name\" (x); "
      "CREATE TABLE dorvelanth.keep (x int)");
  std::ostringstream out;
  RefreshOptions opts;
  ASSERT_TRUE(RefreshMaterializedView(Context(), pool_, "odd \"name", opts, out).ok()) << out.str();
  EXPECT_TRUE(std::regex_match(out.str(), std::regex("Refreshing dorvelanth.odd \"name...\n"
                                                     "  Refreshed 4 records in [^\n]+\n")))
      << out.str();
  // A name that would end the statement is only ever a name.
  std::ostringstream out2;
  const auto st = RefreshMaterializedView(Context(), pool_, "companies; DROP TABLE dorvelanth.keep",
                                          opts, out2);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(db_.Value("SELECT to_regclass('dorvelanth.keep') IS NOT NULL"), "t");
  EXPECT_EQ(db_.Value("SELECT string_agg(view_name || '|' || status, ',' ORDER BY id) FROM "
                      "dorvelanth.refresh_log"),
            "odd \"name|completed,companies; DROP TABLE dorvelanth.keep|failed");
}

}  // namespace
}  // namespace dv::cli
