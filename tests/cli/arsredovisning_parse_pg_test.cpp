// `arsredovisning parse` against PostgreSQL over a generated storage tree: the per-file path,
// the fast path's batch writers, and that both store the same values for the same report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "cli/arsredovisning_parse.h"
#include "database/pinned.h"
#include "database/pool.h"
#include "support/ar_reports.h"
#include "support/pg.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

namespace fs = std::filesystem;
using testsupport::AnnualReport;
using testsupport::AnnualReportSpec;
using testsupport::AuditReport;
using testsupport::AuditReportSpec;
using testsupport::TempDir;

// Runs the parse command on generated report files and compares what reaches PostgreSQL, the
// printed summary and the error log with exact expectations. The fixture gives each test its own
// storage tree and database; a test writes files, runs the program as a child process, then reads
// tables and log back. The two row queries turn a table into text, so that whole tables can be
// compared between the per-file path and the fast path. The last test skips the child process and
// calls the batch writer directly, because it needs a row that a parsed report would not give.
constexpr const char* kParsedRow =
    "SELECT org_nr, fiscal_year, report_uuid, source_file, amendment_seq, "
    "coalesce(revenue::text, '-'), coalesce(profit_after_tax::text, '-'), "
    "coalesce(total_assets::text, '-'), coalesce(equity::text, '-'), "
    "coalesce(employee_count::text, '-'), financials::text, confidence_score, model_used "
    "FROM bolagsverket.arsredovisning_parsed ORDER BY report_uuid";
// A missing audit firm prints as <NULL>, so it can't be mistaken for an empty string. The audit
// date is rendered in UTC to keep the text independent of the session's time zone.
constexpr const char* kRevisionRow =
    "SELECT org_nr, fiscal_year, report_uuid, source_file, title, auditor_name, "
    "coalesce(audit_firm, '<NULL>'), coalesce(to_char(audit_date AT TIME ZONE 'UTC', "
    "'YYYY-MM-DD HH24:MI'), '-'), opinion_type, opinion_text, metadata::text "
    "FROM bolagsverket.arsredovisning_revisions ORDER BY report_uuid";

// googletest builds a new fixture object per test, so no test sees another's files or rows. The
// storage tree lies inside the working directory, next to the error log the program writes there
// by default.
class ParseCommandTest : public ::testing::Test {
 protected:
  // Runs the program with the given arguments after "arsredovisning parse". Passing another
  // database keeps the storage tree the same, which lets one test parse identical files into two
  // databases and compare the results.
  testsupport::RunResult Run(std::vector<std::string> args, testsupport::PgDatabase* db = nullptr) {
    auto opts = testsupport::IsolatedIn(cwd_.Str());
    opts.env["DORVELANTH_DATABASE_URL"] = (db ? db : &db_)->Url();
    opts.env["DORVELANTH_ARSREDOVISNING_STORAGE_DIR"] = Root();
    opts.timeout = std::chrono::seconds(300);
    args.insert(args.begin(), {"arsredovisning", "parse"});
    return testsupport::RunDorvelanth(args, opts);
  }
  std::string Root() const { return (cwd_ / "store").string(); }
  // The returned absolute path is what the program later stores as source_file and prints in its
  // log.
  std::string Write(const std::string& rel, const std::string& body) {
    return cwd_.Write("store/" + rel, body).string();
  }
  std::string Log() const { return testsupport::ReadFile(cwd_ / "parse-errors.log"); }
  // Renders one line per row and ends each cell with "|", the last one too, so expected strings
  // need the closing bar before the newline.
  static std::string Table(const testsupport::PgDatabase& db, const char* sql) {
    std::string out;
    for (const auto& r : db.Rows(sql)) {
      for (const auto& c : r) out += c + "|";
      out += "\n";
    }
    return out;
  }

  TempDir cwd_;
  testsupport::PgDatabase db_;
};

