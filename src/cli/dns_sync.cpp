// `dns sync <zone>...`: each zone in turn, "se" and "nu" by zone transfer (skipped while the
// SOA serial is the stored one), every other zone from the zone-data service, then the DNS
// importer. A zone that fails prints its error and the next one is tried.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/connect.h"
#include "cli/dns_settings.h"
#include "cli/progress/bar.h"
#include "cli/progress/format.h"
#include "cli/root.h"
#include "common/duration.h"
#include "common/fsutil/path.h"
#include "common/fsutil/sys_error.h"
#include "common/process.h"
#include "common/settings/store.h"
#include "common/text.h"
#include "database/client.h"
#include "dns/axfr/client.h"
#include "dns/czds/client.h"
#include "importer/dns/importer.h"

namespace dv::cli {

void AddDnsSyncCommand(Command& group);

namespace {

using Clock = std::chrono::steady_clock;
namespace dnsimp = importer::dns;

constexpr const char* kSyncLong =
    "Downloads and imports DNS zone data from AXFR (IIS) or CZDS (ICANN).\n"
    "\n"
    "For IIS zones (.se, .nu):\n"
    "  - Uses DNS AXFR protocol to transfer the full zone\n"
    "  - Checks SOA serial first and skips if unchanged\n"
    "  - No authentication required\n"
    "\n"
    "For CZDS zones (.com, .org, etc.):\n"
    "  - Requires ICANN CZDS credentials\n"
    "  - Downloads compressed zone files via HTTPS\n"
    "  - Limited to one download per zone per 24 hours\n"
    "\n"
    "Examples:\n"
    "  dorvelanth dns sync se                    # Sync .se zone\n"
    "  dorvelanth dns sync nu --fast             # Sync .nu with fast mode\n"
    "  dorvelanth dns sync se nu --fast          # Sync both IIS zones";

constexpr const char* kCredentialsRequired =
    "CZDS credentials required. Set in config file (czds.username, czds.password) or use "
    "--czds-user and --czds-pass flags";

// The choices that hold for the whole run. The server, the skip and the kept file matter only to
// zone transfers, and czds_config only to the zone-data service.
struct SyncSettings {
  std::string server;
  bool skip_if_unchanged = true;
  bool verbose = false;
  bool keep_zone_file = false;
  std::string czds_config;
};

// What every zone of the run shares.
struct SyncRun {
  // Held by reference: RunDnsSync owns the context and the client behind the pool, and keeps both
  // until the last zone is done.
  const Context& ctx;
  database::Pool& pool;
  dnsimp::ImportOptions import_options;
  SyncSettings settings;
};

// Fractions are kept, so 250 ms gives 0.25 and not 0, which the rates below depend on.
double Seconds(common::Duration d) { return std::chrono::duration<double>(d).count(); }

// `elapsed` runs from the start of the zone, so the rate covers the download and the import
// together: 1,500,000 records in 300 s are shown as 5000 rec/sec.
void PrintSummary(const std::string& zone, std::string_view source_tag,
                  const importer::Stats& stats, common::Duration elapsed, bool verbose) {
  std::string out;
  if (verbose) {
    std::string rule;
    // The line-drawing character takes three bytes in UTF-8, so the rule is built by appending;
    // the string constructor that repeats a char could not make it.
    for (int i = 0; i < 50; ++i) rule += "\xE2\x94\x80";
    out += "\n" + rule + "\n";
    out += fmt::format("Zone {}{} sync complete\n", zone, source_tag);
    out += fmt::format("  Records:   {} total\n", stats.total_records);
    out += fmt::format("  Inserted:  {}\n", stats.inserted);
    out += fmt::format("  Updated:   {}\n", stats.updated);
    out += fmt::format("  Unchanged: {}\n", stats.unchanged);
    out += fmt::format("  Deleted:   {}\n", stats.deleted);
    out += fmt::format("  Duration:  {}\n", common::FormatDurationMs(elapsed));
    // Avoids dividing by an elapsed time of zero; the rate line is then left out.
    if (Seconds(elapsed) > 0) {
      out += fmt::format("  Rate:      {:.0f} rec/sec\n",
                         static_cast<double>(stats.total_records) / Seconds(elapsed));
    }
  } else {
    out += fmt::format("Synced {}{}: {} inserted, {} updated, {} unchanged, {} deleted in {}\n",
                       zone, source_tag, stats.inserted, stats.updated, stats.unchanged,
                       stats.deleted, common::FormatDurationMs(elapsed));
  }
  std::cout << out << std::flush;
}

// An empty file "dorvelanth-axfr-<zone>-<number>.zone" in the temporary directory.
Result<std::string> CreateZoneTempFile(const std::string& zone) {
  // An empty TMPDIR counts as unset, and both mean /tmp.
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::random_device rd;
  // A name that is already taken (EEXIST) leads to another try with a new random number, up to 100
  // times. Another error, such as a missing directory, would only repeat itself and is returned at
  // once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path =
        common::fsutil::Join(dir, fmt::format("dorvelanth-axfr-{}-{}.zone", zone, rd()));
    // O_EXCL makes the call fail if the name exists, even as a symbolic link, so a file that was
    // already there is not written over. Mode 0600 leaves the file to its owner, and O_CLOEXEC
    // keeps the descriptor out of programs started later.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      // Only the name is reserved here; TransferToFile is later given the path, not a descriptor.
      return path;
    }
    if (errno != EEXIST) return common::fsutil::PathError("open", path, errno);
  }
  return Errorf("open {}: too many files of that name", dir);
}

