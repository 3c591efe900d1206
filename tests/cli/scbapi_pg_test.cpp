// The `scbapi` commands as an operator runs them: the program against the loopback HTTPS
// register and a throwaway database, configured through the SCB_API_* environment names.
#include <csignal>

#include <gtest/gtest.h>

#include "support/pg.h"
#include "support/scb_register.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::Child;
using testsupport::PgDatabase;
using testsupport::RunDorvelanth;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScbRegister;
using testsupport::ScriptedReply;
using testsupport::TempDir;

// Runs the scbapi commands as child processes, then checks both the printed text and the rows left
// in the database. The fixture loads the register with companies under three prefixes before
// starting it, and the counts in the tests follow from those numbers. Options points a child at
// the register and the database through environment names, and Run adds a short rate limit on top.
// Runs within one test share the database, so a later command sees what an earlier one stored.
class ScbapiCommand : public ::testing::Test {
 protected:
  ScbapiCommand() {
    // The numbers 2, 2 and 1 add up to the 5 records of a full sync. With prefix 16 already done,
    // 2 + 1 = 3 are left, which is what the resumed run has to report.
    reg_.AddCompanies("16", 2);
    reg_.AddCompanies("19", 2);
    reg_.AddCompanies("20", 1);
    reg_.Start();
  }

  // The client certificate, its key and the CA all come from the register's own set, so both ends
  // of the TLS connection can verify each other. A test that needs a different setting changes its
  // copy of the result.
  RunOptions Options() const {
    RunOptions o = testsupport::IsolatedIn(dir_.Str());
    o.env["DORVELANTH_DATABASE_URL"] = db_.Url();
    o.env["SCB_API_CERT_FILE"] = reg_.Pki().client_cert;
    o.env["SCB_API_KEY_FILE"] = reg_.Pki().client_key;
    o.env["SCB_API_CA_FILE"] = reg_.Pki().ca_cert;
    o.env["SCB_API_BASE_URL"] = reg_.BaseURL();
    return o;
  }
  // The list is taken by value so that the flag can be appended. It goes to every command run this
  // way, so each has to accept --rate-limit, status included.
  RunResult Run(std::vector<std::string> args) const {
    args.insert(args.end(), {"--rate-limit", "1ms"});
    return RunDorvelanth(args, Options());
  }

  TempDir dir_;
  PgDatabase db_;
  ScbRegister reg_;
};

