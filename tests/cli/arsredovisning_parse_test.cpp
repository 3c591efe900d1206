// The pieces of `arsredovisning parse` that need no database: report ids, the values a report
// is stored with, the progress line and summary, the error log, and --file.
#include "cli/arsredovisning_parse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "arsredovisning/parser.h"
#include "support/ar_reports.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::TempDir;

// Checks the building blocks of the parse command in isolation: how a file name becomes a report
// id, how a parse result becomes a database row, and how progress, summary and log lines are laid
// out. Times are passed in as arguments, which makes rates and remaining time exact. The last test
// runs the program on a single file and shows that this mode needs neither a database nor an error
// log.
TEST(ParseReportID, BaseNameWithoutExtensionOrAPathHash) {
  EXPECT_EQ(ExtractUUIDFromFilename("/a/b/0b1c-2d.xhtml"), "0b1c-2d");
  EXPECT_EQ(ExtractUUIDFromFilename("plain"), "plain");
  // Only the last extension goes, and dots in directory names don't count.
  EXPECT_EQ(ExtractUUIDFromFilename("dir.v2/name.tar.xml"), "name.tar");
  EXPECT_EQ(ExtractUUIDFromFilename("/x/.xhtml"), "");
  const std::string id = ReportID("/x/.xhtml");
  // A file with no base name gets "path-" plus 31 hex digits, 36 characters in all, which stays
  // within the 40 allowed for a report id.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_TRUE(std::regex_match(id, std::regex("path-[0-9a-f]{31}")));
  // The fallback depends on the whole path, so nameless files in different directories don't
  // collide. A file with a base name uses that alone, wherever it lies.
  EXPECT_NE(id, ReportID("/y/.xhtml"));
  EXPECT_EQ(ReportID("/y/abc.xhtml"), "abc");
}

TEST(ParseValues, StrictAuditDate) {
  const auto day = StrictAuditDate("2024-03-15");
  // The result is midnight UTC; 1710460800 is 19797 whole days after the epoch.
  ASSERT_TRUE(day.has_value());
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(day->time_since_epoch()).count(),
            1710460800);
  // Some of these have the wrong shape, while 2024-02-30 and 2024-13-01 have the right one but
  // name no real day. Both kinds must give no value, not a corrected date.
  for (const char* bad : {"", "2024-3-15", "2024-02-30", "2024-03-15T10:00", "15.03.2024",
                          "2024-03-15 ", "abcd-ef-gh", "2024-13-01"}) {
    EXPECT_FALSE(StrictAuditDate(bad).has_value()) << bad;
  }
  EXPECT_TRUE(StrictAuditDate("2024-02-29").has_value());
}

TEST(ParseValues, RevisionRowCutsTitlesAndWritesOnlyFilledMetadata) {
  arsredovisning::ParseResult r;
  r.org_nr = "5566778899";
  r.fiscal_year_end = "2023-12-31";
  std::string title;
  while (title.size() < 250) title += "Revisionsberättelse ";
  r.document_title = title;
  r.auditor_first_name = "  Anna";
  r.auditor_last_name = "";
  r.software = "Verktyg";
  const RevisionRow row = MakeRevisionRow("/s/2024/abc.xhtml", r);
  EXPECT_EQ(row.fiscal_year, "2023");
  EXPECT_EQ(row.report_uuid, "abc");
  // The limit includes the three dots. It is checked as an upper bound, and what precedes the dots
  // must be an unchanged start of the title.
  EXPECT_LE(row.title.size(), 200u);
  EXPECT_TRUE(row.title.ends_with("..."));
  EXPECT_EQ(row.title.substr(0, row.title.size() - 3), title.substr(0, row.title.size() - 3));
  // The name is trimmed, and an empty last name leaves no trailing space.
  EXPECT_EQ(row.auditor_name, "Anna");
  EXPECT_EQ(row.metadata, "{\"software\":\"Verktyg\"}");
  EXPECT_FALSE(row.audit_date.has_value());

  // Exactly 200 bytes still fits, so nothing is cut and no dots are added.
  std::string exact(200, 't');
  r.document_title = exact;
  r.software.clear();
  // Too short to hold a four-digit year, so the fiscal year is left empty.
  r.fiscal_year_end = "23";
  const RevisionRow plain = MakeRevisionRow("/s/abc.xhtml", r);
  EXPECT_EQ(plain.title, exact);
  EXPECT_EQ(plain.metadata, "{}");
  EXPECT_EQ(plain.fiscal_year, "");
}

TEST(ParseValues, ParsedRowCarriesFiguresAndFinancials) {
  const auto parser = arsredovisning::NewXBRLParser();
  testsupport::AnnualReportSpec spec;
  spec.equity.reset();
  const auto parsed = parser.Parse(testsupport::AnnualReport(spec));
  ASSERT_TRUE(parsed.ok());
  ASSERT_FALSE(parsed->IsAuditorReport());
  const ParsedRow row = MakeParsedRow("/t/r1.xhtml", *parsed);
  EXPECT_EQ(row.org_nr, "5566778899");
  EXPECT_EQ(row.fiscal_year, "2023");
  EXPECT_EQ(row.revenue, 2300000);
  EXPECT_EQ(row.total_assets, 900000);
  // A figure the report lacks is an empty optional in the row and has no key in the JSON.
  EXPECT_FALSE(row.equity.has_value());
  EXPECT_EQ(row.employee_count, 4);
  // This is the text before the database sees it: no spaces, and keys in byte order, so the
  // capital M sorts ahead of the lower-case names.
  EXPECT_EQ(row.financials,
            "{\"MedelantaletAnstallda\":4.0,\"net_income\":120000.0,\"net_revenue\":2300000.0,"
            "\"total_assets\":900000.0}");
}

