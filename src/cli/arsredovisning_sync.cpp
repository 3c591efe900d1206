// `arsredovisning sync`: records the bulk archives that lie in the storage tree but have no
// download record (files copied by hand, records lost), as far as the bucket listing knows
// them. It never downloads, extracts or deletes anything.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "cli/arsredovisning.h"
#include "cli/connect.h"
#include "cli/root.h"
#include "common/fsutil/path.h"
#include "common/fsutil/tree.h"
#include "common/text.h"
#include "common/ziputil/archive.h"
#include "database/client.h"
#include "entity/bvarsredovisningdownload_ops.h"

namespace dv::cli {

namespace {

constexpr auto kSyncTimeout = std::chrono::minutes(10);

constexpr const char* kSyncLong =
    "Reconcile the database with zip files that exist on disk.\n"
    "\n"
    "This command scans the storage directory for zip files and creates\n"
    "database records for any that are missing. Useful after manual file\n"
    "operations or to recover from database issues.\n"
    "\n"
    "Examples:\n"
    "  dorvelanth arsredovisning sync              # Sync all years\n"
    "  dorvelanth arsredovisning sync --year 2024  # Sync specific year\n"
    "  dorvelanth arsredovisning sync --dry-run    # Preview what would be synced";

struct FoundZip {
  std::string path;
  std::string rel;  // below the storage root, elements joined by "/"
};

// Collects, below `root` and in name order within each directory, the regular files whose name
// ends in ".zip" in any letter case. Links are neither followed nor collected; what cannot be
// read is passed over.
void CollectZipFiles(const std::string& root, std::vector<FoundZip>& out) {
  (void)common::fsutil::Walk(root, [&out](const common::fsutil::TreeEntry& e) -> Status {
    if (e.IsRegular() && common::ToLowerAscii(common::fsutil::Base(e.rel)).ends_with(".zip")) {
      out.push_back({e.path, e.rel});
    }
    return {};
  });
}

// The number of entries of the archive, 0 when it does not open as one.
std::int64_t EntryCount(const std::string& path) {
  auto archive = common::ziputil::Archive::Open(path);
  return archive.ok() ? static_cast<std::int64_t>(archive->Entries().size()) : 0;
}

Status RunArSync(Command& cmd, const std::string& only_year) {
  const Context ctx = Context().WithTimeout(kSyncTimeout);
  const std::string root = ArStorageRoot(cmd);
  DV_ASSIGN(auto client, OpenDatabase());
  database::CloseOnExit closer(*client);

  std::cout << "Fetching available files from API...\n" << std::flush;
  const arsredovisning::Downloader d =
      arsredovisning::NewDownloader(ArDownloaderOptions({arsredovisning::WithVerbose(false)}));
  DV_ASSIGN_WRAP(const auto listing, d.ListAvailableZips(ctx), "listing available zips");
  std::map<std::string, const ZipInfo*> index;
  for (const ZipInfo& z : listing) index.emplace(z.year + "/" + z.filename, &z);

  std::cout << fmt::format("Scanning {} for zip files...\n", root) << std::flush;
  std::vector<FoundZip> files;
  CollectZipFiles(root, files);
  std::cout << fmt::format("Found {} zip files on disk\n", files.size()) << std::flush;

  DV_ASSIGN_WRAP(const auto records, client->bv_arsredovisning_download.Query().All(ctx),
                 "querying database");
  std::set<std::string> recorded;
  for (const auto& r : records) recorded.insert(r.zip_url);
  std::cout << fmt::format("Found {} records in database\n", recorded.size()) << std::flush;

  const bool dry_run = GetGlobals().dry_run;
  int synced = 0, already = 0, orphaned = 0;
  for (const auto& [path, rel] : files) {
    const auto slash = rel.find('/');
    if (slash == std::string::npos) continue;  // directly in the storage root
    const std::string year = rel.substr(0, slash);
    const std::string file = rel.substr(slash + 1, rel.find('/', slash + 1) - slash - 1);
    if (!only_year.empty() && year != only_year) continue;
    const std::string key = year + "/" + file;
    const std::string shown = common::EscapeControls(key);
    const auto it = index.find(key);
    if (it == index.end()) {
      std::cout << fmt::format("  Warning: {} not found in API listing\n", shown);
      ++orphaned;
      continue;
    }
    const ZipInfo& z = *it->second;
    if (recorded.count(z.url) > 0) {
      ++already;
      continue;
    }
    if (dry_run) {
      std::cout << fmt::format("  Would sync: {}\n", shown);
      ++synced;
      continue;
    }
    const std::int64_t entries = EntryCount(path);
    if (Status st = SaveDownloadRecord(ctx, *client, file, z, entries, z.size); !st.ok()) {
      std::cout << fmt::format("  Error syncing {}: {}\n", shown, st.error());
      continue;
    }
    std::cout << fmt::format("  Synced: {} ({} files)\n", shown, entries);
    ++synced;
  }

  std::string out = "\nSync Summary\n============\n";
  out += dry_run ? fmt::format("  Would sync:    {}\n", synced)
                 : fmt::format("  Synced:        {}\n", synced);
  out += fmt::format("  Already in DB: {}\n", already);
  if (orphaned > 0) out += fmt::format("  Not in API:    {} (orphaned files)\n", orphaned);
  std::cout << out << std::flush;
  return {};
}

}  // namespace

void AddArSyncCommand(Command& group) {
  auto& cmd = group.AddCommand("sync", "Sync database with zip files on disk");
  cmd.long_desc = kSyncLong;
  cmd.args = common::cmdline::ArbitraryArgs();
  auto year = std::make_shared<std::string>();
  cmd.Flags().AddString("year", 0, "", "Sync only files from a specific year (e.g., 2024)",
                        year.get());
  cmd.run = [year](Command& self, const std::vector<std::string>&) -> Status {
    return RunArSync(self, *year);
  };
}

}  // namespace dv::cli
