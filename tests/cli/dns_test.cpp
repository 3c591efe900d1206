// `dorvelanth dns list`, `dns check` and the argument and credential checks of `dns sync`, as
// an operator runs them, against a real name server and the zone-data service fake.
#include <csignal>

#include <gtest/gtest.h>

#include "support/czds_service.h"
#include "support/knot_server.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::CzdsService;
using testsupport::RunDorvelanth;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Runs the list, check, sync and help commands as child processes and compares exit codes and
// text, without needing a database. Most tests go through RunDns, which returns after the program
// has ended, and those that talk to the service fake add ServiceEnv. The interrupt test starts its
// child directly, because it has to signal a program that is still running. Where a sync is given
// a database address, it is port 1 on loopback, and the errors expected come from credentials, the
// zone list or the download instead. This zone text is what knotd serves for the SOA check.
constexpr const char* kZone =
    "$ORIGIN se.\n$TTL 3600\n"
    "@ IN SOA ns1.se. hostmaster.se. 2024010101 7200 3600 1209600 300\n"
    "@ IN NS ns1.se.\nns1 IN A 192.0.2.1\n";

// Each call gets a fresh directory that is gone when it returns, so two runs in one test share
// nothing but what the caller passes in. The entries of env are set last and win over the isolated
// defaults.
RunResult RunDns(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}) {
  TempDir dir;
  RunOptions opts = testsupport::IsolatedIn(dir.Str());
  for (const auto& [k, v] : env) opts.env[k] = v;
  return RunDorvelanth(args, opts);
}

// Holds the fake's login and listing addresses and its CA file, but no credentials. Each test adds
// those itself, through the environment or a config file.
std::map<std::string, std::string> ServiceEnv(const CzdsService& s) {
  return {{"DORVELANTH_CZDS_AUTH_URL", s.AuthURL()},
          {"DORVELANTH_CZDS_LINKS_URL", s.LinksURL()},
          {"DORVELANTH_CZDS_CA_FILE", s.CaFile()}};
}

// The fixed text before and after the CZDS section. It is the same with and without credentials,
// so the tests spell out only the part between.
const char* const kListHead =
    "Available DNS Zones\n"
    "===================\n"
    "\n"
    "IIS Zones (via AXFR - no authentication required):\n"
    "  se   - Swedish TLD (~1.47M domains)\n"
    "  nu   - .nu TLD (~250K domains)\n"
    "\n";
const char* const kListTail =
    "\n"
    "To sync a zone:\n"
    "  dorvelanth dns sync se --fast      # IIS zone\n"
    "  dorvelanth dns sync org --fast     # CZDS zone (requires credentials)\n";

TEST(DnsList, WithoutCredentials) {
  const RunResult r = RunDns({"dns", "list"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kListHead) +
                       "CZDS Zones (requires ICANN credentials):\n"
                       "  Configure czds.username and czds.password in config file,\n"
                       "  or use --czds-user and --czds-pass flags to see available zones.\n"
                       "\n"
                       "  Apply for access at: https://czds.icann.org\n" +
                       kListTail);
}

TEST(DnsList, ApprovedZonesAndAFailedLogin) {
  CzdsService service;
  // org is added before com, yet the listing must show com first. The content "x" is no valid
  // zone, which does not matter because listing needs only the names.
  service.SetZone("org", {"x", ""});
  service.SetZone("com", {"x", ""});
  auto env = ServiceEnv(service);
  env["DORVELANTH_CZDS_USERNAME"] = CzdsService::kUser;
  env["DORVELANTH_CZDS_PASSWORD"] = CzdsService::kPassword;
  RunResult r = RunDns({"dns", "list"}, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kListHead) + "CZDS Zones (authenticated):\n  com\n  org\n" +
                       kListTail);

  // Only the password changes, and the service keeps running. The failed login is reported inside
  // the listing on standard output, and the command still exits with 0.
  env["DORVELANTH_CZDS_PASSWORD"] = "wrong";
  r = RunDns({"dns", "list"}, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  (Could not authenticate: auth failed: 401 Unauthorized - "),
            std::string::npos)
      << r.out;
  // The message quotes the server's reply, so this makes sure that the rejected password is not
  // printed with it.
  EXPECT_EQ(r.out.find("wrong"), std::string::npos);

  // An empty list of links overrides the two zones set above. The right password is put back so
  // that the login succeeds and the empty list itself is what gets reported.
  service.SetLinkPaths({});
  env["DORVELANTH_CZDS_PASSWORD"] = CzdsService::kPassword;
  r = RunDns({"dns", "list"}, env);
  EXPECT_NE(r.out.find("CZDS Zones (authenticated):\n  (No zones approved yet)\n"),
            std::string::npos)
      << r.out;
}

