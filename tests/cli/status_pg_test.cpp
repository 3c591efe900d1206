// `dorvelanth status` and `dorvelanth changelog list` as an operator runs them, on seeded
// databases.
#include <gtest/gtest.h>

#include "support/pg.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::PgDatabase;
using testsupport::RunDorvelanth;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Seeds a database with SQL, runs the status and changelog list commands on it and compares what
// they print. RunCommand gives every run a new directory, so state passes from one run to the next
// only through the database. The expected counts and rows follow from the numbers in SeedRegisters
// and SeedChanges, so a seed and its expectations have to change together. Several tests alter the
// database between runs, which makes the order of their steps matter.
RunResult RunCommand(const PgDatabase& db, const std::vector<std::string>& args) {
  TempDir dir;
  RunOptions opts = testsupport::IsolatedIn(dir.Str());
  opts.env["DORVELANTH_DATABASE_URL"] = db.Url();
  return RunDorvelanth(args, opts);
}

// The four tables get 10, 3, 4 and 5 rows. As the sizes differ, a count taken from the wrong table
// would show up in the output.
void SeedRegisters(const PgDatabase& db) {
  db.Exec(
      "INSERT INTO scb.foretag (pe_org_nr, namn, momsreg, f_skatt, arbetsgivarreg, reklamsparr, "
      "content_hash, created_at, updated_at, deleted_at) SELECT '16' || (5560000000 + g)::text, "
      "'F' || g, false, false, false, false, 'h', now(), now(), CASE WHEN g <= 2 THEN now() END "
      "FROM generate_series(1, 10) g");
  db.Exec(
      "INSERT INTO scb.foretag_archive (original_id, pe_org_nr, momsreg, f_skatt, arbetsgivarreg, "
      "reklamsparr, content_hash, created_at, updated_at, archived_at) SELECT g, 'x', false, "
      "false, false, false, 'h', now(), now(), now() FROM generate_series(1, 3) g");
  db.Exec(
      "INSERT INTO scb.foretag_changelog (entity_id, natural_key, operation, changed_at) SELECT "
      "g, 'k', 'INSERT', now() FROM generate_series(1, 4) g");
  db.Exec(
      "INSERT INTO bolagsverket.companies (org_nr, registreringsland, content_hash, created_at, "
      "updated_at) SELECT (5560000000 + g)::text, 'SE', 'h', now(), now() FROM "
      "generate_series(1, 5) g");
}

// Ends at the heading of the product layer, because the lines after it depend on the state of the
// view and the refresh log.
const char* const kHead =
    "Database Status\n"
    "===============\n"
    "\n"
    "SCB F\xC3\xB6retagsregistret:\n"
    "  Active records:    10\n"
    "  Archived records:  3\n"
    "  Changelog entries: 4\n"
    "\n"
    "Bolagsverket:\n"
    "  Company records:   5\n"
    "\n"
    "Product Layer (dorvelanth):\n";

