// `dorvelanth dns status` on seeded databases.
#include <gtest/gtest.h>

#include "support/pg.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::PgDatabase;
using testsupport::RunResult;

// Runs the status command as a child process against a real PostgreSQL database and compares its
// exit code, printed text and error text. Every test creates its own PgDatabase, so no rows carry
// over, and seeds it before calling Status, which hands the program the database address through
// the environment. The captured result comes back once the program has ended.
RunResult Status(const PgDatabase& db) {
  testsupport::TempDir dir;
  testsupport::RunOptions opts = testsupport::IsolatedIn(dir.Str());
  // Times print in the session's zone: UTC here.
  const std::string url = db.Url();
  // The separator depends on the URL: one that already has a query gets "&TimeZone=UTC", a bare
  // one gets "?TimeZone=UTC".
  opts.env["DORVELANTH_DATABASE_URL"] =
      url + (url.find('?') == std::string::npos ? "?" : "&") + "TimeZone=UTC";
  // The extra word "ignored" makes each test here also prove that a stray argument is accepted.
  return testsupport::RunDorvelanth({"dns", "status", "ignored"}, opts);
}

TEST(DnsStatus, NoZones) {
  PgDatabase db;
  const RunResult r = Status(db);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "DNS Zone Status\n"
            "===============\n"
            "\n"
            "No zones configured. Run 'dorvelanth dns sync <zone>' to sync a zone.\n"
            "\n"
            "Available zones:\n"
            "  se   - Swedish TLD via IIS AXFR (free, no auth required)\n"
            "  nu   - .nu TLD via IIS AXFR (free, no auth required)\n");
}

TEST(DnsStatus, ZonesInNameOrderWithOnlyTheKnownFields) {
  PgDatabase db;
  // 'se' is inserted before 'org' but must print after it, so insertion order cannot pass for name
  // order. The NULL serial, sync time and duration of 'org' must drop their lines, while its zero
  // counts still print as 0.
  db.Exec(
      "INSERT INTO dns.zones (zone_name, source, soa_serial, last_sync_at, "
      "last_sync_duration_ms, total_records, total_domains, sync_status, created_at, updated_at) "
      "VALUES ('se', 'iis_axfr', 2024010101, '2025-01-02T03:04:05Z', 1234, 10, 4, 'idle', now(), "
      "now()), ('org', 'czds', NULL, NULL, NULL, 0, 0, 'syncing', now(), now())");
  const RunResult r = Status(db);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "DNS Zone Status\n"
            "===============\n"
            "\n"
            "Zone: org\n"
            "  Source:      czds\n"
            "  Records:     0\n"
            "  Domains:     0\n"
            "  Status:      syncing\n"
            "\n"
            "Zone: se\n"
            "  Source:      iis_axfr\n"
            "  SOA Serial:  2024010101\n"
            "  Last Sync:   2025-01-02T03:04:05Z\n"
            "  Duration:    1234ms\n"
            "  Records:     10\n"
            "  Domains:     4\n"
            "  Status:      idle\n"
            "\n");
}

TEST(DnsStatus, AQueryThatBreaksOffIsAnErrorNotAShortList) {
  PgDatabase db;
  // The zone list as a view whose last row fails while the rows are produced.
  db.Exec(
      "ALTER TABLE dns.zones RENAME TO zones_stored;"
      "INSERT INTO dns.zones_stored (zone_name, source, sync_status, created_at, updated_at) "
      "VALUES ('aa', 'czds', 'idle', now(), now()), ('zz', 'czds', 'idle', now(), now());"
      "CREATE VIEW dns.zones AS SELECT zone_name, source, soa_serial, last_sync_at, "
      "last_sync_duration_ms, total_records, total_domains, "
      "CASE WHEN zone_name = 'zz' THEN (1 / 0)::text ELSE sync_status END AS sync_status "
      "FROM dns.zones_stored");
  const RunResult r = Status(db);
  EXPECT_EQ(r.exit_code, 1);
  // Neither the heading nor the good row 'aa' may be printed when the query fails.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: querying zones: ")) << r.err;
  EXPECT_NE(r.err.find("division by zero"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace dv::cli
