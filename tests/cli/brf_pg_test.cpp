// `dorvelanth brf ...` as an operator runs them against a migrated database: the seed import
// with its summary, the enrichment and link commands, the statistics block, and the failures.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/brf_seed.h"
#include "support/pg.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::BrfCooperative;
using testsupport::BrfSeedFile;
using testsupport::BrfSeedRow;
using testsupport::RunResult;

// Durations at the end of a line read "T".
std::string MaskTimes(const std::string& out) {
  // The match needs the line end, so the replacement puts the newline back. The last alternative
  // takes minutes with seconds, as in 1m2.5s. The micro sign is more than one byte in UTF-8, which
  // works as an alternative but would not inside brackets.
  static const std::regex kDuration(" in [0-9.]+(ns|µs|ms|s|m[0-9.]+s)\n");
  return std::regex_replace(out, kDuration, " in T\n");
}

// Each test gets its own database and work directory. Brf runs the program on both, so rows put in
// through db_ are what the commands see, and results can be read back the same way.
class BrfCommands : public ::testing::Test {
 protected:
  RunResult Brf(std::vector<std::string> args) {
    testsupport::RunOptions opts = testsupport::IsolatedIn(work_.Str());
    opts.env["DORVELANTH_DATABASE_URL"] = db_.Url();
    args.insert(args.begin(), "brf");
    return testsupport::RunDorvelanth(args, opts);
  }
  std::string Seed(const std::vector<BrfSeedRow>& rows) {
    // The file name is fixed, so a second Seed call in one test replaces the first file.
    return work_.Write("seed.csv", BrfSeedFile(rows)).string();
  }

  testsupport::PgDatabase db_;
  testsupport::TempDir work_;
};

// Holds 39 copies of the three-byte box-drawing character U+2550. Some literals end in the middle
// of a character and are whole only once joined; the size check in the first test, 39 * 3 = 117
// bytes, catches a lost byte.
const std::string kRule =
    "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95"
    "\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2"
    "\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90"
    "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95"
    "\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2"
    "\x95\x90";

// Labels are padded to 23 characters. The apartment label fills them exactly, so its number
// follows the colon without a space. Swapping two of the seven int arguments still compiles, so
// keep them in the order of the printed lines.
std::string StatsBlock(int total, int active, int coords, int fastighet, int apartments,
                       int telestation, int broadband) {
  return "BRF Registry Statistics\n" + kRule + "\n" +
         "  Total BRFs:          " + std::to_string(total) + "\n" +
         "  Active:              " + std::to_string(active) + "\n" +
         "  With coordinates:    " + std::to_string(coords) + "\n" +
         "  With fastighet:      " + std::to_string(fastighet) + "\n" +
         "  With apartment count:" + std::to_string(apartments) + "\n" +
         "  With telestation:    " + std::to_string(telestation) + "\n" +
         "  With broadband info: " + std::to_string(broadband) + "\n" + kRule + "\n";
}