TEST(DnsCheck, PrintsTheSoaOfARealServer) {
  if (!testsupport::HaveKnotd()) GTEST_SKIP() << "knotd is not installed";
  testsupport::KnotServer knot(std::map<std::string, std::string>{{"se", kZone}});
  const std::map<std::string, std::string> env = {
      {"DORVELANTH_DNS_IIS_PORT", std::to_string(knot.Port())}};
  RunResult r = RunDns({"dns", "check", "se", "--server", "127.0.0.1"}, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The five numbers come from the SOA line of kZone in the order they stand there: 2024010101,
  // 7200, 3600, 1209600 and 300.
  EXPECT_EQ(r.out,
            "Checking SOA for se from 127.0.0.1...\n"
            "\n"
            "Zone: se\n"
            "  Serial:   2024010101\n"
            "  MNAME:    ns1.se.\n"
            "  RNAME:    hostmaster.se.\n"
            "  Refresh:  7200\n"
            "  Retry:    3600\n"
            "  Expire:   1209600\n"
            "  Minimum:  300\n");

  // This server holds only se, so it answers the query for nu with an error. "SOA query returned"
  // marks a server that replied, unlike the "SOA query failed" expected when nothing answers.
  r = RunDns({"dns", "check", "nu", "--server", "127.0.0.1"}, env);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: checking SOA: SOA query returned ")) << r.err;
}

TEST(DnsCheck, ArgumentCountAndDefaultServer) {
  // One name too few and one too many; the command takes exactly one.
  for (const auto& args : std::vector<std::vector<std::string>>{{"dns", "check"},
                                                                 {"dns", "check", "se", "nu"}}) {
    const RunResult r = RunDns(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("accepts 1 arg(s), received"), std::string::npos) << r.err;
  }
  // Without --server the configured default is asked (here a closed port on loopback).
  const RunResult r = RunDns({"dns", "check", "se"}, {{"DORVELANTH_DNS_IIS_SERVER", "127.0.0.1"},
                                                   {"DORVELANTH_DNS_IIS_PORT", "1"}});
  EXPECT_EQ(r.exit_code, 1);
  // The heading is printed before the query is sent, so it is there even though the check fails.
  EXPECT_TRUE(r.out.starts_with("Checking SOA for se from 127.0.0.1...\n")) << r.out;
  EXPECT_TRUE(r.err.starts_with("Error: checking SOA: SOA query failed: ")) << r.err;
}

TEST(DnsSync, NeedsAZoneAndServiceZonesNeedCredentials) {
  RunResult r = RunDns({"dns", "sync"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("requires at least 1 arg(s), only received 0"), std::string::npos) << r.err;

  // Upper-case "SE" is not recognised as the zone se: it is treated as a service zone and asks for
  // credentials just like org. The first failure does not keep the second zone from being tried.
  r = RunDns({"dns", "sync", "org", "SE"}, {{"DORVELANTH_DATABASE_URL", "postgres://u@127.0.0.1:1/x"}});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string creds =
      "CZDS credentials required. Set in config file (czds.username, czds.password) or use "
      "--czds-user and --czds-pass flags\n";
  EXPECT_EQ(r.err, "Error syncing org: " + creds + "Error syncing SE: " + creds +
                       "Error: 2 of 2 zones failed\n");
}

TEST(DnsSync, AZoneTheServiceDoesNotOfferIsNamedWithTheOffered) {
  CzdsService service;
  service.SetZone("org", {"x", ""});
  service.SetZone("com", {"x", ""});
  auto env = ServiceEnv(service);
  env["DORVELANTH_DATABASE_URL"] = "postgres://u@127.0.0.1:1/x";
  // Holds only the config file. RunDns makes a directory of its own, so this one must live until
  // the run is over.
  TempDir dir;
  // Credentials from a file given with --czds-config.
  const auto cfg = dir.Write("czds.yaml", std::string("czds:\n  username: ") + CzdsService::kUser +
                                              "\n  password: " + CzdsService::kPassword + "\n");
  const RunResult r = RunDns({"dns", "sync", "net", "--czds-config", cfg.string()}, env);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // The offered zones are listed in name order, although org was added first. The message comes
  // before any complaint about the unreachable database.
  EXPECT_EQ(r.err,
            "Error syncing net: zone 'net' not available. You have access to: com, org\n"
            "Error: 1 of 1 zones failed\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace dv::cli

namespace dv::cli {
namespace {

TEST(DnsSync, AnInterruptIsAnnouncedAndTheZoneFailsWithoutAPartialArchive) {
  CzdsService service;
  // The zone is offered by its link alone, with no content set for it. The test depends on this
  // download still being under way when the signal arrives.
  service.SetLinkPaths({"/czds/downloads/slow.zone"});
  TempDir dir;
  RunOptions opts = testsupport::IsolatedIn(dir.Str());
  for (const auto& [k, v] : ServiceEnv(service)) opts.env[k] = v;
  opts.env["DORVELANTH_CZDS_USERNAME"] = CzdsService::kUser;
  opts.env["DORVELANTH_CZDS_PASSWORD"] = CzdsService::kPassword;
  opts.env["DORVELANTH_CZDS_DOWNLOAD_DIR"] = (dir / "czds").string();
  opts.env["DORVELANTH_DATABASE_URL"] = "postgres://u@127.0.0.1:1/x";
  testsupport::Child child({testsupport::ProgramPath(), "dns", "sync", "slow", "-v"}, opts);
  // Waiting for the progress text makes sure the download has begun; a signal sent earlier could
  // hit the program during its start or login instead. ASSERT ends the test here if the text does
  // not come within 20 seconds, as the remaining checks would then mean nothing.
  ASSERT_TRUE(child.WaitForOutput("Download: [", std::chrono::seconds(20)));
  child.SendSignal(SIGINT);
  const RunResult r = child.Wait(std::chrono::seconds(20));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // The leading line break puts the notice on a line of its own, below the unfinished progress
  // bar.
  EXPECT_NE(r.out.find("\nInterrupted, cleaning up...\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.starts_with("Error syncing slow: downloading zone: ")) << r.err;
  // The cancellation surfaces as an ordinary download error, so the zone is counted as failed in
  // the closing summary and the exit code is 1.
  EXPECT_NE(r.err.find("context canceled"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("Error: 1 of 1 zones failed\n")) << r.err;
  EXPECT_TRUE(testsupport::ListTree(dir / "czds").empty());
}

}  // namespace
}  // namespace dv::cli

namespace dv::cli {
namespace {

TEST(DnsHelp, GroupAndSyncHelp) {
  // An unknown word after the group prints the group's help and exits with 0 instead of reporting
  // an error.
  RunResult r = RunDns({"dns", "nosuchcommand"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.starts_with(
      "Commands for mirroring DNS zone data from various sources.\n\nSupported sources:\n"
      "  IIS (AXFR):  .se, .nu zones via DNS zone transfer from zonedata.iis.se\n"))
      << r.out;
  EXPECT_NE(r.out.find("  dorvelanth dns check se                 # Check SOA serial without "
                       "syncing\n"),
            std::string::npos);
  r = RunDns({"dns", "sync", "--help"});
  EXPECT_EQ(r.exit_code, 0);
  // Only the presence of each flag is checked, so its description and the column layout may change
  // freely.
  for (const char* flag : {"--server", "--skip-if-unchanged", "--batch-size", "--in-memory",
                           "--keep-zone-file", "--czds-user", "--czds-pass", "--czds-config"}) {
    EXPECT_NE(r.out.find(flag), std::string::npos) << flag;
  }
  EXPECT_NE(r.out.find("  - Limited to one download per zone per 24 hours\n"), std::string::npos);
}

}  // namespace
}  // namespace dv::cli
