// `dorvelanth dns sync` end to end: zones from a real name server (knotd on loopback) and from
// the zone-data service fake into PostgreSQL, through the importer's modes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/czds_service.h"
#include "support/dns_fault_server.h"
#include "support/dns_zone.h"
#include "support/knot_server.h"
#include "support/pg.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::CzdsService;
using testsupport::PgDatabase;
using testsupport::RunResult;
using testsupport::TempDir;

// Runs the sync command as a child process and then checks three things: what it printed, which
// rows are live in PostgreSQL, and which files it left behind. Zones reach it from knotd, from a
// server that breaks off its transfer, or from the zone-data service fake. SeZone writes the zone
// text for the knotd test, and the fixture's Sync and Live run the program and count its rows.
// Runs within one test share a database and directories, so their order matters: a later run is
// judged against what the earlier one stored.
std::string SeZone(int serial, bool changed) {
  std::string z = "$ORIGIN se.\n$TTL 3600\n@ IN SOA ns1.se. hostmaster.se. " +
                  std::to_string(serial) +
                  " 7200 3600 1209600 300\n"
                  "@ IN NS ns1.se.\nns1 IN A 192.0.2.1\n"
                  "example IN NS ns.example.se.\nmail IN MX 10 mx.example.se.\n";
  // The changed form gives www a new address and drops old, so the zone goes from seven records to
  // six.
  z += changed ? "www IN A 192.0.2.99\n" : "www IN A 192.0.2.2\nold IN A 192.0.2.3\n";
  return z;
}

// The database and both directories live as long as one test, so a second Sync finds the rows and
// files of the first. tmp_ is kept apart from work_ so that listing it shows only what the program
// put in TMPDIR, not the downloads or anything else from the isolated run.
class DnsSyncTest : public ::testing::Test {
 protected:
  RunResult Sync(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {}) {
    testsupport::RunOptions opts = testsupport::IsolatedIn(work_.Str());
    opts.env["DORVELANTH_DATABASE_URL"] = db_.Url();
    opts.env["TMPDIR"] = tmp_.Str();
    opts.env["DORVELANTH_CZDS_DOWNLOAD_DIR"] = (work_ / "czds").string();
    // Applied after the defaults, so a test can replace any of them, as the run without pigz does
    // with PATH.
    for (const auto& [k, v] : env) opts.env[k] = v;
    std::vector<std::string> full = {"dns", "sync"};
    full.insert(full.end(), args.begin(), args.end());
    return testsupport::RunDorvelanth(full, opts);
  }
  // Deleted records stay in the table with deleted_at set, so a plain count would include them.
  // The count comes back as text, hence comparisons with strings such as "7".
  std::string Live(const std::string& zone) {
    return db_.Value("SELECT count(*) FROM dns.records WHERE zone_name = '" + zone +
                     "' AND deleted_at IS NULL");
  }
  PgDatabase db_;
  TempDir work_;
  TempDir tmp_;
};

// Matches the whole one-line summary, so any additional output fails the test. The four groups are
// the counts in printed order, m[1] being the inserted ones; the duration varies from run to run
// and may come in any of three units.
const std::regex kSeLine(
    R"(^Synced se: (\d+) inserted, (\d+) updated, (\d+) unchanged, (\d+) deleted in [0-9.]+(ms|s|µs)\n$)");

