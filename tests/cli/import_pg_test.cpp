// `dorvelanth import scb|bolagsverket <file>` as an operator runs them: a register file on disk
// into PostgreSQL, the summary, the verbose and dry-run forms, fast mode, records the tables
// cannot hold, and files or databases the command cannot use.
#include <gtest/gtest.h>

#include "support/bulk_files.h"
#include "support/pg.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::PgDatabase;
using testsupport::RunResult;
using testsupport::TempDir;

class ImportCommand : public ::testing::Test {
 protected:
  RunResult Import(const std::vector<std::string>& args, const std::string& db_url = "") {
    testsupport::RunOptions opts = testsupport::IsolatedIn(work_.Str());
    opts.env["DORVELANTH_DATABASE_URL"] = db_url.empty() ? db_.Url() : db_url;
    std::vector<std::string> full = {"import"};
    full.insert(full.end(), args.begin(), args.end());
    return testsupport::RunDorvelanth(full, opts);
  }
  std::string Value(const std::string& sql) const { return db_.Value(sql); }

  PgDatabase db_;
  TempDir work_;
};

std::string Summary(const std::string& out) { return testsupport::MaskProcessingTime(out); }

std::string Block(int total, int inserted, int updated, int unchanged, int errors) {
  return testsupport::SummaryBlock("Import Complete", 15, total, inserted, updated, unchanged,
                                   errors);
}