// Two annual reports, an auditor's report, a report without organisation number, one file
// that cannot be read and one that is no report.
void WriteMixedTree(ParseCommandTest& t, const std::function<std::string(const std::string&, const std::string&)>& write) {
  // The defaults of the spec stand for organisation 5566778899 with a financial year ending
  // 2023-12-31, which the expected rows below rely on.
  AnnualReportSpec a;
  write("2024/reports/556677/5566778899_2023-12-31/aaa1.xhtml", AnnualReport(a));
  AnnualReportSpec b;
  b.org_nr = "5560000002";
  b.fiscal_end = "2024-06-30";
  // Without revenue the stored column must be NULL and the key must be absent from the financials,
  // not zero.
  b.revenue.reset();
  // The upper-case extension checks that report files are matched whatever the case of their
  // ending.
  write("2024/reports/556000/5560000002_2024-06-30/bbb2.XML", AnnualReport(b));
  AuditReportSpec audit;
  write("2024/reports/556677/5566778899_2023-12-31/ccc3.xhtml", AuditReport(audit));
  AnnualReportSpec none;
  none.org_nr = "";
  write("2024/reports/000000/x_2023-12-31/ddd4.xhtml", AnnualReport(none));
  // Not a report extension, so it must be missing from the count of files found.
  write("2024/reports/556677/5566778899_2023-12-31/notes.pdf", "%PDF");
  (void)t;
}

TEST_F(ParseCommandTest, PerFileWalkStoresReportsAndLogsFailures) {
  WriteMixedTree(*this, [this](const std::string& r, const std::string& b) { return Write(r, b); });
  // The file that cannot be read: a link to a target that does not exist. Its name still ends in
  // .xhtml, so the walk counts it, and the failure comes only when it is opened.
  fs::create_symlink(cwd_ / "nowhere", cwd_ / "store/2024/broken.xhtml");
  // Zero workers is raised to one, as the first output line shows.
  auto r = Run({"--workers", "0"});
  // Failed files don't change the exit code; they show up in the summary and the log.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Found 5 files to parse (using 1 workers)\nLogging errors to: "
                        "parse-errors.log\n\n",
                        0),
            0u)
      << r.out;
  // The five files split into 2 annual reports, 1 auditor's report and 2 failures: the broken link
  // and the report without organisation number.
  EXPECT_NE(r.out.find("\nParse Summary\n=============\n  Total:      5\n  Parsed:     2 (annual "
                       "reports)\n  Revisions:  1 (auditor reports)\n  Failed:     2\n"),
            std::string::npos)
      << r.out;
  const std::string root = Root();
  // The fiscal year is the year of the closing date, so 2024-06-30 gives 2024. The financials come
  // back in the key order of jsonb, shorter keys first, which puts "equity" at the start and
  // "MedelantaletAnstallda" at the end.
  EXPECT_EQ(Table(db_, kParsedRow),
            "5566778899|2023|aaa1|" + root +
                "/2024/reports/556677/5566778899_2023-12-31/aaa1.xhtml|0|2300000|120000|900000|"
                "400000|4|{\"equity\": 400000.0, \"net_income\": 120000.0, \"net_revenue\": 2300000.0, "
                "\"total_assets\": 900000.0, \"MedelantaletAnstallda\": 4.0}|1|xbrl-parser|\n"
                "5560000002|2024|bbb2|" +
                root +
                "/2024/reports/556000/5560000002_2024-06-30/bbb2.XML|0|-|120000|900000|400000|4|"
                "{\"equity\": 400000.0, \"net_income\": 120000.0, \"total_assets\": 900000.0, "
                "\"MedelantaletAnstallda\": 4.0}|1|xbrl-parser|\n");
  // The auditor's report carries the report's fiscal year; its audit firm stays unset.
  EXPECT_EQ(Table(db_, kRevisionRow),
            "5566778899|2023|ccc3|" + root +
                "/2024/reports/556677/5566778899_2023-12-31/ccc3.xhtml|Revisionsberättelse|Anna "
                "Revisorsson|<NULL>|2024-03-15 00:00|unknown|Enligt vår uppfattning har "
                "årsredovisningen upprättats.|{\"location\": \"Stockholm\", \"software\": "
                "\"Revisionsverktyget\", \"auditor_title\": \"Auktoriserad revisor\", "
                "\"software_version\": \"2.0\"}|\n");
  const std::string log = Log();
  // The search starts at the bracket that closes the timestamp, since the time itself differs from
  // run to run.
  EXPECT_NE(log.find("] PARSE_ERROR file=" + root + "/2024/broken.xhtml error=opening file"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] NO_ORG_NR file=" + root +
                     "/2024/reports/000000/x_2023-12-31/ddd4.xhtml details=no org number found\n"),
            std::string::npos)
      << log;
}