TEST(ParseProgressLine, BarCountsAndTimeLeft) {
  ParseState s;
  s.total = 10;
  const auto t0 = s.start_time;
  // The bar is 40 cells wide, its arrow head included. With nothing completed there is no pace to
  // work from, so no remaining time is shown, and counters at zero are left out except "parsed".
  EXPECT_EQ(ProgressLine(s, t0),
            "[>" + std::string(39, ' ') + "]   0% (0/10) parsed: 0   ");
  s.completed = 5;
  s.parsed = 3;
  s.revisions = 1;
  s.failed = 1;
  // Five files took 10 s and five are left, hence 10 s to go. Half of 40 cells gives 20 filled
  // ones, then the head and 19 blanks.
  EXPECT_EQ(ProgressLine(s, t0 + std::chrono::seconds(10)),
            "[" + std::string(20, '=') + ">" + std::string(19, ' ') +
                "]  50% (5/10) parsed: 3, revisions: 1, failed: 1 ETA 10s   ");
  s.completed = 10;
  EXPECT_EQ(ProgressLine(s, t0 + std::chrono::seconds(20)),
            "[" + std::string(40, '=') + "] 100% (10/10) parsed: 3, revisions: 1, failed: 1   ");
  // The summary first clears the progress line and prints its final state. Ten files in 4 s are
  // 2.5 per second, shown as 2.
  const std::string summary = ParseSummary(s, t0 + std::chrono::seconds(4));
  EXPECT_EQ(summary, "\r\x1b[2K[" + std::string(40, '=') +
                         "] 100% (10/10) parsed: 3, revisions: 1, failed: 1 (4s)\n"
                         "\nParse Summary\n=============\n  Total:      10\n"
                         "  Parsed:     3 (annual reports)\n  Revisions:  1 (auditor reports)\n"
                         "  Failed:     1\n  Rate:       2 files/sec\n");
}

TEST(ParseErrorLogTest, LinesCarryTheLocalTimeAndEscapedFields) {
  TempDir t;
  const std::string path = (t / "errors.log").string();
  {
    // The inner scope closes the log, so the second opening shows that lines are appended and old
    // ones kept.
    auto log = ParseErrorLog::Open(path);
    ASSERT_TRUE(log.ok());
    // The line break and the escape byte in the name must come out as visible text, so that one
    // entry stays one line and can't steer a terminal.
    log->Write("PARSE_ERROR file=" + LogField("/s/evil\nname\x1b[2J.xhtml") + " error=x\n");
  }
  auto again = ParseErrorLog::Open(path);
  ASSERT_TRUE(again.ok());
  again->Write("second\n");
  const std::string text = testsupport::ReadFile(path);
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\\] "
                       "PARSE_ERROR file=/s/evil\\\\nname\\\\x1b\\[2J\\.xhtml error=x\n"
                       "\\[[^\\]]+\\] second\n")))
      << text;
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

TEST(ParseSingleFileTest, PrintsTheReportWithoutADatabase) {
  TempDir t;
  testsupport::AnnualReportSpec spec;
  spec.profit_after_tax.reset();
  const auto file = t.Write("r.xhtml", testsupport::AnnualReport(spec));
  auto opts = testsupport::IsolatedIn(t.Str());
  // Nothing is expected to listen on port 1, so a successful run shows that no connection was
  // needed.
  opts.env["DORVELANTH_DATABASE_URL"] = "postgres://nobody@127.0.0.1:1/none";
  auto r = testsupport::RunDorvelanth({"ar", "parse", "--file", file.string(), "ignored"}, opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Missing figures print as a dash. The four numeric tags are revenue, total assets, equity and
  // employees, as the profit was removed.
  EXPECT_EQ(r.out,
            "Organization: Exempelbolaget AB (5566778899)\n"
            "Fiscal Year:  2023-01-01 - 2023-12-31\nCurrency:     \n\nCore Metrics:\n"
            "  Revenue:           2300000 SEK\n  Profit Before Tax: -\n"
            "  Profit After Tax:  -\n  Total Assets:      900000 SEK\n"
            "  Equity:            400000 SEK\n  Employees:         4\n\nStatistics:\n"
            "  Total Tags:   8\n  Numeric Tags: 4\n  Text Tags:    4\n");
  r = testsupport::RunDorvelanth({"ar", "parse", "--file", file.string(), "--json"}, opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\n  \"org_nr\": \"5566778899\"", 0), 0u) << r.out;
  EXPECT_TRUE(r.out.ends_with("}\n"));
  // The default error log is not created when a single file is parsed.
  EXPECT_FALSE(std::filesystem::exists(t / "parse-errors.log"));

  r = testsupport::RunDorvelanth({"ar", "parse", "--file", (t / "missing.xhtml").string()}, opts);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: parsing file: opening file", 0), 0u) << r.err;
}

}  // namespace
}  // namespace dv::cli