TEST_F(ImportCommand, StatisticsOfficeFileLoadsThenComparesInDryRunThenUpdatesFast) {
  const auto file = work_.Write("scb_bulkfil.txt", testsupport::ScbFile(testsupport::ScbEnterprises(5)));
  RunResult r = Import({"scb", file.string(), "-b", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Summary(r.out), Block(5, 5, 0, 0, 0));
  // Decoded from ISO 8859-1; the file's base name recorded as the source.
  EXPECT_EQ(Value("SELECT namn || ' ' || postort || ' ' || source_file FROM scb.foretag WHERE "
                  "pe_org_nr = '165560000003'"),
            "Sj\xC3\xB6" "3 AB G\xC3\xB6teborg scb_bulkfil.txt");
  EXPECT_EQ(Value("SELECT count(*) FROM scb.foretag_changelog WHERE operation = 'INSERT' AND "
                  "source_file = 'scb_bulkfil.txt'"),
            "5");

  // Two moved, one gone, in a dry run: counted, told in verbose form, nothing written.
  auto next = testsupport::ScbEnterprises(4);
  next[0].gata = next[1].gata = "Kungsgatan 2";
  const auto file2 = work_.Write("edition2.txt", testsupport::ScbFile(next));
  r = Import({"scb", file2.string(), "--dry-run", "-v"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_TRUE(r.out.starts_with("Connecting to database...\nImporting from edition2.txt...\n"
                                "(dry run mode - no changes will be made)\n"))
      << r.out;
  EXPECT_NE(r.out.find("Parsed 4 records from TSV\n"), std::string::npos) << r.out;
  EXPECT_TRUE(Summary(r.out).ends_with(Block(4, 0, 2, 2, 0))) << r.out;
  EXPECT_EQ(Value("SELECT count(*) FROM scb.foretag WHERE gatuadress = 'Kungsgatan 2' OR "
                  "deleted_at IS NOT NULL"),
            "0");

  // Applied in fast mode, quietly: the same counts, the missing one soft-deleted.
  r = Import({"scb", file2.string(), "--fast"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(Summary(r.out), Block(4, 0, 2, 2, 0));
  EXPECT_EQ(Value("SELECT string_agg(pe_org_nr || ':' || gatuadress || ':' || "
                  "(deleted_at IS NULL)::text || ':' || source_file, ',' ORDER BY pe_org_nr) "
                  "FROM scb.foretag WHERE pe_org_nr IN ('165560000001', '165560000005')"),
            "165560000001:Kungsgatan 2:true:edition2.txt,165560000005:Storgatan 1:false:"
            "scb_bulkfil.txt");
}

TEST_F(ImportCommand, CompanyFileLoadsAndRecordsTheTableCannotHoldFailTheRun) {
  const auto file = work_.Write("bolagsverket_bulkfil.csv",
                                testsupport::CompanyFile(testsupport::Companies(4)));
  RunResult r = Import({"bolagsverket", file.string(), "--batch-size", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(Summary(r.out), Block(4, 4, 0, 0, 0));
  EXPECT_EQ(Value("SELECT organisationsnamn || ' ' || source_file FROM bolagsverket.companies "
                  "WHERE org_nr = '5560000002'"),
            "B\xC3\xA5lag 2 AB bolagsverket_bulkfil.csv");

  // Three records the table cannot hold: the summary in full, then the failure; the rest is
  // written around them and their stored rows stay.
  auto rows = testsupport::Companies(5, "Handel");
  rows[0].town = std::string(51, 'X');
  rows[2].description = "bad \xff byte";
  rows[4].town = std::string(60, 'Y');
  const auto file2 = work_.Write("bv2.csv", testsupport::CompanyFile(rows));
  r = Import({"bolagsverket", file2.string()});
  EXPECT_EQ(r.exit_code, 1) << r.err << r.out;
  EXPECT_EQ(Summary(r.out), Block(5, 0, 2, 0, 3));
  EXPECT_EQ(r.err, "Error: 3 records failed to import\n");
  EXPECT_EQ(Value("SELECT string_agg(verksamhetsbeskrivning, ',' ORDER BY org_nr) FROM "
                  "bolagsverket.companies WHERE deleted_at IS NULL"),
            "Konsult,Handel,Konsult,Handel");
}

// A directory passes the existence check and fails when the importer reads it; a database
// that cannot be reached fails at the importer's first statement. Neither prints a summary.
TEST_F(ImportCommand, FilesAndDatabasesItCannotUseFailTheImport) {
  RunResult r = Import({"scb", work_.Str()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: import failed: parsing TSV: reading TSV: read " + work_.Str() +
                       ": is a directory\n");

  const auto file = work_.Write("bv.csv", testsupport::CompanyFile(testsupport::Companies(2)));
  r = Import({"bolagsverket", file.string(), "-v"},
          "postgres://nobody@127.0.0.1:1/none?sslmode=disable&connect_timeout=2");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Connecting to database...\nImporting from bv.csv...\n");
  EXPECT_TRUE(r.err.starts_with("Error: import failed: ")) << r.err;
  EXPECT_EQ(Value("SELECT count(*) FROM bolagsverket.companies"), "0");
}

// The README's sample run: the bundled synthetic files of both registers, then `status`.
TEST_F(ImportCommand, BundledSampleFilesImportAndShowInStatus) {
  const std::string tools = std::string(DV_TEST_SOURCE_DIR) + "/tools/";
  RunResult r = Import({"scb", tools + "scbsample/scb_sample.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(Summary(r.out), Block(40, 40, 0, 0, 0));
  r = Import({"bolagsverket", tools + "bvsample/bolagsverket_sample.csv"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(Summary(r.out), Block(40, 40, 0, 0, 0));

  testsupport::RunOptions opts = testsupport::IsolatedIn(work_.Str());
  opts.env["DORVELANTH_DATABASE_URL"] = db_.Url();
  r = testsupport::RunDorvelanth({"status"}, opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  Active records:    40\n  Archived records:  0\n  Changelog entries: 40\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  Company records:   40\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  (not initialized - run 'dorvelanth refresh')\n"), std::string::npos)
      << r.out;
  // A second run finds everything unchanged.
  r = Import({"scb", tools + "scbsample/scb_sample.txt"});
  EXPECT_EQ(Summary(r.out), Block(40, 0, 0, 40, 0));

  // The product layer: the bundled cooperatives, the companies view refreshed, then `status`
  // shows it initialised with the view's rows and the refresh.
  r = testsupport::RunDorvelanth(
      {"brf", "import-ods", "--file", tools + "brfsample/brf_sample.csv"}, opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Imported 30 BRF records in ")) << r.out;
  EXPECT_EQ(Value("SELECT count(*) FROM dorvelanth.brf_registry WHERE geom IS NOT NULL"),
            Value("SELECT count(*) FROM dorvelanth.brf_registry WHERE latitude IS NOT NULL"));
  r = testsupport::RunDorvelanth({"refresh"}, opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string view = Value("SELECT count(*) FROM dorvelanth.companies");
  EXPECT_NE(view, "0");
  EXPECT_NE(r.out.find("  Refreshed " + view + " records in "), std::string::npos) << r.out;
  r = testsupport::RunDorvelanth({"status"}, opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Product Layer (dorvelanth):\n  Companies view:    " + view +
                       "\n  Last refresh:      "),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace dv::cli