TEST(Status, CountsAndTheProductLayer) {
  PgDatabase db;
  SeedRegisters(db);
  // Never refreshed: the view cannot be counted.
  auto fresh = RunCommand(db, {"status"});
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_EQ(fresh.err, "");
  EXPECT_EQ(fresh.out, std::string(kHead) + "  (not initialized - run 'dorvelanth refresh')\n");

  db.Exec("REFRESH MATERIALIZED VIEW dorvelanth.companies");
  // The number is read from the database, since it depends on how the view selects its rows.
  const std::string view = db.Value("SELECT count(*) FROM dorvelanth.companies");
  // The view is filled but the refresh log is still empty, so the line for the last refresh is
  // left out.
  auto no_log = RunCommand(db, {"status"});
  EXPECT_EQ(no_log.out, std::string(kHead) + "  Companies view:    " + view + "\n");

  // The newest completed refresh, in the zone the database writes times in.
  db.Exec("ALTER DATABASE \"" + db.Name() + "\" SET timezone = 'Europe/Stockholm'");
  db.Exec(
      "INSERT INTO dorvelanth.refresh_log (view_name, status, completed_at) VALUES "
      "('companies', 'completed', '2024-05-06 07:08:09+00'), "
      "('companies', 'completed', '2024-01-02 03:04:05+00'), "
      "('companies', 'failed', '2024-12-01 00:00:00+00'), "
      "('other', 'completed', '2025-01-01 00:00:00+00')");
  // 07:08:09 UTC in May is 09:08:09 in Stockholm, two hours ahead in summer time. The later failed
  // row and the later row of another view must both be passed over.
  auto logged = RunCommand(db, {"status", "-v"});
  EXPECT_EQ(logged.out, "Connecting to database...\n" + std::string(kHead) +
                            "  Companies view:    " + view +
                            "\n  Last refresh:      2024-05-06 09:08:09\n");

  // A newest completed refresh without time hides the older ones' times.
  db.Exec(
      "INSERT INTO dorvelanth.refresh_log (view_name, status, completed_at) VALUES "
      "('companies', 'completed', NULL)");
  // In descending order PostgreSQL puts NULL before every time by default, so the row just added
  // counts as the newest.
  auto null_time = RunCommand(db, {"status"});
  EXPECT_EQ(null_time.out, std::string(kHead) + "  Companies view:    " + view + "\n");
}

TEST(Status, AMissingRegisterTableFailsTheCommand) {
  PgDatabase db;
  db.Exec("DROP TABLE scb.foretag_archive");
  auto r = RunCommand(db, {"status", "--verbose"});
  EXPECT_EQ(r.exit_code, 1);
  // Not even the heading is printed, so the counts are gathered before any of the report is
  // written.
  EXPECT_EQ(r.out, "Connecting to database...\n");
  EXPECT_EQ(r.err,
            "Error: counting SCB archive records: ERROR: relation \"scb.foretag_archive\" does "
            "not exist (SQLSTATE 42P01)\n");
}

void SeedChanges(const PgDatabase& db) {
  // Both the number and the operation depend on g % 3, so 165560000000 has only INSERT,
  // 165560000001 only UPDATE and 165560000002 only DELETE. The 1 is added because PostgreSQL
  // arrays start at 1. Odd rows have no changed_by and every fifth row has no source_file; row 25
  // lacks both.
  db.Exec(
      "INSERT INTO scb.foretag_changelog (entity_id, natural_key, operation, changed_at, "
      "changed_by, source_file) SELECT g, '16' || (5560000000 + g % 3)::text, "
      "(ARRAY['INSERT', 'UPDATE', 'DELETE'])[1 + g % 3], "
      "'2024-03-01 12:00:00+00'::timestamptz + g * interval '1 minute', "
      "CASE WHEN g % 2 = 0 THEN 'scb_bulk_import' END, "
      "CASE WHEN g % 5 <> 0 THEN 'foretag_' || g || '.txt' END FROM generate_series(1, 25) g");
}

// Expects output whose last line ends in a newline, and adds no empty element after it: "a\nb\n"
// gives two lines.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> v;
  std::size_t start = 0;
  while (start < out.size()) {
    auto nl = out.find('\n', start);
    v.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  return v;
}

