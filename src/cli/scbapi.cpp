// `scbapi`: the statistics office's enterprise-register API. `sync foretag` and
// `sync arbetsstalle` keep scb.foretag_api and scb.arbetsstalle in step with the register,
// `sync all` runs both, `sync byzip` syncs the companies whose postal code in the company
// register lies in a range, `status` counts the rows of both tables.
#include <filesystem>
#include <iostream>
#include <regex>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/connect.h"
#include "cli/progress/bar.h"
#include "cli/progress/format.h"
#include "cli/progress/moving_average.h"
#include "cli/root.h"
#include "cli/scbapi.h"
#include "common/settings/store.h"
#include "database/client.h"
#include "entity/scbarbetsstalle_ops.h"
#include "entity/scbforetagapi_ops.h"
#include "importer/scbimp/importer.h"
#include "scbapi/client.h"
#include "scbapi/fetcher.h"

namespace dv::cli {
namespace {

using importer::Stats;
using importer::scbimp::SyncProgress;
using namespace std::chrono_literals;

// A sync may run for hours through the register's rate limit, but never unattended forever.
constexpr common::Duration kSyncLimit = 6h;
// Bounds the two row counts of `status`; ConnectDatabase is not given this context.
constexpr common::Duration kStatusLimit = 30s;
// The help text of --save-responses spells out the same path, so the two must change together.
constexpr const char* kDebugDir = "/tmp/dorvelanth-debug";

// The Swedish letters are written as UTF-8 bytes in hex escapes. Such an escape swallows every hex
// digit after it, so a letter from a to f right behind one would need the literal to be split
// there.
constexpr const char* kGroupLong =
    "Commands for syncing data from the SCB F\xC3\xB6retagsregister API.\n\n"
    "This API provides access to Swedish company and workplace data covering\n"
    "approximately 1.8M companies (f\xC3\xB6retag) and 1.4M workplaces "
    "(arbetsst\xC3\xA4llen).\n\n"
    "Note: API access requires client certificate authentication. Configure\n"
    "certificate paths via environment variables or config file:\n"
    "  SCB_API_CERT_FILE, SCB_API_KEY_FILE";
constexpr const char* kSyncLong =
    "Download and import data from the SCB F\xC3\xB6retagsregister API.\n\n"
    "Examples:\n"
    "  dorvelanth scbapi sync foretag         # Sync company data only\n"
    "  dorvelanth scbapi sync arbetsstalle    # Sync workplace data only\n"
    "  dorvelanth scbapi sync all             # Sync all data";
constexpr const char* kForetagLong =
    "Download all company records from the SCB API and sync to database.\n\n"
    "This performs a full sync:\n"
    "- Fetches all company records from the API (paginated, 2000 per request)\n"
    "- Compares with existing database records using content hash\n"
    "- Inserts new records, updates changed records\n"
    "- Soft-deletes records no longer in the API";
constexpr const char* kArbetsstalleLong =
    "Download all workplace records from the SCB API and sync to database.\n\n"
    "This performs a full sync:\n"
    "- Fetches all workplace records from the API (paginated, 2000 per request)\n"
    "- Compares with existing database records using content hash\n"
    "- Inserts new records, updates changed records\n"
    "- Soft-deletes records no longer in the API";
constexpr const char* kByZipLong =
    "Fetch SCB API data for companies matching a zip code range in Bolagsverket.\n\n"
    "This command queries bolagsverket.companies for org numbers within the\n"
    "specified zip code range, then fetches those companies from the SCB API.\n\n"
    "Examples:\n"
    "  # Sync companies in Stockholm area (100xx-199xx)\n"
    "  dorvelanth scbapi sync byzip --from-zip 10000 --to-zip 19999\n\n"
    "  # Sync companies in Gothenburg area\n"
    "  dorvelanth scbapi sync byzip --from-zip 40000 --to-zip 42999\n\n"
    "  # Sync a single zip code area\n"
    "  dorvelanth scbapi sync byzip --from-zip 11120 --to-zip 11129";

// The sync flags as the command line gave them.
struct SyncFlags {
  bool save_responses = false;
  // When this is not empty, CreateScbApiClient asks for no certificate or key.
  std::string replay_dir;
  // Zero means no limit.
  int max_batches = 0;
  std::string start_prefix;
  bool resume = false;
};

// Works only for commands below `sync`, where these flags are declared as persistent: each lookup
// is dereferenced without a check, so a command elsewhere in the tree must not call it.
SyncFlags ReadSyncFlags(const Command& cmd) {
  SyncFlags f;
  f.save_responses = cmd.FindFlag("save-responses")->AsBool();
  f.replay_dir = cmd.FindFlag("replay-dir")->AsString();
  f.max_batches = static_cast<int>(cmd.FindFlag("max-batches")->AsInt());
  f.start_prefix = cmd.FindFlag("start-prefix")->AsString();
  f.resume = cmd.FindFlag("resume")->AsBool();
  return f;
}

// The meters of the progress lines live for the process; each sync empties its own.
progress::MovingAverage& ForetagRate() {
  static progress::MovingAverage m(20);
  return m;
}
progress::MovingAverage& ArbetsstalleRate() {
  static progress::MovingAverage m(20);
  return m;
}
// U+2588 is the full block and U+2591 the light shade. The bar is constant, so it is built once
// and shared by both kinds of sync.
const progress::Bar& ScbApiBar() {
  static const progress::Bar kBar = progress::NewBarWithChars(30, U'\u2588', U'\u2591');
  return kBar;
}

}  // namespace

// Turns one report into text without printing it. With 450000 of 1800000 records fetched and a
// speed of 500 a second, the line shows 25%, 450k/1800k, and a time left worked out from 1350000 /
// 500 = 2700 seconds.
std::string ScbApiProgressLine(progress::MovingAverage& meter, const SyncProgress& p) {
  // Leaving here keeps the division by the total below from dividing by zero, and a report without
  // a total does not enter the meter.
  if (p.total == 0) return {};
  // Added before the rate is read, so that the rate takes this report into account.
  meter.Add(p.fetched, p.elapsed);
  const double meter_rate = meter.Rate();
  // Multiplying first keeps the integer division from giving 0 until the very end: 450000 * 100 /
  // 1800000 is 25, while 450000 / 1800000 is 0. The cap holds the figure at 100 if more records
  // arrive than the total announced.
  const int percent = static_cast<int>(std::min<std::int64_t>(p.fetched * 100 / p.total, 100));
  // The meter's rate is preferred; the report's own rate stands in while the meter has none above
  // zero.
  const double speed = meter_rate > 0 ? meter_rate : p.records_rate;
  std::string eta;
  if (speed > 0) {
    // Testing for completion first also keeps a negative remainder, when fetched exceeds the
    // total, out of the duration.
    eta = p.fetched >= p.total
              ? "done"
              : progress::FormatDuration(std::chrono::seconds(static_cast<std::int64_t>(
                    static_cast<double>(p.total - p.fetched) / speed)));
  } else {
    // No speed is known from either source, so dividing by it is avoided and dots stand for the
    // time left.
    eta = p.fetched < p.total ? "..." : "done";
  }
  // Two figures mean the report's rate, then the meter's, as in "480/500"; a single figure is the
  // report's rate alone.
  const std::string rate = meter_rate > 0 ? fmt::format("{:.0f}/{:.0f}", p.records_rate, meter_rate)
                                          : fmt::format("{:.0f}", p.records_rate);
  // The walk cannot know its number of batches beforehand: the line shows "?" until the sync
  // reports one.
  const std::string batches = p.total_batch > 0 ? std::to_string(p.total_batch) : "?";
  // Thousands are cut off, not rounded: 2999 records show as 2k and 999 as 0k. There is no
  // newline, so the cursor stays on the line for the next report to overwrite.
  return fmt::format("\r\033[2K{} {:3d}% batch {}/{} | {}k/{}k @ {}/s ETA {}",
                     ScbApiBar().RenderPercent(percent), percent, p.batch_num, batches,
                     p.fetched / 1000, p.total / 1000, rate, eta);
}

namespace {

// The API client from flags, environment and configuration.
Result<scbapi::Client> CreateScbApiClient(const SyncFlags& flags) {
  // The scb.* keys read here are the ones AddScbapiCommands binds to the group's flags and, except
  // for the rate limit, to environment variables.
  auto& cfg = common::settings::Global();
  scbapi::ClientConfig c;
  c.cert_file = cfg.GetString("scb.cert_file");
  c.key_file = cfg.GetString("scb.key_file");
  c.ca_file = cfg.GetString("scb.ca_file");
  c.base_url = cfg.GetString("scb.api_url");
  c.rate_limit = cfg.GetDuration("scb.rate_limit");
  // A replay reads saved responses instead of calling the API, so the certificate, key and CA
  // checks apply only to live runs.
  if (flags.replay_dir.empty()) {
    if (c.cert_file.empty() || c.key_file.empty()) {
      return MakeError(
          "client certificate required: set --cert and --key flags or SCB_API_CERT_FILE and "
          "SCB_API_KEY_FILE environment variables");
    }
    // With an error code exists() does not throw. It returns false on an error as well, so a path
    // that cannot be examined, for instance for lack of permission, is also reported as not found.
    std::error_code ec;
    if (!std::filesystem::exists(c.cert_file, ec)) {
      return Errorf("certificate file not found: {}", c.cert_file);
    }
    if (!std::filesystem::exists(c.key_file, ec)) {
      return Errorf("key file not found: {}", c.key_file);
    }
    // The CA file is optional: an empty path passes, but a path that was given must exist.
    if (!c.ca_file.empty() && !std::filesystem::exists(c.ca_file, ec)) {
      return Errorf("CA file not found: {}", c.ca_file);
    }
  }
  c.verbose = GetGlobals().verbose;
  if (flags.save_responses) c.save_response_dir = kDebugDir;
  c.replay_dir = flags.replay_dir;
  return scbapi::NewClient(std::move(c));
}

// The deleted line is printed only on request: the full syncs ask for it, while `byzip`, which
// imports just a selection of companies, leaves it out.
void PrintSummary(std::ostream& out, const Stats& s, bool with_deleted) {
  out << "\nSync completed:\n";
  out << fmt::format("  Total records: {}\n", s.total_records);
  out << fmt::format("  Inserted:      {}\n", s.inserted);
  out << fmt::format("  Updated:       {}\n", s.updated);
  if (with_deleted) out << fmt::format("  Deleted:       {}\n", s.deleted);
  out << fmt::format("  Unchanged:     {}\n", s.unchanged);
  out << fmt::format("  Errors:        {}\n", s.errors);
  out << fmt::format("  Duration:      {}\n", common::FormatDurationMs(s.processing_time));
  out << std::flush;
}

// Combines the global switches with the flags that steer the walk over the prefixes. The replay
// and save settings are absent because they belong to the API client, and the progress callback is
// left for the caller to set.
importer::scbimp::ImporterOptions OptionsFrom(const SyncFlags& flags) {
  const Globals& g = GetGlobals();
  importer::scbimp::ImporterOptions o;
  o.verbose = g.verbose;
  o.fast_mode = g.fast;
  o.dry_run = g.dry_run;
  o.max_batches = flags.max_batches;
  o.start_prefix = flags.start_prefix;
  o.resume = flags.resume;
  return o;
}

// One sync of one kind under its own context (signals, 6 hours), API client and database.
template <typename Kind>
Status SyncOne(const Command& cmd, std::string_view what, progress::MovingAverage& meter) {
  // Kept in a named local for the whole run, because the context used by the importer is derived
  // from the one it holds.
  SignalScope signals = Context().WithSignals();
  const Context ctx = signals.ctx.WithTimeout(kSyncLimit);
  std::ostream& out = cmd.Out();
  meter.Reset();
  out << fmt::format("Syncing SCB API {} data...\n", what) << std::flush;
  const SyncFlags flags = ReadSyncFlags(cmd);
  // The client comes before the database, so a missing certificate or key ends the run without a
  // connection being opened.
  DV_ASSIGN_WRAP(scbapi::Client api, CreateScbApiClient(flags), "creating API client");
  DV_ASSIGN(auto db, ConnectDatabase(out));
  // Declared after db and therefore destroyed before it, so the closer never refers to a client
  // that is already gone.
  database::CloseOnExit closer(*db);

  auto opts = OptionsFrom(flags);
  // Copied out because opts is moved into the importer below, while the choice is needed again
  // after the sync.
  const bool verbose = opts.verbose;
  if (!verbose) {
    // The callback captures the meter and the stream by reference; both outlive the importer that
    // holds it. In verbose mode it is not set, so no progress line is drawn.
    opts.progress = [&](const SyncProgress& p) {
      const std::string line = ScbApiProgressLine(meter, p);
      if (!line.empty()) out << line << std::flush;
    };
  }
  importer::scbimp::Importer<Kind> imp(db->DB(), api, std::move(opts));
  auto stats = imp.SyncByPrefix(ctx);
  // The last progress line has no newline. It is wiped before the result is examined, so that both
  // an error message and the summary start on a clean line.
  if (!verbose) out << "\r\033[2K" << std::flush;
  if (!stats.ok()) return std::move(stats).error().Wrap("sync failed");
  PrintSummary(out, *stats, true);
  return {};
}

// The template argument picks the importer and with it the kind of record; the name only goes into
// the opening line, and the meter must be the one kept for this kind.
Status RunScbapiSyncForetag(Command& cmd, const std::vector<std::string>&) {
  return SyncOne<importer::scbimp::ForetagKind>(cmd, "Foretag", ForetagRate());
}

Status RunScbapiSyncArbetsstalle(Command& cmd, const std::vector<std::string>&) {
  return SyncOne<importer::scbimp::ArbetsstalleKind>(cmd, "Arbetsstalle", ArbetsstalleRate());
}

// Runs the two syncs one after the other, each with its own client, database connection and
// six-hour limit, so the whole may take up to twelve hours. The sync flags apply to both:
// --max-batches 5, for example, is handed to each of them.
Status RunScbapiSyncAll(Command& cmd, const std::vector<std::string>&) {
  std::ostream& out = cmd.Out();
  out << "Syncing all SCB API data...\n" << std::flush;
  // A failure here returns at once, and the workplace sync is not started.
  DV_TRY_WRAP(SyncOne<importer::scbimp::ForetagKind>(cmd, "Foretag", ForetagRate()),
              "foretag sync failed");
  out << "\n";
  DV_TRY_WRAP(SyncOne<importer::scbimp::ArbetsstalleKind>(cmd, "Arbetsstalle", ArbetsstalleRate()),
              "arbetsstalle sync failed");
  out << "\nAll SCB API data synced successfully!\n" << std::flush;
  return {};
}

// Takes the organisation numbers from the company register in the database, fetches those
// companies from the API and imports them. Unlike the full syncs it makes no walk over prefixes
// and shows no progress line.
Status RunScbapiSyncByZip(Command& cmd, const std::vector<std::string>&) {
  SignalScope signals = Context().WithSignals();
  const Context ctx = signals.ctx.WithTimeout(kSyncLimit);
  std::ostream& out = cmd.Out();
  const std::string from = cmd.FindFlag("from-zip")->AsString();
  const std::string to = cmd.FindFlag("to-zip")->AsString();
  static const std::regex kZip("^[0-9]{5}$");
  // Equal length is what makes the text comparison in the query agree with numeric order. The
  // order of the two codes is not checked: 20000 to 10000 passes here, matches no row and ends
  // with the message that no companies were found.
  if (!std::regex_match(from, kZip) || !std::regex_match(to, kZip)) {
    return MakeError("zip codes must be 5 digits (e.g., 10000)", ErrorKind::kValidation);
  }
  out << fmt::format("Syncing SCB API data for zip code range {} - {}...\n", from, to)
      << std::flush;
  DV_ASSIGN(auto db, ConnectDatabase(out));
  database::CloseOnExit closer(*db);

  // The pattern in the query drops stored codes that are not five digits, which text comparison
  // alone could let in: "111200" sorts between "11120" and "11129". DISTINCT gives each number
  // once, and rows marked as deleted are left out.
  DV_ASSIGN_WRAP(auto rows,
                 db->DB().Query(ctx,
                                "SELECT DISTINCT org_nr FROM bolagsverket.companies "
                                "WHERE postnummer >= $1 AND postnummer <= $2 "
                                "AND postnummer ~ '^[0-9]{5}$' AND deleted_at IS NULL "
                                "ORDER BY org_nr",
                                {from, to}),
                 "querying companies by zip");
  std::vector<std::string> numbers;
  for (const auto& row : rows) {
    DV_ASSIGN_WRAP(std::string nr, row.Get<std::string>(0), "scanning org_nr");
    numbers.push_back(std::move(nr));
  }
  // An empty range counts as success, and since the client is created further down, it needs no
  // certificate.
  if (numbers.empty()) {
    out << "No companies found in the specified zip code range.\n" << std::flush;
    return {};
  }
  out << fmt::format("Found {} companies in Bolagsverket with zip codes {} - {}\n",
                     numbers.size(), from, to)
      << std::flush;
  const SyncFlags flags = ReadSyncFlags(cmd);
  DV_ASSIGN_WRAP(scbapi::Client api, CreateScbApiClient(flags), "creating API client");

  // The API names a company by its 12-digit number: a 10-digit organisation number gets "16"
  // in front.
  std::vector<std::string> pe_org_nrs;
  // Numbers of any other length are not asked for, so the count printed next can be lower than the
  // one found in the database.
  for (const auto& nr : numbers) {
    if (nr.size() == 10) {
      pe_org_nrs.push_back("16" + nr);
    } else if (nr.size() == 12) {
      pe_org_nrs.push_back(nr);
    }
  }
  out << fmt::format("Fetching {} companies from SCB API...\n", pe_org_nrs.size()) << std::flush;
  scbapi::ForetagFetcher fetcher(api);
  std::vector<scbapi::ForetagResponse> found;
  // All records are collected in memory before the import starts, so an error during the fetch
  // returns before anything has been written.
  DV_TRY_WRAP(fetcher.FetchByPeOrgNrs(ctx, pe_org_nrs, found), "fetching from SCB API");
  out << fmt::format("Fetched {} records from SCB API\n", found.size()) << std::flush;

  // Default flags are passed on purpose of the selection: batch limit, start prefix and resume
  // have no effect here. The global verbose, fast and dry-run switches still apply, and the save
  // and replay flags have already gone into the client.
  importer::scbimp::ForetagImporter imp(db->DB(), api, OptionsFrom(SyncFlags{}));
  DV_ASSIGN_WRAP(const Stats stats, imp.ImportRecords(ctx, std::move(found)), "importing records");
  PrintSummary(out, stats, false);
  return {};
}

Status RunScbapiStatus(Command& cmd, const std::vector<std::string>&) {
  const Context ctx = Context::Background().WithTimeout(kStatusLimit);
  std::ostream& out = cmd.Out();
  DV_ASSIGN(auto db, ConnectDatabase(out));
  database::CloseOnExit closer(*db);
  // Both counts are taken before the heading is printed, so a failing count leaves no
  // half-finished report.
  DV_ASSIGN_WRAP(const std::int64_t companies, db->scb_foretag_api.Query().Count(ctx),
                 "counting foretag");
  DV_ASSIGN_WRAP(const std::int64_t workplaces, db->scb_arbetsstalle.Query().Count(ctx),
                 "counting arbetsstalle");
  out << "SCB API Sync Status:\n";
  out << fmt::format("  Foretag (companies):      {} records\n", companies);
  out << fmt::format("  Arbetsstalle (workplaces): {} records\n", workplaces);
  out << std::flush;
  return {};
}

}  // namespace

// Declares the group's flags, ties them to settings keys and attaches the subcommands. Within it,
// a flag must be declared before it is bound, since MustBindPFlag ends the process when it finds
// no such flag.
void AddScbapiCommands(Command& root) {
  auto& group = root.AddCommand("scbapi", "SCB F\xC3\xB6retagsregister API commands");
  group.long_desc = kGroupLong;
  auto& pf = group.PersistentFlags();
  pf.AddString("cert", 0, "", "Path to client certificate file (PEM)");
  pf.AddString("key", 0, "", "Path to client private key file (PEM)");
  pf.AddString("ca", 0, "", "Path to CA certificate file (optional)");
  pf.AddString("base-url", 0, "", "API base URL (default: SCB production)");
  pf.AddDuration("rate-limit", 0, common::Duration{0},
                 "Minimum interval between requests (default: 1.1s)");
  MustBindPFlag("scb.cert_file", group, "cert");
  MustBindPFlag("scb.key_file", group, "key");
  MustBindPFlag("scb.ca_file", group, "ca");
  MustBindPFlag("scb.api_url", group, "base-url");
  MustBindPFlag("scb.rate_limit", group, "rate-limit");
  auto& store = common::settings::Global();
  // These names do not begin with the DORVELANTH prefix that InitConfig sets. The group's help and
  // the error in CreateScbApiClient quote the certificate and key variables, so a renaming has to
  // reach those texts too.
  store.BindEnv("scb.cert_file", {"SCB_API_CERT_FILE"});
  store.BindEnv("scb.key_file", {"SCB_API_KEY_FILE"});
  store.BindEnv("scb.ca_file", {"SCB_API_CA_FILE"});
  store.BindEnv("scb.api_url", {"SCB_API_BASE_URL"});

  auto& sync = group.AddCommand("sync [foretag|arbetsstalle|all]", "Sync data from SCB API");
  sync.long_desc = kSyncLong;
  // Persistent, so that the four commands below inherit them; ReadSyncFlags relies on finding all
  // five.
  auto& sf = sync.PersistentFlags();
  sf.AddBool("save-responses", 0, false, "Save raw API responses to /tmp/dorvelanth-debug/");
  sf.AddString("replay-dir", 0, "", "Replay from saved responses instead of calling API");
  sf.AddInt("max-batches", 0, 0, "Maximum number of batches to fetch (0 = unlimited)");
  sf.AddString("start-prefix", 0, "",
               "Start from specific PeOrgNr prefix (e.g., '162' to skip earlier prefixes)");
  sf.AddBool("resume", 0, false, "Resume from last sync progress (skip completed prefixes)");

  auto& foretag = sync.AddCommand("foretag", "Sync company data from SCB API");
  foretag.long_desc = kForetagLong;
  // Extra words on the command line are accepted, and the handler ignores them.
  foretag.args = common::cmdline::ArbitraryArgs();
  foretag.run = RunScbapiSyncForetag;

  auto& arb = sync.AddCommand("arbetsstalle", "Sync workplace data from SCB API");
  arb.long_desc = kArbetsstalleLong;
  arb.args = common::cmdline::ArbitraryArgs();
  arb.run = RunScbapiSyncArbetsstalle;

  auto& all = sync.AddCommand("all", "Sync all data from SCB API");
  all.long_desc = "Download all company and workplace records from the SCB API and sync to database.";
  all.args = common::cmdline::ArbitraryArgs();
  all.run = RunScbapiSyncAll;

  auto& byzip = sync.AddCommand("byzip", "Sync companies by zip code range");
  byzip.long_desc = kByZipLong;
  byzip.args = common::cmdline::ArbitraryArgs();
  // Declared on this command alone, as no other sync reads a range.
  byzip.Flags().AddString("from-zip", 0, "", "Starting zip code (5 digits, e.g., 10000)");
  byzip.Flags().AddString("to-zip", 0, "", "Ending zip code (5 digits, e.g., 19999)");
  // Requiring the flag does not vet its value; an empty or malformed code is turned down by the
  // pattern in RunScbapiSyncByZip.
  byzip.MarkFlagRequired("from-zip");
  byzip.MarkFlagRequired("to-zip");
  byzip.run = RunScbapiSyncByZip;

  // Attached to the group and not to `sync`, so it has none of the sync flags and must not call
  // ReadSyncFlags.
  auto& status = group.AddCommand("status", "Show SCB API sync status");
  status.long_desc = "Display current sync status, record counts, and last sync times.";
  status.args = common::cmdline::ArbitraryArgs();
  status.run = RunScbapiStatus;
}

}  // namespace dv::cli