// Removes a file on the way out unless told to keep it.
class RemoveOnExit {
 public:
  RemoveOnExit(std::string path, bool keep) : path_(std::move(path)), keep_(keep) {}
  ~RemoveOnExit() {
    // The result is ignored because a destructor has no way to report it and the file may be gone
    // already.
    if (!keep_) ::unlink(path_.c_str());
  }
  // Not copyable, since the first copy to be destroyed would remove the file while the other still
  // stood for it.
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::string path_;
  bool keep_;
};

// Brings one zone in by zone transfer: ask for the SOA, compare its serial with the stored one,
// stream the zone to a temporary file, import that file and print the summary. The SOA query comes
// first because it is cheap and can make the rest unnecessary.
Status SyncIISZone(SyncRun& run, const std::string& zone) {
  const auto start = Clock::now();
  const SyncSettings& s = run.settings;
  const bool verbose = s.verbose;
  if (verbose) std::cout << fmt::format("Syncing zone {} from {}...\n", zone, s.server) << std::flush;

  const dns::axfr::Client client = dns::axfr::NewClient(s.server, ConfiguredTransferOptions());
  DV_ASSIGN_WRAP(const dns::axfr::SOA soa, client.CheckSOA(run.ctx, zone), "checking SOA");
  if (verbose) {
    std::cout << fmt::format("Zone {}: SOA serial {} (mname: {})\n", zone, soa.serial, soa.mname)
              << std::flush;
  }

  if (s.skip_if_unchanged) {
    // Any failure here only means the zone is not skipped.
    auto rows = run.pool.Query(run.ctx, "SELECT soa_serial FROM dns.zones WHERE zone_name = $1",
                               {zone});
    // A zone without a row, a NULL serial and a failed query all fall through to the transfer, so
    // a first sync needs no special case.
    if (rows.ok() && rows->size() == 1) {
      auto stored = (*rows)[0].Get<std::optional<std::int64_t>>(0);
      // Compared as 64-bit values, because an SOA serial is an unsigned 32-bit number and may not
      // fit a signed int. Only equality skips the zone: a serial lower than the stored one is
      // transferred too.
      if (stored.ok() && stored->has_value() &&
          **stored == static_cast<std::int64_t>(soa.serial)) {
        if (verbose) {
          std::cout << fmt::format("Zone {}: SOA serial unchanged ({}), skipping sync\n", zone,
                                   soa.serial)
                    << std::flush;
        }
        // A skipped zone is a success and does not add to the failure count; without --verbose it
        // leaves no line at all.
        return {};
      }
    }
  }

  DV_ASSIGN_WRAP(const std::string path, CreateZoneTempFile(zone), "creating temp file");
  // Declared as soon as the file exists, so that a failed transfer or import removes it as well as
  // a successful run.
  RemoveOnExit remove(path, s.keep_zone_file);
  if (verbose) {
    std::cout << fmt::format("Starting AXFR for {} (streaming to {})...\n", zone, path)
              << std::flush;
  }

  const auto transfer_start = Clock::now();
  auto last_line = transfer_start;
  // Captures the local variables by reference, so it may be used only while this function runs. At
  // most one line is written per 100 ms, and the first only after that time has passed, since
  // last_line starts at the beginning of the transfer.
  const dns::axfr::TransferProgress progress = [&](std::int64_t n) {
    if (!verbose) return;
    const auto now = Clock::now();
    if (now - last_line <= std::chrono::milliseconds(100)) return;
    const double secs = Seconds(now - transfer_start);
    // The carriage return goes back to the start of the line and the escape sequence erases it to
    // the end, so a shorter text leaves no remains of a longer one.
    std::cout << fmt::format("\r\x1b[K  AXFR: {} records received ({:.0f} rec/sec)", n,
                             secs > 0 ? static_cast<double>(n) / secs : 0.0)
              << std::flush;
    last_line = now;
  };
  auto transferred = client.TransferToFile(zone, path, progress);
  if (verbose) {
    // Replaces the progress line and ends it with a line break before the result is tested, so an
    // error message starts on its own line. A failed transfer shows 0 records here.
    std::cout << fmt::format("\r\x1b[K  AXFR: {} records written to temp file\n",
                             transferred.ok() ? transferred->records : 0)
              << std::flush;
  }
  if (!transferred.ok()) return transferred.error().Wrap("zone transfer");

  if (verbose) {
    std::cout << fmt::format("Importing {} records (DB-side incremental)...\n",
                             transferred->records)
              << std::flush;
  }
  // The serial comes from the transfer itself and not from the SOA query above, since the zone can
  // change between the two.
  const dnsimp::ZoneFile file{path, dnsimp::ZoneSource::kTransfer, transferred->serial};
  DV_ASSIGN_WRAP(const importer::Stats stats,
                 dnsimp::ImportZone(run.ctx, run.pool, zone, file, run.import_options),
                 "importing records");
  PrintSummary(zone, "", stats, Clock::now() - start, verbose);
  if (s.keep_zone_file) std::cout << fmt::format("Zone file kept at: {}\n", path) << std::flush;
  return {};
}