TEST(ChangelogList, NewestFirstWithItsColumns) {
  PgDatabase db;
  auto empty = RunCommand(db, {"changelog", "list"});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.out, "No changelog entries found\n");

  // The extra row added after the seed is dated 11:00, before all the seeded ones, so it has to
  // come last in a full listing.
  SeedChanges(db);
  db.Exec(
      "INSERT INTO scb.foretag_changelog (entity_id, natural_key, operation, changed_at, "
      "changed_by) VALUES (99, '165560009999', 'UPDATE', '2024-03-01 11:00:00+00', "
      "'a_much_longer_importer_name')");
  auto three = RunCommand(db, {"changelog", "list", "-n", "3"});
  EXPECT_EQ(three.exit_code, 0) << three.err;
  // Rows 25, 24 and 23 in that order. A NULL prints as blanks, and scb_bulk_import, wider than its
  // column of 12, is written in full and pushes the next column along.
  EXPECT_EQ(three.out,
            "ORG_NR         OP       CHANGED_AT           CHANGED_BY   SOURCE_FILE\n"
            "-------------- -------- -------------------- ------------ ---------------\n"
            "165560000001   UPDATE   2024-03-01 12:25:00               \n"
            "165560000000   INSERT   2024-03-01 12:24:00  scb_bulk_import foretag_24.txt\n"
            "165560000002   DELETE   2024-03-01 12:23:00               foretag_23.txt\n");

  auto defaults = RunCommand(db, {"changelog", "list"});
  EXPECT_EQ(Lines(defaults.out).size(), 22u);  // header, rule and the 20 newest
  // A limit of 0 means no limit: 2 heading lines, 25 seeded rows and the extra one make 28.
  auto all = RunCommand(db, {"changelog", "list", "--limit", "0"});
  const auto all_lines = Lines(all.out);
  ASSERT_EQ(all_lines.size(), 28u);
  EXPECT_EQ(all_lines.back(),
            "165560009999   UPDATE   2024-03-01 11:00:00  a_much_longer_importer_name ");

  // On 1 March Stockholm is one hour ahead of UTC, so the newest entry moves from 12:25 to 13:25.
  db.Exec("ALTER DATABASE \"" + db.Name() + "\" SET timezone = 'Europe/Stockholm'");
  auto zoned = RunCommand(db, {"changelog", "list", "-n", "1"});
  EXPECT_NE(zoned.out.find("2024-03-01 13:25:00"), std::string::npos) << zoned.out;
}

TEST(ChangelogList, FiltersCompareExactly) {
  PgDatabase db;
  SeedChanges(db);
  // An operation in lower case is not refused; it simply matches nothing.
  auto lower = RunCommand(db, {"changelog", "list", "-o", "insert"});
  EXPECT_EQ(lower.out, "No changelog entries found\n");
  auto one = RunCommand(db, {"changelog", "list", "-o", "INSERT", "--org-nr", "165560000000"});
  const auto l = Lines(one.out);
  ASSERT_EQ(l.size(), 2u + 8u) << one.out;  // g = 3, 6, ..., 24
  for (std::size_t i = 2; i < l.size(); ++i) {
    EXPECT_EQ(l[i].rfind("165560000000   INSERT   ", 0), 0u) << l[i];
  }
  // The time starts at 14 + 1 + 8 + 1 = 24, after two columns and their spaces, and is 19
  // characters long. Row 24 comes first and row 3 last.
  EXPECT_EQ(l[2].substr(24, 19), "2024-03-01 12:24:00");
  EXPECT_EQ(l.back().substr(24, 19), "2024-03-01 12:03:00");
  // Both filters must hold at once: the number exists and so do DELETE entries, but no row has the
  // two together.
  auto other = RunCommand(db, {"changelog", "list", "--org-nr", "165560000001", "-o", "DELETE"});
  EXPECT_EQ(other.out, "No changelog entries found\n");
}

TEST(ChangelogList, RefusalsAndHelp) {
  PgDatabase db;
  // The program does not check the limit itself: the refusal is PostgreSQL's own error, passed on
  // with its SQLSTATE.
  auto negative = RunCommand(db, {"changelog", "list", "-n", "-1"});
  EXPECT_EQ(negative.exit_code, 1);
  EXPECT_EQ(negative.out, "");
  EXPECT_EQ(negative.err,
            "Error: fetching changelog: ERROR: LIMIT must not be negative (SQLSTATE 2201W)\n");
  for (const auto& args :
       {std::vector<std::string>{"changelog"}, std::vector<std::string>{"changelog", "bogus"}}) {
    auto help = RunCommand(db, args);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Display changelog entries for data changes.\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("  list        List recent changelog entries\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace dv::cli
