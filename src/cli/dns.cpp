// The `dns` command group: `status` lists the stored zones, `list` the zones that can be
// mirrored (with the zone-data service's approved zones when credentials are set), `check`
// asks the zone-transfer server for a zone's SOA. `sync` joins from dns_sync.cpp.
#include <iostream>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/connect.h"
#include "cli/dns_settings.h"
#include "cli/root.h"
#include "common/timestamp.h"
#include "database/client.h"
#include "dns/axfr/client.h"
#include "dns/czds/client.h"

namespace dv::cli {

void AddDnsSyncCommand(Command& group);

namespace {

// A std::string built at program start, because fmt::format has to fill in the server and the
// address; the texts below are plain constants.
const std::string kGroupLong = fmt::format(
    "Commands for mirroring DNS zone data from various sources.\n"
    "\n"
    "Supported sources:\n"
    "  IIS (AXFR):  .se, .nu zones via DNS zone transfer from {}\n"
    "  ICANN CZDS:  .com, .org and other gTLDs via ICANN API (requires approval)\n"
    "\n"
    "The IIS zones (.se, .nu) are freely available with no authentication required.\n"
    "CZDS zones require an approved application at {}\n"
    "\n"
    "Attribution:\n"
    "  IIS data is provided by The Swedish Internet Foundation under CC BY 4.0\n"
    "\n"
    "Examples:\n"
    "  dorvelanth dns sync se --fast           # Sync .se zone\n"
    "  dorvelanth dns sync nu --fast           # Sync .nu zone\n"
    "  dorvelanth dns status                   # Show zone sync status\n"
    "  dorvelanth dns check se                 # Check SOA serial without syncing",
    kDefaultTransferServer, dns::czds::kWebsiteURL);

constexpr const char* kCheckLong =
    "Queries the SOA record for a zone to check the current serial number.\n"
    "\n"
    "This is useful to determine if a zone has changed without performing a full sync.";

constexpr const char* kListLong =
    "Lists all DNS zones configured for mirroring.\n"
    "\n"
    "The zones available from ICANN CZDS are listed when CZDS credentials are configured.";

// RunDnsStatus reads these columns by position, from 0 for zone_name to 7 for sync_status. A
// column added or moved here shifts the indexes there.
constexpr const char* kStatusQuery =
    "SELECT zone_name, source, soa_serial, last_sync_at, last_sync_duration_ms, total_records, "
    "total_domains, sync_status FROM dns.zones ORDER BY zone_name";

Status RunDnsStatus(Command&, const std::vector<std::string>&) {
  const Context ctx;
  DV_ASSIGN(auto opened, OpenDatabase());
  database::Client& client = *opened;
  database::CloseOnExit closer(client);

  // The rows arrive whole or the query fails: a listing is never printed from a result that
  // broke off.
  DV_ASSIGN_WRAP(const database::Rows rows, client.DB().Query(ctx, kStatusQuery),
                 "querying zones");
  // The listing is collected in one string and written at the end, so a row that cannot be read
  // further down returns its error with nothing printed.
  std::string out = "DNS Zone Status\n===============\n\n";
  for (int i = 0; i < rows.size(); ++i) {
    const database::Row row = rows[i];
    out += fmt::format("Zone: {}\n", row.Text(0));
    out += fmt::format("  Source:      {}\n", row.Text(1));
    // Columns 2 to 6 may be NULL, and such a value drops its line instead of printing an empty
    // one. Zone, source and status are printed for each row without that test.
    if (!row.IsNull(2)) out += fmt::format("  SOA Serial:  {}\n", row.Text(2));
    if (!row.IsNull(3)) {
      // The time is parsed and written again in RFC 3339 form, while the other columns are shown
      // as the text the database sent. One unreadable time fails the whole command.
      const auto at = common::ParsePostgresTimestamp(row.Text(3));
      if (!at) return Errorf("scanning row: unreadable last_sync_at {}", row.Text(3));
      out += fmt::format("  Last Sync:   {}\n", common::FormatRfc3339(*at));
    }
    if (!row.IsNull(4)) out += fmt::format("  Duration:    {}ms\n", row.Text(4));
    if (!row.IsNull(5)) out += fmt::format("  Records:     {}\n", row.Text(5));
    if (!row.IsNull(6)) out += fmt::format("  Domains:     {}\n", row.Text(6));
    out += fmt::format("  Status:      {}\n\n", row.Text(7));
  }
  // The heading is already in the string, so an empty table shows the heading followed by this
  // hint, and the command succeeds.
  if (rows.empty()) {
    out +=
        "No zones configured. Run 'dorvelanth dns sync <zone>' to sync a zone.\n"
        "\n"
        "Available zones:\n"
        "  se   - Swedish TLD via IIS AXFR (free, no auth required)\n"
        "  nu   - .nu TLD via IIS AXFR (free, no auth required)\n";
  }
  std::cout << out << std::flush;
  return {};
}

// The two transfer zones are fixed text and need no network. A problem with the zone-data service
// becomes a line in the listing, not an error, so the command still succeeds and shows the rest.
// Nothing is printed until the service has answered or failed.
Status RunDnsList(Command&, const std::vector<std::string>&) {
  const Context ctx;
  std::string out =
      "Available DNS Zones\n"
      "===================\n"
      "\n"
      "IIS Zones (via AXFR - no authentication required):\n"
      "  se   - Swedish TLD (~1.47M domains)\n"
      "  nu   - .nu TLD (~250K domains)\n"
      "\n";
  const CzdsCredentials creds = ConfiguredCzdsCredentials();
  // Both halves are needed: a username without a password is treated like no credentials, and the
  // service is not contacted.
  if (!creds.username.empty() && !creds.password.empty()) {
    out += "CZDS Zones (authenticated):\n";
    dns::czds::Client client =
        dns::czds::NewClient(creds.username, creds.password, ConfiguredCzdsOptions());
    // The steps are chained so that ListZones is called only after Authenticate has succeeded, and
    // the first failing step alone supplies the line shown.
    if (auto st = client.Authenticate(ctx); !st.ok()) {
      out += fmt::format("  (Could not authenticate: {})\n", st.error().Message());
    } else if (auto links = client.ListZones(ctx); !links.ok()) {
      out += fmt::format("  (Could not list zones: {})\n", links.error().Message());
    } else if (links->empty()) {
      out += "  (No zones approved yet)\n";
    } else {
      for (const auto& link : *links) out += fmt::format("  {}\n", link.zone_name);
    }
  } else {
    out += fmt::format(
        "CZDS Zones (requires ICANN credentials):\n"
        "  Configure czds.username and czds.password in config file,\n"
        "  or use --czds-user and --czds-pass flags to see available zones.\n"
        "\n"
        "  Apply for access at: {}\n",
        dns::czds::kWebsiteURL);
  }
  out +=
      "\n"
      "To sync a zone:\n"
      "  dorvelanth dns sync se --fast      # IIS zone\n"
      "  dorvelanth dns sync org --fast     # CZDS zone (requires credentials)\n";
  std::cout << out << std::flush;
  return {};
}

Status RunDnsCheck(Command& cmd, const std::vector<std::string>& args) {
  const Context ctx;
  // Indexing without a check relies on ExactArgs(1), set where the command is registered.
  const std::string& zone = args[0];
  std::string server = cmd.Flags().Lookup("server")->AsString();
  // The server is the flag if given, then the `dns.iis.server` setting, then the built-in default.
  if (server.empty()) server = DefaultTransferServer();
  // Flushed before the query so that the line is visible while the server is being waited for. It
  // stays on the screen if the check then fails.
  std::cout << fmt::format("Checking SOA for {} from {}...\n", zone, server) << std::flush;
  const dns::axfr::Client client = dns::axfr::NewClient(server, ConfiguredTransferOptions());
  DV_ASSIGN_WRAP(const dns::axfr::SOA soa, client.CheckSOA(ctx, zone), "checking SOA");
  std::cout << fmt::format(
                   "\nZone: {}\n  Serial:   {}\n  MNAME:    {}\n  RNAME:    {}\n"
                   "  Refresh:  {}\n  Retry:    {}\n  Expire:   {}\n  Minimum:  {}\n",
                   zone, soa.serial, soa.mname, soa.rname, soa.refresh, soa.retry, soa.expire,
                   soa.minimum)
            << std::flush;
  return {};
}

}  // namespace

void AddDnsCommands(Command& root) {
  auto& group = root.AddCommand("dns", "DNS zone mirroring commands");
  group.long_desc = kGroupLong;

  AddDnsSyncCommand(group);

  auto& status = group.AddCommand("status", "Show DNS zone sync status");
  status.long_desc = "Displays the current status of all configured DNS zones.";
  // Extra words after `status` are accepted and ignored, as the handler does not look at its
  // arguments; `list` does the same.
  status.args = common::cmdline::ArbitraryArgs();
  status.run = RunDnsStatus;

  auto& list = group.AddCommand("list", "List configured zones");
  list.long_desc = kListLong;
  list.args = common::cmdline::ArbitraryArgs();
  list.run = RunDnsList;

  auto& check = group.AddCommand("check <zone>", "Check zone SOA without syncing");
  check.long_desc = kCheckLong;
  // Keeps RunDnsCheck from being entered without a zone, which it reads as args[0] straight away.
  check.args = common::cmdline::ExactArgs(1);
  check.run = RunDnsCheck;
  // The empty default is what tells RunDnsCheck that no server was named. The `sync` flag of the
  // same name differs: it has the server as its default and is bound to a setting.
  check.Flags().AddString("server", 0, "", "DNS server for AXFR (IIS zones)");
}

}  // namespace dv::cli