TEST_F(DnsSyncTest, ZoneTransferFromARealServerThenSkippedThenChanged) {
  if (!testsupport::HaveKnotd()) GTEST_SKIP() << "knotd is not installed";
  // Declared outside the inner block because the second server listens on its own port and the
  // entry is filled in again for it.
  std::map<std::string, std::string> env;
  RunResult r;
  {
    // The block ends this server's lifetime before the one with serial 11 is created.
    testsupport::KnotServer knot(std::map<std::string, std::string>{{"se", SeZone(10, false)}});
    env = {{"DORVELANTH_DNS_IIS_PORT", std::to_string(knot.Port())}};
    r = Sync({"se", "--server", "127.0.0.1"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, kSeLine)) << r.out;
    EXPECT_NE(m[1], "0");
    // Seven are the SOA, the NS of se itself, ns1, example, mail, www and old. A zone transfer
    // carries the SOA at both its start and its end, and it must be stored once.
    EXPECT_EQ(Live("se"), "7");
    EXPECT_EQ(db_.Value("SELECT soa_serial FROM dns.zones WHERE zone_name = 'se'"), "10");
    EXPECT_TRUE(testsupport::ListTree(tmp_.Path()).empty());

    // Unchanged serial: nothing printed, no temporary file, nothing written.
    const std::string updated = db_.Value("SELECT max(updated_at)::text FROM dns.records");
    // The database now holds serial 10 and the server still offers 10. Skipping needs no flag
    // here, so it is the default.
    r = Sync({"se", "--server", "127.0.0.1"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Had the run rewritten any record with a new time, the maximum would have moved.
    EXPECT_EQ(db_.Value("SELECT max(updated_at)::text FROM dns.records"), updated);

    // Told not to skip: transferred and found unchanged; the file kept on request.
    r = Sync({"se", "--server", "127.0.0.1", "--skip-if-unchanged=false", "--keep-zone-file"},
             env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The space before the 0 matters: without it, "10 inserted" would match as well.
    EXPECT_NE(r.out.find(" 0 inserted, 0 updated, "), std::string::npos) << r.out;
    const auto kept = testsupport::ListTree(tmp_.Path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].starts_with("dorvelanth-axfr-se-") && kept[0].ends_with(".zone")) << kept[0];
    EXPECT_NE(r.out.find("Zone file kept at: " + (tmp_ / kept[0]).string() + "\n"),
              std::string::npos);
    // Removed by hand so that the check for an empty tmp_ at the end of the test speaks only about
    // the last run.
    std::filesystem::remove(tmp_ / kept[0]);
  }
  // A new serial with one record changed and one gone, in the verbose form, in fast mode.
  testsupport::KnotServer knot(std::map<std::string, std::string>{{"se", SeZone(11, true)}});
  env = {{"DORVELANTH_DNS_IIS_PORT", std::to_string(knot.Port())}};
  r = Sync({"se", "--server", "127.0.0.1", "--fast", "-v"}, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Syncing zone se from 127.0.0.1...\nZone se: SOA serial 11 (mname: ns1.se.)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("records written to temp file\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Zone se sync complete\n"), std::string::npos) << r.out;
  // The changed record and the old SOA are replaced, the vanished one goes.
  EXPECT_NE(r.out.find("  Deleted:   3\n"), std::string::npos) << r.out;
  // Seven live records, less the three deleted (the serial 10 SOA, the old www and old), plus the
  // new SOA and the new www, make six.
  EXPECT_EQ(Live("se"), "6");
  EXPECT_EQ(db_.Value("SELECT rdata FROM dns.records WHERE name = 'www.se.' AND deleted_at IS NULL"),
            "192.0.2.99");
  EXPECT_EQ(db_.Value("SELECT soa_serial FROM dns.zones WHERE zone_name = 'se'"), "11");
  EXPECT_TRUE(testsupport::ListTree(tmp_.Path()).empty());
}

TEST_F(DnsSyncTest, ATransferCutShortImportsNothing) {
  const auto soa = testsupport::ScanZoneText("@ 3600 IN SOA ns1.se. h.se. 5 1 2 3 4\n", "se.");
  const auto body = testsupport::ScanZoneText("a 60 IN A 192.0.2.1\n", "se.");
  ASSERT_TRUE(soa.ok() && body.ok());
  // A query of type 6, the SOA, gets a complete answer, so the program goes on to the transfer,
  // which then breaks off after the opening SOA and one address record. The handler captures soa
  // and body by reference, so both are declared before the server and outlive it. It ignores the
  // zone asked for, which lets the same records serve se and nu.
  testsupport::DnsFaultServer server([&](const testsupport::DnsQuery& q) {
    std::vector<dns::Record> recs = *soa;
    if (q.type == 6) return testsupport::DnsReply{{testsupport::DnsResponse(q.id, q, 0, recs)}};
    recs.insert(recs.end(), body->begin(), body->end());
    // The closing SOA never comes.
    return testsupport::DnsReply{{testsupport::DnsResponse(q.id, q, 0, recs)}};
  });
  const RunResult r = Sync({"se", "nu", "--server", "127.0.0.1"},
                           {{"DORVELANTH_DNS_IIS_PORT", std::to_string(server.Port())}});
  // Both zones had their turn, and the run says that it failed.
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error syncing se: zone transfer: transfer error: connection closed before the closing "
            "SOA record\n"
            "Error syncing nu: zone transfer: transfer error: connection closed before the closing "
            "SOA record\n"
            "Error: 2 of 2 zones failed\n");
  // The address record did arrive before the connection closed, but a partial zone must leave no
  // rows at all.
  EXPECT_EQ(db_.Value("SELECT count(*) FROM dns.records"), "0");
  EXPECT_TRUE(testsupport::ListTree(tmp_.Path()).empty());
}

// The parameter is the list of extra arguments for one run. "nopigz" is a marker for the test
// itself and is filtered out before the program is called.
class DnsSyncServiceTest : public DnsSyncTest,
                           public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(DnsSyncServiceTest, ZoneFromTheServiceIntoTheDatabase) {
  CzdsService service;
  const std::string text =
      "org.\t3600\tIN\tSOA\ta0.org.afilias-nst.info. noc.afilias-nst.info. 7 1 2 3 4\n"
      "org.\t3600\tIN\tNS\ta0.org.afilias-nst.info.\n"
      "example.org.\t3600\tIN\tNS\tns1.example.org.\n";
  // The second gzip member holds one more delegation and the closing SOA. A reader that stopped at
  // the end of the first member would store three records instead of four.
  const std::string tail = "other.org.\t3600\tIN\tNS\tns2.example.org.\n"
                           "org.\t3600\tIN\tSOA\ta0.org.afilias-nst.info. noc.afilias-nst.info. 7 1 2 3 4\n";
  // Two gzip members, as large service files come.
  service.SetZone("org", {testsupport::GzipMember(text) + testsupport::GzipMember(tail),
                          "Thu, 02 Jan 2025 03:04:05 GMT"});
  // Only the user name goes through the environment. The password is passed as a flag, so the
  // later checks can prove that neither output stream repeats it.
  std::map<std::string, std::string> env = {
      {"DORVELANTH_CZDS_AUTH_URL", service.AuthURL()},
      {"DORVELANTH_CZDS_LINKS_URL", service.LinksURL()},
      {"DORVELANTH_CZDS_CA_FILE", service.CaFile()},
      {"DORVELANTH_CZDS_USERNAME", CzdsService::kUser}};
  const std::vector<std::string>& extra = GetParam();
  const bool without_pigz = std::find(extra.begin(), extra.end(), "nopigz") != extra.end();
  if (without_pigz) env["PATH"] = work_.Str();  // a search path without pigz
  std::vector<std::string> args = {"org", "--czds-pass", CzdsService::kPassword};
  for (const auto& e : extra) {
    if (e != "nopigz") args.push_back(e);
  }
  RunResult r = Sync(args, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const bool verbose = std::find(extra.begin(), extra.end(), "-v") != extra.end();
  if (verbose) {
    // Checked in pieces because the sizes and times between them differ from run to run.
    for (const std::string line :
         {"Syncing zone org from ICANN CZDS...\nAuthenticating with ICANN...\n"
          "Listing available zones...\nChecking zone status...\n",
          "Zone org: ", " bytes (compressed), last modified: 2025-01-02T03:04:05Z\n",
          "  Download: complete (", "Decompressed to ", "Zone org (CZDS) sync complete\n"}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
  } else {
    EXPECT_TRUE(r.out.starts_with("Synced org (CZDS): ")) << r.out;
  }
  // The password given as a flag is never shown.
  EXPECT_EQ(r.out.find(CzdsService::kPassword), std::string::npos);
  EXPECT_EQ(r.err.find(CzdsService::kPassword), std::string::npos);
  // The archive has five lines, but the SOA stands at both ends and counts once, which leaves four
  // records.
  EXPECT_EQ(Live("org"), "4");
  // The archive stays as the cache; the decompressed file goes.
  EXPECT_EQ(testsupport::ListTree(work_ / "czds"), std::vector<std::string>{"org.zone.gz"});

  // Second run: the cached archive is current, nothing is downloaded.
  const std::size_t gets = service.Requests("GET", "/czds/downloads/org.zone").size();
  r = Sync(args, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(service.Requests("GET", "/czds/downloads/org.zone").size(), gets);
  // The verbose form lays its counts out differently, so this text is looked for only in the
  // one-line summary.
  if (!verbose) EXPECT_NE(r.out.find(" 0 inserted, 0 updated, "), std::string::npos) << r.out;
  EXPECT_EQ(Live("org"), "4");
}

// Every mode must end with the same four live records and the same cached archive. The modes are
// the default one, fast, fast in memory, no pigz with a batch size of 1, and fast with verbose
// output.
INSTANTIATE_TEST_SUITE_P(Modes, DnsSyncServiceTest,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--fast"},
                                           std::vector<std::string>{"--fast", "--in-memory"},
                                           std::vector<std::string>{"nopigz", "--batch-size", "1"},
                                           std::vector<std::string>{"--fast", "-v"}));

}  // namespace
}  // namespace dv::cli