// Credentials from a file given with --czds-config: any format the configuration file may
// have, with czds.username and czds.password (or username and password at the top).
Result<CzdsCredentials> CredentialsFromFile(const std::string& path) {
  // A store of its own, so the values in this file do not mix with the program's global settings.
  common::settings::Store store;
  DV_TRY_WRAP(store.ReadFile(path), fmt::format("reading CZDS config {}", path));
  CzdsCredentials c{store.GetString("czds.username"), store.GetString("czds.password")};
  // The names under czds win; the top-level ones fill only what is still empty, each half by
  // itself.
  if (c.username.empty()) c.username = store.GetString("username");
  if (c.password.empty()) c.password = store.GetString("password");
  return c;
}

// Brings one zone in from the zone-data service: gather credentials, authenticate, find the zone
// among the approved ones, download, decompress, import, then delete the decompressed file. The
// compressed file is left in place, and a later run may be answered from it instead of a new
// download.
Status SyncCZDSZone(SyncRun& run, const std::string& zone) {
  const auto start = Clock::now();
  const bool verbose = run.settings.verbose;
  CzdsCredentials creds = ConfiguredCzdsCredentials();
  // The file is read only when a half is missing, and it fills only that half; flags and settings
  // take precedence. With complete credentials a wrong path in czds_config therefore goes
  // unnoticed.
  if (!run.settings.czds_config.empty() && (creds.username.empty() || creds.password.empty())) {
    DV_ASSIGN(const CzdsCredentials from_file, CredentialsFromFile(run.settings.czds_config));
    if (creds.username.empty()) creds.username = from_file.username;
    if (creds.password.empty()) creds.password = from_file.password;
  }
  if (creds.username.empty() || creds.password.empty()) return MakeError(kCredentialsRequired);
  if (verbose) std::cout << fmt::format("Syncing zone {} from ICANN CZDS...\n", zone) << std::flush;

  dns::czds::Client client =
      dns::czds::NewClient(creds.username, creds.password, ConfiguredCzdsOptions());
  if (verbose) std::cout << "Authenticating with ICANN...\n" << std::flush;
  DV_TRY_WRAP(client.Authenticate(run.ctx), "CZDS authentication failed");
  if (verbose) std::cout << "Listing available zones...\n" << std::flush;
  DV_ASSIGN_WRAP(const auto links, client.ListZones(run.ctx), "listing CZDS zones");
  // Points into `links`, which has to stay alive and unchanged until the download is over.
  const dns::czds::ZoneLink* link = nullptr;
  std::vector<std::string> names;
  for (const auto& l : links) {
    // The names are collected for the error below, which tells the user which zones the account
    // can reach.
    names.push_back(l.zone_name);
    if (link == nullptr && l.zone_name == zone) link = &l;
  }
  if (link == nullptr) {
    return Errorf(ErrorKind::kNotFound, "zone '{}' not available. You have access to: {}", zone,
                  fmt::join(names, ", "));
  }

  const auto rfc3339 = [](const std::optional<dns::czds::TimePoint>& t) {
    // A missing time is printed as the first instant of year 1, so the line keeps its form.
    return t ? common::FormatRfc3339Utc(*t) : std::string("0001-01-01T00:00:00Z");
  };
  if (verbose) {
    std::cout << "Checking zone status...\n" << std::flush;
    // Asked for only to inform the user in verbose mode; a failure is a warning and the download
    // goes ahead.
    auto status = client.GetZoneStatus(run.ctx, link->url);
    if (!status.ok()) {
      std::cout << fmt::format("Warning: could not get zone status: {}\n", status.error().Message());
    } else {
      std::cout << fmt::format("Zone {}: {} bytes (compressed), last modified: {}\n",
                               status->zone_name, status->size, rfc3339(status->last_modified));
    }
    std::cout << std::flush;
  }

  const std::string dir = common::settings::Global().GetString("czds.download_dir");
  if (verbose) std::cout << fmt::format("Downloading zone file to {}...\n", dir) << std::flush;
  const auto download_start = Clock::now();
  const dns::czds::ProgressFunc progress = [&](std::int64_t got, std::int64_t total) {
    // Without a known total there is no percentage to compute, and the test also keeps the
    // division below from dividing by zero.
    if (!verbose || total <= 0) return;
    const double secs = Seconds(Clock::now() - download_start);
    const auto rate = secs > 0 ? static_cast<std::int64_t>(static_cast<double>(got) / secs) : 0;
    // Multiplying first matters in whole numbers: 50 of 200 bytes gives 5000 / 200 = 25, while 50
    // / 200 would already be 0.
    const int pct = static_cast<int>(got * 100 / total);
    std::cout << "\r\x1b[2K"
              << fmt::format("  Download: {} {:3d}% ({}, {}/s)",
                             progress::SmallBar().RenderPercent(pct), pct,
                             progress::FormatBytesShort(got), progress::FormatBytesShort(rate))
              << std::flush;
  };
  DV_ASSIGN_WRAP(const dns::czds::DownloadResult dl,
                 client.DownloadZoneWithOptions(run.ctx, link->url, dir, progress, false),
                 "downloading zone");
  if (verbose) {
    if (dl.downloaded) {
      std::cout << fmt::format("\r\x1b[2K  Download: complete ({} compressed)\n",
                               progress::FormatBytesShort(dl.compressed_size));
    } else {
      std::cout << fmt::format("\r\x1b[2K  Download: using cached file ({}, last modified: {})\n",
                               progress::FormatBytesShort(dl.compressed_size),
                               rfc3339(dl.last_modified));
    }
    std::cout << std::flush;
  }

  std::string plain = dl.file_path;
  // Works out the expected name of the decompressed file: "org.zone.gz" becomes "org.zone". A name
  // without that ending is kept whole.
  if (plain.ends_with(".gz")) plain.resize(plain.size() - 3);
  // A new download has to be unpacked even if an older decompressed file exists, as that one holds
  // the previous data. With a cached download the old file is used again; it can still be there
  // because it is deleted only after a successful import.
  if (dl.downloaded || ::access(plain.c_str(), F_OK) != 0) {
    if (verbose) {
      // The lookup only chooses the wording of this line; DecompressZone is called the same way in
      // both cases.
      std::cout << (common::LookPath("pigz").ok()
                        ? "Decompressing zone file (using pigz)...\n"
                        : "Decompressing zone file (install pigz for faster decompression)...\n")
                << std::flush;
    }
    const auto t0 = Clock::now();
    // From here on the path is the one DecompressZone reports, replacing the name worked out
    // above.
    DV_ASSIGN_WRAP(plain, dns::czds::DecompressZone(dl.file_path), "decompressing zone");
    if (verbose) {
      std::cout << fmt::format("Decompressed to {} in {}\n", plain,
                               common::FormatDurationMs(Clock::now() - t0))
                << std::flush;
    }
  } else if (verbose) {
    std::cout << fmt::format("Using cached decompressed file: {}\n", plain) << std::flush;
  }

  if (verbose) std::cout << "Importing zone records via staging table...\n" << std::flush;
  // This path does not query the SOA record, so it has no serial to hand over and passes 0.
  const dnsimp::ZoneFile file{plain, dnsimp::ZoneSource::kService, 0};
  DV_ASSIGN_WRAP(const importer::Stats stats,
                 dnsimp::ImportZone(run.ctx, run.pool, zone, file, run.import_options),
                 "importing zone");
  // Reached only after a successful import. A file that is already gone is fine, and another
  // failure is only a warning because the data is in the database by then.
  if (::unlink(plain.c_str()) != 0 && errno != ENOENT) {
    std::cout << fmt::format("Warning: failed to remove decompressed zone file {}: {}\n", plain,
                             common::fsutil::PathError("remove", plain, errno).Message())
              << std::flush;
  }
  PrintSummary(zone, " (CZDS)", stats, Clock::now() - start, verbose);
  return {};
}