TEST_F(ParseCommandTest, ARerunUpdatesInPlaceAndKeepsWhatTheNewParseLacks) {
  AnnualReportSpec first;
  const std::string path = Write("2024/reports/556677/5566778899_2023-12-31/r1.xhtml",
                                 AnnualReport(first));
  ASSERT_EQ(Run({}).exit_code, 0);
  // Kept to show later that the second run updates the row and does not delete and insert it anew.
  const std::string created = db_.Value("SELECT created_at FROM bolagsverket.arsredovisning_parsed");
  AnnualReportSpec second;
  second.revenue.reset();
  second.equity = 555;
  second.org_nr = "5560000009";  // a stored report keeps its organisation number
  // Writing to the same path keeps the report id r1, and so the same row. The temporary stream
  // closes at the end of the statement, so the new content is on disk before the program starts.
  std::ofstream(path, std::ios::trunc) << AnnualReport(second);
  // An empty name turns the error log off, and with it the line that announces it.
  auto r = Run({"--error-log", ""});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("Logging errors"), std::string::npos);
  EXPECT_EQ(db_.Value("SELECT count(*) FROM bolagsverket.arsredovisning_parsed"), "1");
  EXPECT_EQ(db_.Value("SELECT created_at FROM bolagsverket.arsredovisning_parsed"), created);
  // Equity was 400000 and takes the new 555. Revenue is absent from the second report, so the
  // stored 2300000 stays.
  EXPECT_EQ(db_.Value("SELECT org_nr || ' ' || revenue || ' ' || equity || ' ' || "
                      "(financials ? 'revenue') FROM bolagsverket.arsredovisning_parsed"),
            "5566778899 2300000 555 false");
  EXPECT_EQ(db_.Value("SELECT updated_at > created_at FROM bolagsverket.arsredovisning_parsed"),
            "t");
}