TEST_F(ScbapiCommand, SyncThenStatus) {
  auto r = Run({"scbapi", "sync", "foretag", "extra-word"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("Syncing SCB API Foretag data...\n")) << r.out;
  // The database starts without companies, so all five records count as inserted. The match stops
  // before the duration, which differs from run to run.
  EXPECT_NE(r.out.find("\nSync completed:\n  Total records: 5\n  Inserted:      5\n  Updated:    "
                       "   0\n  Deleted:       0\n  Unchanged:     0\n  Errors:        0\n"
                       "  Duration:      "),
            std::string::npos)
      << r.out;
  // The progress line was drawn and removed.
  EXPECT_NE(r.out.find("batch 3/? | 0k/0k"), std::string::npos) << r.out;

  auto status = Run({"scbapi", "status"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out,
            "SCB API Sync Status:\n  Foretag (companies):      5 records\n"
            "  Arbetsstalle (workplaces): 0 records\n");

  auto dry = Run({"--dry-run", "scbapi", "sync", "all"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_TRUE(dry.out.starts_with("Syncing all SCB API data...\nSyncing SCB API Foretag data..."))
      << dry.out;
  EXPECT_NE(dry.out.find("\nAll SCB API data synced successfully!\n"), std::string::npos);
  // The five entries stem from the first sync, one for each inserted company. The dry run over the
  // same companies must add none.
  EXPECT_EQ(db_.Value("SELECT count(*) FROM scb.foretag_api_changelog"), "5");
}

TEST_F(ScbapiCommand, AnInterruptedRunIsResumed) {
  // The second prefix answers slowly: the run is interrupted while it waits.
  reg_.ScriptFor("HamtaForetag", "19", ScriptedReply(200, "[]", {}, std::chrono::seconds(6)));
  // Started directly instead of through Run, because the signal has to reach the process while it
  // is still working. The rate limit is therefore spelled out here.
  Child child({testsupport::ProgramPath(), "scbapi", "sync", "foretag", "--rate-limit", "1ms"},
              Options());
  bool recorded = false;
  // Polls for at most 200 x 50 ms = 10 s until prefix 16 is recorded as done. From then on the run
  // has the slow answer for prefix 19 ahead of it, which leaves six seconds for the signal to
  // land.
  for (int i = 0; i < 200 && !recorded; ++i) {
    recorded = db_.Value("SELECT count(*) FROM scb.sync_progress WHERE prefix = '16'") == "1";
    if (!recorded) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(recorded);
  child.SendSignal(SIGINT);
  auto stopped = child.Wait(std::chrono::seconds(30));
  EXPECT_EQ(stopped.exit_code, 1) << stopped.out << stopped.err;
  EXPECT_NE(stopped.err.find("Error: sync failed: "), std::string::npos) << stopped.err;
  // Both companies of prefix 16 outlive the interruption, so finished prefixes are stored as the
  // run goes along.
  EXPECT_EQ(db_.Value("SELECT count(*) FROM scb.foretag_api"), "2");

  // Prefix 19 must answer with its companies again, not with the scripted empty list. Clearing the
  // calls leaves only the resumed run's requests for the check on prefix 16 below.
  reg_.Unscript();
  reg_.ClearCalls();
  auto resumed = Run({"scbapi", "sync", "foretag", "--resume"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
  EXPECT_NE(resumed.out.find("Resume mode: 1 prefixes already completed, skipping"),
            std::string::npos)
      << resumed.out;
  EXPECT_NE(resumed.out.find("  Total records: 3\n  Inserted:      3\n"), std::string::npos)
      << resumed.out;
  for (const auto& v : reg_.Values()) EXPECT_FALSE(v.starts_with("16")) << v;
  EXPECT_EQ(db_.Value("SELECT count(*) FROM scb.foretag_api"), "5");
}

TEST_F(ScbapiCommand, ClientSettingsAndRefusedInput) {
  RunOptions o = Options();
  o.env["SCB_API_KEY_FILE"] = std::nullopt;
  auto no_key = RunDorvelanth({"scbapi", "sync", "foretag"}, o);
  EXPECT_EQ(no_key.exit_code, 1);
  // The heading is printed before the client is set up, so it appears even when the settings are
  // refused.
  EXPECT_EQ(no_key.out, "Syncing SCB API Foretag data...\n");
  EXPECT_EQ(no_key.err,
            "Error: creating API client: client certificate required: set --cert and --key "
            "flags or SCB_API_CERT_FILE and SCB_API_KEY_FILE environment variables\n");

  // The flag wins over the environment name.
  auto missing = Run({"scbapi", "sync", "arbetsstalle", "--cert", dir_.Str() + "/none.pem"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Error: creating API client: certificate file not found: " +
                             dir_.Str() + "/none.pem\n");

  // The first value is too short; the second has five characters but ends in a letter. Together
  // they cover the length and the digits.
  for (const char* zip : {"1000", "1000a"}) {
    auto bad = Run({"scbapi", "sync", "byzip", "--from-zip", zip, "--to-zip", "19999"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "Error: zip codes must be 5 digits (e.g., 10000)\n");
  }
  auto refused = Run({"scbapi", "sync", "foretag", "--start-prefix", "16'"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("start prefix must be digits only"), std::string::npos)
      << refused.err;
}

TEST_F(ScbapiCommand, ByZip) {
  auto none = Run({"scbapi", "sync", "byzip", "--from-zip", "10000", "--to-zip", "19999"});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out,
            "Syncing SCB API data for zip code range 10000 - 19999...\n"
            "No companies found in the specified zip code range.\n");

  db_.Exec(
      "INSERT INTO bolagsverket.companies (org_nr, postnummer, registreringsland, content_hash, "
      "created_at, updated_at) VALUES "
      "('0000000000', '11120', 'SE', 'h', now(), now()), "
      "('190000000001', '11121', 'SE', 'h', now(), now()), "
      "('123', '11122', 'SE', 'h', now(), now()), "
      "('0000000001', '111 22', 'SE', 'h', now(), now()), "
      "('0000000002', '20000', 'SE', 'h', now(), now())");
  // Three of the five rows fall in the range: '111 22' with its space is not matched, and 20000
  // lies outside. Of those three, '123' is counted as found but not fetched, which leaves two.
  auto r = Run({"scbapi", "sync", "byzip", "--from-zip", "11000", "--to-zip", "11999"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Found 3 companies in Bolagsverket with zip codes 11000 - 11999\n"
                       "Fetching 2 companies from SCB API...\nFetched 2 records from SCB API\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Deleted:"), std::string::npos);
  // The ten-digit 0000000000 is stored as 160000000000, with 16 in front, while the twelve-digit
  // number stays as it is.
  EXPECT_EQ(db_.Value("SELECT string_agg(pe_org_nr, ',' ORDER BY pe_org_nr) FROM "
                      "scb.foretag_api"),
            "160000000000,190000000001");
}

}  // namespace
}  // namespace dv::cli