Status SyncZone(SyncRun& run, const std::string& zone) {
  // The match is exact and case-sensitive: only "se" and "nu" as typed take the transfer path, and
  // "SE" goes to the zone-data service.
  if (zone == "se" || zone == "nu") return SyncIISZone(run, zone);
  return SyncCZDSZone(run, zone);
}

// Prints the interrupt line when a signal (not the end of the command) ends the context.
class SignalWatcher {
 public:
  // The thread holds its own copies of both contexts. It sleeps until the run's context ends, by a
  // signal or by the cancel at the end of the command, and then looks at the signal context to
  // tell the two apart.
  SignalWatcher(const Context& signalled, const Context& run)
      : thread_([signalled, run] {
          run.Wait();
          if (signalled.Done()) std::cout << "\nInterrupted, cleaning up...\n" << std::flush;
        }) {}
  // Waits for the thread, which ends only once the run's context has ended. Whoever owns a watcher
  // must have that context cancelled first, or the destructor blocks.
  ~SignalWatcher() { thread_.join(); }
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  std::thread thread_;
};

// Syncs the zones one after another over a single database client and a single context that a
// signal can end. The settings are read once, before the first zone.
Status RunDnsSync(Command& cmd, const std::vector<std::string>& args) {
  auto signals = std::make_unique<SignalScope>(Context().WithSignals());
  // A child of the signal context: it ends with a signal, or through `cancel` when the command is
  // over.
  auto [ctx, cancel] = signals->ctx.WithCancel();
  // Has to be declared before `finish`, so that it is destroyed after it. The cancel in `finish`
  // lets the thread end on each return, even when the database cannot be opened; in the other
  // order the join would wait without end.
  SignalWatcher watcher(signals->ctx, ctx);
  // Clean-up order on return: the database client, the signal registration, the context
  // (which ends the watcher unless a signal did).
  struct Finish {
    std::unique_ptr<SignalScope>& signals;
    CancelFunc& cancel;
    ~Finish() {
      signals->Stop();
      cancel();
    }
  } finish{signals, cancel};

  auto& flags = cmd.Flags();
  SyncSettings settings;
  // The --server flag is not looked up here because it is bound to `dns.iis.server`, the key this
  // function reads.
  settings.server = DefaultTransferServer();
  settings.skip_if_unchanged = flags.Lookup("skip-if-unchanged")->AsBool();
  const int batch_size = static_cast<int>(flags.Lookup("batch-size")->AsInt());
  const bool in_memory = flags.Lookup("in-memory")->AsBool();
  settings.keep_zone_file = flags.Lookup("keep-zone-file")->AsBool();
  settings.czds_config = flags.Lookup("czds-config")->AsString();
  const Globals& g = GetGlobals();
  settings.verbose = g.verbose;

  DV_ASSIGN(auto opened, OpenDatabase());
  database::Client& client = *opened;
  // Declared last of the objects that clean up, so the client is closed before the context is
  // cancelled.
  database::CloseOnExit closer(client);

  SyncRun run{ctx, client.DB(),
              dnsimp::ImportOptions{.batch_size = batch_size,
                                    .fast_mode = g.fast,
                                    .in_memory = in_memory,
                                    .verbose = g.verbose,
                                    .dry_run = g.dry_run},
              settings};
  std::size_t failed = 0;
  for (const std::string& zone : args) {
    // An error is printed where it occurs and only counted, so the final error can be short: one
    // failure among three zones gives "1 of 3 zones failed".
    if (auto st = SyncZone(run, zone); !st.ok()) {
      ++failed;
      std::cerr << fmt::format("Error syncing {}: {}\n", zone, st.error().Message()) << std::flush;
    }
  }
  // Every zone had its turn; a scheduler still has to learn that one of them failed.
  if (failed > 0) return Errorf("{} of {} zones failed", failed, args.size());
  return {};
}

}  // namespace