TEST_F(ParseCommandTest, FileRowsChooseTheWorkAndAreMarkedParsed) {
  const std::string a = Write("2024/a/r1.xhtml", AnnualReport({}));
  AnnualReportSpec other;
  other.org_nr = "5560000002";
  const std::string b = Write("2024/b/r2.xhtml", AnnualReport(other));
  Write("2024/c/r3.xhtml", AnnualReport({}));  // no row: not parsed
  auto row = [&](const std::string& org, const std::string& year, const std::string& path,
                 const std::string& status) {
    db_.Exec("INSERT INTO bolagsverket.arsredovisning_files (org_nr, fiscal_year, pdf_filename, "
             "storage_path, parse_status, created_at, updated_at) VALUES ('" + org + "', '" +
             year + "', 'f', '" + path + "', '" + status + "', now(), now())");
  };
  // A fiscal year written as a span, 2023-2024, is matched by --year 2024 too.
  row("5566778899", "2023-2024", a, "pending");
  row("5560000002", "2024", b, "extracted");
  // Matches the year and is pending, but a PDF is not something this command parses, so its status
  // must stay as it is.
  row("5560000003", "2024", "/x/r.pdf", "pending");
  row("5560000004", "2022", "/x/gone.xhtml", "parsed");
  auto r = Run({"--year", "2024", "--workers", "40"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Two of the four rows qualify, r1 and r2, and the 40 workers asked for are cut to 16.
  EXPECT_EQ(r.out.rfind("Found 2 files to parse (using 16 workers)\n", 0), 0u) << r.out;
  // The row inserted as parsed still has no parsed_at, which shows that the run did not touch it.
  EXPECT_EQ(Table(db_, "SELECT org_nr, parse_status, parsed_at IS NOT NULL FROM "
                       "bolagsverket.arsredovisning_files ORDER BY org_nr"),
            "5560000002|parsed|t|\n5560000003|pending|f|\n5560000004|parsed|f|\n"
            "5566778899|parsed|t|\n");
  EXPECT_EQ(db_.Value("SELECT string_agg(report_uuid, ',' ORDER BY report_uuid) FROM "
                      "bolagsverket.arsredovisning_parsed"),
            "r1,r2");
  // Only a row that is no report is left: nothing to parse, and the tree is not walked.
  r = Run({"--org-nr", "5560000003"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "No files to parse\n");
}

TEST_F(ParseCommandTest, FastPathWritesBatchesAndCountsWhatWasStored) {
  testsupport::WriteReportTree(Root(), 2500, 3);
  auto r = Run({"--fast", "--workers", "4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Found 2503 files to parse (using 4 workers, fast mode with batch COPY)\n",
                        0),
            0u);
  // "Rate" follows "Revisions" directly: the line for failures is left out when there are none.
  EXPECT_NE(r.out.find("  Total:      2503\n  Parsed:     2500 (annual reports)\n  Revisions:  3 "
                       "(auditor reports)\n  Rate:"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(db_.Value("SELECT count(*) FROM bolagsverket.arsredovisning_parsed"), "2500");
  EXPECT_EQ(db_.Value("SELECT count(*) FROM bolagsverket.arsredovisning_revisions WHERE "
                      "fiscal_year = '2023'"),
            "3");
  // No file row is touched on this path.
  EXPECT_EQ(db_.Value("SELECT count(*) FROM bolagsverket.arsredovisning_files"), "0");
}

TEST_F(ParseCommandTest, FastPathFailsOnlyTheBadRecordsOfABatch) {
  testsupport::WriteReportTree(Root(), 20, 0);
  // A report id longer than its column, and one report id in two places.
  Write("2024/long/" + std::string(45, 'L') + ".xhtml", AnnualReport({}));
  AnnualReportSpec twin;
  twin.revenue = 777;
  Write("2024/x/dup.xhtml", AnnualReport(twin));
  Write("2024/y/dup.xhtml", AnnualReport(twin));
  AnnualReportSpec none;
  none.org_nr = "";
  AuditReportSpec audit_none;
  audit_none.org_nr = "";
  Write("2024/z/noorg.xhtml", AnnualReport(none));
  Write("2024/z/auditnoorg.xhtml", AuditReport(audit_none));
  auto r = Run({"--fast"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The 25 files are 20 from the tree, the long id, two twins and two without organisation number.
  // The twins both count as parsed, giving 22, and the other three fail.
  EXPECT_NE(r.out.find("  Total:      25\n  Parsed:     22 (annual reports)\n  Failed:     3\n"),
            std::string::npos)
      << r.out;
  // One row fewer than the 22 parsed, because the twins share a report id and end up in one row.
  EXPECT_EQ(db_.Value("SELECT count(*) FROM bolagsverket.arsredovisning_parsed"), "21");
  EXPECT_EQ(db_.Value("SELECT revenue FROM bolagsverket.arsredovisning_parsed WHERE report_uuid "
                      "= 'dup'"),
            "777");
  EXPECT_EQ(db_.Value("SELECT count(*) FROM bolagsverket.arsredovisning_revisions"), "0");
  const std::string log = Log();
  // The id is measured against its 40-character limit before anything is sent, so the log names
  // the field and its length.
  EXPECT_NE(log.find("] VALIDATION_ERROR file=" + Root() + "/2024/long/" + std::string(45, 'L') +
                     ".xhtml org_nr=\"5566778899\" fiscal_year=\"2023\" error=report_uuid=45 "
                     "chars (max 40)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] NO_ORG_NR file=" + Root() + "/2024/z/noorg.xhtml title="),
            std::string::npos);
  EXPECT_NE(log.find("] NO_ORG_NR file=" + Root() + "/2024/z/auditnoorg.xhtml title="),
            std::string::npos);
  // No batch was refused by the database: the bad records were taken out beforehand.
  EXPECT_EQ(log.find("BATCH_ERROR"), std::string::npos) << log;
}

TEST_F(ParseCommandTest, BothPathsStoreTheSameValues) {
  WriteMixedTree(*this, [this](const std::string& r, const std::string& b) { return Write(r, b); });
  AuditReportSpec odd;
  // A report with a date that is not in ISO form and with empty names, title and place, so the
  // paths are also compared on values that are missing or unusable.
  odd.org_nr = "5560000005";
  odd.date = "15 mars 2024";
  odd.first_name = "";
  odd.last_name = "";
  odd.auditor_title = "";
  odd.location = "";
  Write("2024/reports/556000/5560000005_2023-12-31/eee5.xhtml", AuditReport(odd));
  // A second database keeps the paths apart; in a shared one the later run would merely update the
  // rows of the earlier.
  testsupport::PgDatabase fast_db;
  ASSERT_EQ(Run({}).exit_code, 0);
  ASSERT_EQ(Run({"--fast"}, &fast_db).exit_code, 0);
  EXPECT_EQ(Table(fast_db, kParsedRow), Table(db_, kParsedRow));
  EXPECT_EQ(Table(fast_db, kRevisionRow), Table(db_, kRevisionRow));
  // Guards the comparison: two tables that both lacked the odd report would be equal as well.
  EXPECT_NE(Table(db_, kRevisionRow).find("5560000005|2023|eee5|"), std::string::npos);

  // A re-parse that lacks a figure keeps the stored one on both paths.
  AnnualReportSpec lacking;
  lacking.revenue.reset();
  std::ofstream(Root() + "/2024/reports/556677/5566778899_2023-12-31/aaa1.xhtml",
                std::ios::trunc)
      << AnnualReport(lacking);
  ASSERT_EQ(Run({}).exit_code, 0);
  ASSERT_EQ(Run({"--fast"}, &fast_db).exit_code, 0);
  EXPECT_EQ(Table(fast_db, kParsedRow), Table(db_, kParsedRow));
  EXPECT_EQ(db_.Value("SELECT revenue FROM bolagsverket.arsredovisning_parsed WHERE report_uuid "
                      "= 'aaa1'"),
            "2300000");
}

TEST_F(ParseCommandTest, ABatchTheDatabaseRefusesIsRetriedRecordByRecord) {
  auto pool = database::Pool::Open(db_.Url(), {});
  ASSERT_TRUE(pool.ok());
  database::PinnedSession session(*pool);
  // The session has to be pinned before the batch writer can use it.
  ASSERT_TRUE(session.Pin(Context()).ok());
  std::vector<ParsedRow> rows(3);
  for (int i = 0; i < 3; ++i) {
    rows[i].org_nr = "556000000" + std::to_string(i);
    rows[i].fiscal_year = "2023";
    rows[i].report_uuid = "id" + std::to_string(i);
    rows[i].source_file = "/f" + std::to_string(i);
    rows[i].financials = "{}";
  }
  // The column takes JSON only, so PostgreSQL rejects this row and with it the batch it belongs
  // to.
  rows[1].financials = "not json";
  TempDir t;
  auto log = ParseErrorLog::Open((t / "log").string());
  ASSERT_TRUE(log.ok());
  ParseState state;
  // A plain pointer into the log opened above, which therefore has to outlive the state.
  state.error_log = &*log;
  const BatchOutcome out = WriteParseBatch(Context(), session, rows, state);
  // The writer reports what each record came to, not the batch: ids 0 and 2 are stored on the
  // retry and id 1 fails.
  EXPECT_EQ(out.stored, 2);
  EXPECT_EQ(out.failed, 1);
  EXPECT_EQ(db_.Value("SELECT string_agg(report_uuid, ',' ORDER BY report_uuid) FROM "
                      "bolagsverket.arsredovisning_parsed"),
            "id0,id2");
  const std::string text = testsupport::ReadFile(t / "log");
  // Two kinds of entry are expected: one for the refused batch of 3, then one for the single
  // record at fault. Records that got through on the retry leave none.
  EXPECT_NE(text.find("] BATCH_ERROR count=3 error="), std::string::npos) << text;
  EXPECT_NE(text.find("] DB_ERROR file=/f1 org=5560000001 error="), std::string::npos) << text;
  EXPECT_EQ(text.find("file=/f0"), std::string::npos);
}

}  // namespace
}  // namespace dv::cli