// The steps depend on their order: the import creates the registry rows, the enrichment and link
// commands fill in fields of those rows, and the last statistics count the result.
TEST_F(BrfCommands, ImportEnrichLinkAndStats) {
  ASSERT_EQ(kRule.size(), 39u * 3u);
  auto empty = Brf({"stats", "--verbose"});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, StatsBlock(0, 0, 0, 0, 0, 0, 0));

  // The name is left empty so that import-scb has something to fill in. Cell 24, set only in this
  // row, accounts for the one apartment count in the final statistics.
  BrfSeedRow a = BrfCooperative("7696000001", "", "59.3293", "18.0686");
  a[24] = "12";
  const std::string file =
      Seed({a, BrfCooperative("7696000002", "Brf Tv\xC3\xA5", "57.7", "11.97"),
            BrfCooperative("bad", "skipped")});
  // Extra words after the command are ignored.
  auto imported = Brf({"import-ods", "--file", file, "extra", "words"});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_EQ(imported.err, "");
  EXPECT_EQ(MaskTimes(imported.out), "Imported 2 BRF records in T\n");

  // Importing the same file again updates the existing rows, hence 0 new and 2 updated. The row
  // numbered `bad` is skipped without failing the import, and the skip is reported only with -v.
  auto verbose = Brf({"import-ods", "--file", file, "-v"});
  ASSERT_EQ(verbose.exit_code, 0) << verbose.err;
  EXPECT_EQ(MaskTimes(verbose.out),
            "[brf] Parsed 2 records (1 skipped) from " + file +
                "\n[brf] Upserted 2 records (0 new, 2 updated)\n"
                "[brf] Updated geometry for 2 records\nImported 2 BRF records in T\n");

  // SCB has only the first cooperative, under twelve digits starting with 16; the Bolagsverket row
  // below has only the second, under ten. The registry stores twelve digits, so the ten-digit form
  // has to be matched to it, and each command enriches exactly one row.
  db_.Exec(
      "INSERT INTO scb.foretag_api (pe_org_nr, foretagsnamn, juridisk_form_kod, content_hash) "
      "VALUES ('167696000001', 'Brf Ett', '53', 'h')");
  db_.Exec(
      "INSERT INTO bolagsverket.companies (org_nr, registreringsland, organisationsform, "
      "registreringsdatum, content_hash) VALUES ('7696000002', 'SE', 'BRF-ORGFO', "
      "'2010-10-10 00:00:00+00', 'h')");
  // ST_MakePoint takes longitude first. Coordinate system 3006 is measured in metres, so the
  // buffer is a circle of 50 metres around the first cooperative; the second lies far outside it.
  db_.Exec(
      "INSERT INTO lantmateriet.properties (objekt_identitet, registerenhetsreferens, kommunkod, "
      "trakt, block, enhet, content_hash, geom) VALUES ('p1', 'ref-1', '0180', 'EKEN', '1', 2, "
      "'h', ST_Buffer(ST_Transform(ST_SetSRID(ST_MakePoint(18.0686, 59.3293), 4326), 3006), 50))");

  auto scb = Brf({"import-scb", "-v"});
  ASSERT_EQ(scb.exit_code, 0) << scb.err;
  EXPECT_EQ(scb.out, "[brf] Enriched 1 records from SCB\nEnriched 1 BRF records from SCB\n");
  auto bv = Brf({"import-bolagsverket"});
  ASSERT_EQ(bv.exit_code, 0) << bv.err;
  EXPECT_EQ(bv.out, "Enriched 1 BRF records from Bolagsverket\n");
  auto link = Brf({"link-fastigheter", "ignored"});
  ASSERT_EQ(link.exit_code, 0) << link.err;
  EXPECT_EQ(link.out,
            "Linked 1 BRFs to fastigheter (candidate matches \xE2\x80\x94 validate in KVQ)\n");
  // Reads one result of each step: the name from SCB, the date from Bolagsverket and the
  // designation joined from trakt, block and enhet as EKEN 1:2. concat_ws skips nulls, so a field
  // left unset shortens the string and fails the comparison.
  EXPECT_EQ(db_.Value("SELECT concat_ws('|', r1.name, r2.registration_date, r1.fastighet_beteckning) "
                      "FROM dorvelanth.brf_registry r1, dorvelanth.brf_registry r2 "
                      "WHERE r1.org_nr = '167696000001' AND r2.org_nr = '167696000002'"),
            "Brf Ett|2010-10-10|EKEN 1:2");

  auto stats = Brf({"stats", "-v"});
  ASSERT_EQ(stats.exit_code, 0) << stats.err;
  EXPECT_EQ(stats.out, StatsBlock(2, 2, 2, 1, 1, 0, 0));
}

TEST_F(BrfCommands, FailuresNameTheirCause) {
  // The default seed file is relative to the working directory.
  auto missing = Brf({"import-ods"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "Error: import ODS: open CSV: open docs/brf_registry_seed.csv: no such file or "
            "directory\n");

  const std::string twice =
      Seed({BrfCooperative("7696000001", "A"), BrfCooperative("7696000001", "B")});
  auto dup = Brf({"import-ods", "--file", twice});
  EXPECT_EQ(dup.exit_code, 1);
  EXPECT_EQ(dup.err,
            "Error: import ODS: read CSV line 3: duplicate organisation number 7696000001 (first "
            "on line 2)\n");
  // The first row is valid by itself but is not kept either: a duplicate fails the whole import.
  EXPECT_EQ(db_.Value("SELECT count(*) FROM dorvelanth.brf_registry"), "0");

  // Comes after the import checks because the table stays gone for the rest of this test. Raising
  // the message level silences the notices that CASCADE gives for dependent objects.
  db_.Exec("SET client_min_messages = warning; DROP TABLE scb.foretag_api CASCADE");
  auto scb = Brf({"import-scb"});
  EXPECT_EQ(scb.exit_code, 1);
  EXPECT_EQ(scb.err,
            "Error: enrich from SCB: ERROR: relation \"scb.foretag_api\" does not exist "
            "(SQLSTATE 42P01)\n");

  // The group without a sub-command prints its help and counts as a success.
  auto group = Brf({});
  EXPECT_EQ(group.exit_code, 0);
  EXPECT_TRUE(group.out.starts_with("Commands for managing the BRF registry.\n\nThe BRF registry "
                                    "combines data from multiple sources:\n"))
      << group.out;
  auto help = Brf({"import-ods", "--help"});
  EXPECT_NE(help.out.find("      --file string   Path to BRF CSV seed file (default "
                          "\"docs/brf_registry_seed.csv\")\n"),
            std::string::npos)
      << help.out;
}

}  // namespace
}  // namespace dv::cli
