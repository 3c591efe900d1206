// `lantmateriet sync` and `sync-all`: list a collection's municipalities in the catalogue,
// download their GeoPackages into the cache, import them with the collection's importer.
#include <algorithm>
#include <iostream>
#include <set>

#include <fmt/format.h>

#include "cli/lantmateriet.h"
#include "cli/lantmateriet_import.h"
#include "cli/progress/format.h"
#include "cli/root.h"
#include "common/http/client.h"
#include "common/settings/store.h"
#include "lantmateriet/stac/client.h"
#include "lantmateriet/stac/ids.h"

namespace dv::cli {

void AddLantmaterietSyncCommands(Command& group);

namespace {

constexpr int kMaxWorkers = 8;

constexpr const char* kCredentialsRequired =
    "Lantm\xC3\xA4teriet credentials required. Set via:\n"
    "  - Config file: lantmateriet.username and lantmateriet.password\n"
    "  - Environment: DORVELANTH_LANTMATERIET_USERNAME and DORVELANTH_LANTMATERIET_PASSWORD\n"
    "  - Flags: --username and --password";

constexpr const char* kSyncLong =
    "Downloads and imports geodata from a STAC collection into the database.\n"
    "\n"
    "This command:\n"
    "  1. Lists all municipalities in the collection\n"
    "  2. Downloads ZIP files (with progress)\n"
    "  3. Extracts GeoPackage files (ZIP is deleted after extraction)\n"
    "  4. Imports data into the database with change detection\n"
    "\n"
    "Supported collections:\n"
    "  belagenhetsadresser   - Location addresses\n"
    "  byggnader             - Buildings\n"
    "  fastighetsindelning   - Property boundaries\n"
    "\n"
    "Use --download-only to skip database import.\n"
    "Use --kommun to sync specific municipalities only.\n"
    "Use --force to re-download even if cached.";

constexpr const char* kSyncAllLong =
    "Downloads and imports all supported geodata collections into the database.\n"
    "\n"
    "This command syncs all collections in order:\n"
    "  1. belagenhetsadresser (addresses)\n"
    "  2. byggnader (buildings)\n"
    "  3. fastighetsindelning (property boundaries)\n"
    "\n"
    "Each collection is fully downloaded and imported before moving to the next.\n"
    "Use --download-only to skip database import.";

// The flags of the command being run (sync or sync-all).
struct SyncFlags {
  // Empty means every municipality of the collection.
  std::vector<std::string> kommun;
  int workers = 0;
  bool download_only = false;
  bool force = false;
};

// The lookups are dereferenced directly, so `cmd` must have gone through AddSyncFlags, with the
// same names. The user name and password are not read here: they are bound to settings keys and
// SyncCollection takes them from there.
SyncFlags ReadFlags(Command& cmd) {
  SyncFlags f;
  f.kommun = cmd.Flags().Lookup("kommun")->AsStrings();
  f.workers = static_cast<int>(cmd.Flags().Lookup("workers")->AsInt());
  f.download_only = cmd.Flags().Lookup("download-only")->AsBool();
  f.force = cmd.Flags().Lookup("force")->AsBool();
  return f;
}

// Both commands get the same set, because ReadFlags serves both.
void AddSyncFlags(Command& cmd) {
  auto& f = cmd.Flags();
  f.AddStrings("kommun", 0, {}, "Specific municipality codes to sync (comma-separated)");
  f.AddInt("workers", 0, 0,
            "Number of parallel download workers (0 = sequential, 1-8 = parallel)");
  f.AddBool("download-only", 0, false, "Only download files, skip database import");
  f.AddBool("force", 0, false, "Force re-download even if cached");
  f.AddString("username", 0, "", "Lantm\xC3\xA4teriet API username");
  f.AddString("password", 0, "", "Lantm\xC3\xA4teriet API password");
  // Binding the flags to these keys lets flag, environment and config file arrive through one
  // settings lookup.
  MustBindPFlag("lantmateriet.username", cmd, "username");
  MustBindPFlag("lantmateriet.password", cmd, "password");
}

// A run that lost files ends as an error after its summary, so that a scheduler sees it.
Status FailedFiles(std::size_t failed_downloads, std::size_t downloads, int failed_imports,
                   std::size_t imports) {
  // With 2 of 10 downloads lost and 1 of the 8 remaining files not imported, the error reads "2 of
  // 10 downloads and 1 of 8 imports failed". Callers that never reach the import pass 0 and 0,
  // which leaves the second part out.
  const std::string lost_downloads = fmt::format("{} of {} downloads", failed_downloads, downloads);
  const std::string lost_imports = fmt::format("{} of {} imports", failed_imports, imports);
  if (failed_downloads > 0 && failed_imports > 0) {
    return Errorf("{} and {} failed", lost_downloads, lost_imports);
  }
  if (failed_downloads > 0) return Errorf("{} failed", lost_downloads);
  if (failed_imports > 0) return Errorf("{} failed", lost_imports);
  return {};
}

// The sync of one collection under the caller's interruptible context.
Status SyncCollection(const Context& ctx, const std::string& collection, const SyncFlags& flags) {
  auto& cfg = common::settings::Global();
  const std::string username = cfg.GetString("lantmateriet.username");
  const std::string password = cfg.GetString("lantmateriet.password");
  // Checked before the catalogue is contacted, so a missing login ends the command at once and not
  // after the listing.
  if (username.empty() || password.empty()) return MakeError(kCredentialsRequired);
  // The id becomes a URL path segment and a cache directory.
  DV_TRY(stac::ValidateID("collection", collection));
  // Only the upper end is limited: 12 becomes 8, while 0 or a negative number stays as it is and
  // selects the sequential run below.
  const int workers = std::min(flags.workers, kMaxWorkers);

  const std::string stac_url = cfg.GetString("lantmateriet.stac_url");
  std::cout << fmt::format("Fetching {} municipalities...\n", collection) << std::flush;
  stac::Client client = stac::NewClient({stac::WithBaseURL(stac_url), stac::WithVerbose(false)});
  stac::Paginator pager = client.NewPaginator(collection, 100);
  std::vector<stac::Item> items;
  DV_TRY_WRAP(pager.All(ctx, items), "fetching items");

  if (flags.kommun.empty()) {
    std::cout << fmt::format("Found {} municipalities\n", items.size());
  } else {
    // Codes are compared as text, so "180" does not match "0180". A code that matches nothing only
    // shows in the filtered count.
    const std::set<std::string> wanted(flags.kommun.begin(), flags.kommun.end());
    const std::size_t all = items.size();
    std::erase_if(items, [&](const stac::Item& it) { return wanted.count(it.KommunKod()) == 0; });
    std::cout << fmt::format("Filtered to {}/{} municipalities\n", items.size(), all);
  }
  // Nothing to do counts as success, also when the filter removed every item.
  if (items.empty()) {
    std::cout << "No items to sync\n" << std::flush;
    return {};
  }
  // Two entries for one municipality would have two workers write the same cache file.
  if (const int dropped = DropDuplicateItems(items); dropped > 0) {
    std::cout << fmt::format(
        "Warning: the catalogue lists {} municipalities more than once; each is fetched once\n",
        dropped);
  }
  // Summed after filtering and dropping duplicates, so each file to be fetched counts once. Files
  // already in the cache are included, as the cache is looked at later.
  std::int64_t total_size = 0;
  for (const auto& it : items) total_size += it.FileSize();
  std::cout << fmt::format("Total download size: {}\n\n", progress::FormatBytes(total_size))
            << std::flush;

  LmDownloadSettings settings;
  settings.username = username;
  settings.password = password;
  settings.force = flags.force;
  settings.output_dir = cfg.GetString("lantmateriet.download_dir");
  settings.max_retries = static_cast<int>(cfg.GetInt("lantmateriet.max_retries"));
  // The check belongs to this collection: a cached file that lacks its layers is not reused.
  settings.cache_check = LmCacheCheck(collection);
  // The credential domain is taken from the same URL the catalogue client uses, so a changed
  // `lantmateriet.stac_url` moves both together.
  if (auto parts = common::http::SplitURL(stac_url); parts.ok()) {
    settings.auth_host = lantmateriet::download::CredentialDomain(parts->host);
  }

  std::vector<std::string> paths;
  if (workers <= 0) {
    // Fails only on a cancelled context, as failed items merely leave no path. The parallel run
    // has no status to return, which is why the context is checked again after both.
    DV_TRY(RunLmSequentialDownload(ctx, collection, items, settings, paths));
  } else {
    paths = RunLmParallelDownload(ctx, collection, items, workers, settings);
  }
  // An interrupted run ends as an error, never with a success message.
  DV_TRY(ctx.Err());
  // Every item yields its GeoPackage's path or counts as failed.
  const std::size_t failed_downloads = items.size() - paths.size();

  // Skipping the import does not hide lost files: the result still depends on the downloads.
  if (flags.download_only) {
    std::cout << "\nDownload complete (--download-only, skipping import)\n" << std::flush;
    return FailedFiles(failed_downloads, items.size(), 0, 0);
  }
  // Looked up after the download, so a collection without an importer can still be fetched into
  // the cache. It then ends like a download-only run.
  const auto* importable = FindLmCollection(collection);
  if (importable == nullptr) {
    std::cout << fmt::format("\nNote: Collection '{}' does not support database import yet\n",
                             collection)
              << std::flush;
    return FailedFiles(failed_downloads, items.size(), 0, 0);
  }
  // `items` is not empty here, so no paths means no download delivered a file. With 5 items
  // FailedFiles turns that into "5 of 5 downloads failed".
  if (paths.empty()) {
    std::cout << "\nNo files to import (all downloads may have failed)\n" << std::flush;
    return FailedFiles(failed_downloads, items.size(), 0, 0);
  }
  // An error here, such as a database that does not open, is returned in place of the download
  // count. Single files that failed come back as a number and are reported together with the lost
  // downloads.
  DV_ASSIGN(const int failed_imports, RunLmImport(ctx, *importable, paths));
  return FailedFiles(failed_downloads, items.size(), failed_imports, paths.size());
}

// `args[0]` exists because the command is registered with ExactArgs(1). `signals` has to stay in
// scope until SyncCollection returns, as the context in use is its member.
Status RunLantmaterietSync(Command& cmd, const std::vector<std::string>& args) {
  SignalScope signals = Context().WithSignals();
  return SyncCollection(signals.ctx, args[0], ReadFlags(cmd));
}

Status RunLantmaterietSyncAll(Command& cmd, const std::vector<std::string>&) {
  const SyncFlags flags = ReadFlags(cmd);
  // One signal scope for the whole run: an interrupt ends every collection still to come, not
  // only the one in progress.
  SignalScope signals = Context().WithSignals();
  const Context& ctx = signals.ctx;
  std::cout << "Syncing all Lantm\xC3\xA4teriet collections...\n\n" << std::flush;
  // Which collections run, and in what order, comes from the importers' list, not from the help
  // text above.
  const auto& list = lantmateriet::importers::Collections();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string id(list[i].id);
    // Catches an interrupt that arrived between two collections and names the one not started.
    DV_TRY_WRAP(ctx.Err(), fmt::format("interrupted before syncing {}", id));
    std::cout << fmt::format("=== [{}/{}] Syncing {} ===\n", i + 1, list.size(), id) << std::flush;
    if (Status st = SyncCollection(ctx, id, flags); !st.ok()) {
      // Tells an interrupt from an ordinary failure. The interrupt ends the run with the
      // collection's name added to the error; a failure is printed and the next collection gets
      // its turn.
      if (ctx.Done()) return std::move(st).error().Wrap(fmt::format("syncing {}", id));
      std::cout << fmt::format("Error syncing {}: {}\n", id, st.error());
    }
    std::cout << "\n" << std::flush;
  }
  std::cout << "All collections synced!\n" << std::flush;
  return {};
}

}  // namespace

void AddLantmaterietSyncCommands(Command& group) {
  auto& sync = group.AddCommand("sync [collection]",
                                 "Download and import geodata from Lantm\xC3\xA4teriet");
  sync.long_desc = kSyncLong;
  sync.args = common::cmdline::ExactArgs(1);
  sync.run = RunLantmaterietSync;
  AddSyncFlags(sync);

  auto& all =
      group.AddCommand("sync-all", "Download and import all Lantm\xC3\xA4teriet collections");
  all.long_desc = kSyncAllLong;
  // Extra arguments are accepted and have no effect, since the handler leaves that parameter
  // unnamed.
  all.args = common::cmdline::ArbitraryArgs();
  all.run = RunLantmaterietSyncAll;
  AddSyncFlags(all);
}

}  // namespace dv::cli