void AddDnsSyncCommand(Command& group) {
  auto& sync = group.AddCommand("sync <zone>", "Sync a DNS zone");
  sync.long_desc = kSyncLong;
  // At least one zone is needed, so the loop in RunDnsSync has something to do.
  sync.args = common::cmdline::MinimumNArgs(1);
  sync.run = RunDnsSync;
  auto& f = sync.Flags();
  f.AddString("server", 0, kDefaultTransferServer, "DNS server for AXFR (IIS zones)");
  f.AddBool("skip-if-unchanged", 0, true, "Skip sync if SOA serial hasn't changed");
  f.AddInt("batch-size", 0, 10000, "Batch size for database operations");
  f.AddBool("in-memory", 0, false, "Use in-memory comparison (faster, ~13GB RAM for .com)");
  f.AddBool("keep-zone-file", 0, false,
            "Keep the AXFR zone file on disk after import (for diagnostics)");
  f.AddString("czds-user", 0, "", "ICANN CZDS username");
  f.AddString("czds-pass", 0, "", "ICANN CZDS password");
  f.AddString("czds-config", 0, "", "Path to CZDS credentials config file");
  // The flags reach the code only through these keys, which DefaultTransferServer and
  // ConfiguredCzdsCredentials read, so a renamed key must change there too. The credential keys
  // are the ones tried before `czds.username` and `czds.password`, which lets a flag win over
  // those settings.
  MustBindPFlag("dns.iis.server", sync, "server");
  MustBindPFlag("dns.czds.username", sync, "czds-user");
  MustBindPFlag("dns.czds.password", sync, "czds-pass");
}

}  // namespace dv::cli
