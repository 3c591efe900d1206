// The `lantmateriet` command group: `list` and `status` read the STAC catalogue, `cache
// clear` empties the GeoPackage cache; `sync` and `sync-all` join from lantmateriet_sync.cpp.
#include "cli/lantmateriet.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/progress/format.h"
#include "cli/root.h"
#include "common/fsutil/atomic_file.h"
#include "common/fsutil/path.h"
#include "common/fsutil/sys_error.h"
#include "common/http/client.h"
#include "common/settings/store.h"
#include "common/text.h"
#include "lantmateriet/stac/client.h"
#include "lantmateriet/stac/ids.h"

namespace dv::cli {

// Declared in dv::cli and not in the unnamed namespace below: there it would be a different
// function, local to this source, and the call at the end would find no definition.
void AddLantmaterietSyncCommands(Command& group);

namespace {

namespace fsutil = common::fsutil;

// The escapes for the umlaut need no split literal here, because the letter after them, "t", is
// not a hex digit.
constexpr const char* kGroupLong =
    "Commands for downloading and managing Swedish geodata from Lantm\xC3\xA4teriet's STAC API.\n"
    "\n"
    "Available collections:\n"
    "  belagenhetsadresser  - Location addresses (authoritative Swedish addresses)\n"
    "  byggnader            - Buildings (building footprints and metadata)\n"
    "\n"
    "Authentication:\n"
    "  Downloads require credentials from Lantm\xC3\xA4teriet's Geotorget portal.\n"
    "  Set via config file, environment variables, or --username/--password flags.\n"
    "\n"
    "Examples:\n"
    "  dorvelanth lantmateriet list belagenhetsadresser\n"
    "  dorvelanth lantmateriet sync byggnader --kommun 0180,1480";

constexpr const char* kListLong =
    "Lists all available municipality datasets in a STAC collection.\n"
    "\n"
    "Collections:\n"
    "  belagenhetsadresser  - Location addresses\n"
    "  byggnader            - Buildings\n"
    "\n"
    "If no collection is specified, lists all available collections.";

constexpr const char* kCacheClearLong =
    "Removes cached GeoPackage files from the download directory.\n"
    "\n"
    "If a collection is specified, only clears that collection's cache.\n"
    "Otherwise, clears all cached files.\n"
    "\n"
    "Examples:\n"
    "  dorvelanth lantmateriet cache clear\n"
    "  dorvelanth lantmateriet cache clear belagenhetsadresser";

// `n` must not be negative: the cast would turn it into a huge length, and the string constructor
// would throw.
std::string Dashes(int n) { return std::string(static_cast<std::size_t>(n), '-'); }

// Shared by `list` and `status`, so both ask the same configured catalogue. The URL is read from
// the settings at each call.
stac::Client CatalogueClient(bool verbose) {
  return stac::NewClient(
      {stac::WithBaseURL(common::settings::Global().GetString("lantmateriet.stac_url")),
       stac::WithVerbose(verbose)});
}

// kUnknown is kept apart from kMissing so that a path that cannot be examined, for example for
// lack of permission, is not reported as absent.
enum class PathKind { kMissing, kDirectory, kOther, kUnknown };

// stat follows links: a link to a directory counts as kDirectory and a dangling link as kMissing.
// ReadDir and the cache clearing judge the link itself instead.
PathKind KindOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT ? PathKind::kMissing : PathKind::kUnknown;
  return S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kOther;
}

// `is_dir` is true only for a real directory; a link to one leaves it false.
struct DirEntry {
  std::string name;
  bool is_dir = false;
};

// The entries of a directory in the directory's order (links are not followed).
Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  // The deleter closes the stream on every return path; unique_ptr does not call it for a null
  // pointer, so a failed opendir needs no special care.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(path.c_str()), &::closedir);
  if (!d) return fsutil::PathError("open", path, errno);
  std::vector<DirEntry> out;
  while (dirent* e = ::readdir(d.get())) {
    // Copied at once, since the next readdir may overwrite the entry's buffer.
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry that lstat cannot examine, such as one removed in the meantime, is still listed,
    // but as no directory.
    const bool is_dir = ::lstat(fsutil::Join(path, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out.push_back({name, is_dir});
  }
  return out;
}

// CountFiles: entries that are not directories and whose names end with the suffix.
int CountFiles(const std::string& dir, std::string_view suffix) {
  auto entries = ReadDir(dir);
  // A directory that cannot be read counts as holding no files, so that one such directory does
  // not make the whole status report fail.
  if (!entries.ok()) return 0;
  int n = 0;
  for (const auto& e : *entries) {
    // The comparison is case-sensitive. With a.gpkg, b.gpkg, notes.txt and a subdirectory old.gpkg
    // the result is 2.
    if (!e.is_dir && e.name.ends_with(suffix)) ++n;
  }
  return n;
}

// Tells only whether both settings are filled in; the credentials are not tried against the
// service, and their values are not returned. One of the two alone still gives "NOT CONFIGURED".
std::string CredentialsStatus() {
  auto& cfg = common::settings::Global();
  return !cfg.GetString("lantmateriet.username").empty() &&
                 !cfg.GetString("lantmateriet.password").empty()
             ? "configured"
             : "NOT CONFIGURED";
}

Status RunLantmaterietList(Command&, const std::vector<std::string>& args) {
  SignalScope signals = Context().WithSignals();
  const Context& ctx = signals.ctx;
  stac::Client client = CatalogueClient(GetGlobals().verbose);
  // Without an argument the command lists the collections and ends here; with one it lists that
  // collection's items.
  if (args.empty()) {
    DV_ASSIGN_WRAP(auto collections, client.GetCollections(ctx), "fetching collections");
    std::string out = "Available collections:\n";
    for (const auto& c : collections) {
      // Ids and titles come from the server, so control characters are escaped before they reach
      // the terminal. Escaping comes before padding because it can change the length of the text.
      out += fmt::format("  {} {}\n", common::PadRight(common::EscapeControls(c.id), 25),
                         common::EscapeControls(c.title));
    }
    std::cout << out << std::flush;
    return {};
  }
  const std::string& collection = args[0];
  // Checked before the argument is printed or handed to the paginator.
  DV_TRY(stac::ValidateID("collection", collection));
  std::cout << fmt::format("Fetching items from collection: {}\n", collection) << std::flush;
  stac::Paginator pager = client.NewPaginator(collection, 100);
  std::vector<stac::Item> items;
  // All items are gathered before the table is built, since the heading states their number. An
  // error on the way therefore prints no partial table.
  DV_TRY_WRAP(pager.All(ctx, items), "fetching items");

  std::string out = fmt::format("\nFound {} municipalities:\n\n", items.size());
  out += fmt::format("{} {} {:>12} {}\n", common::PadRight("Kod", 6),
                     common::PadRight("Namn", 40), "Size", "Updated");
  out += Dashes(80) + "\n";
  std::int64_t total_size = 0;
  for (const auto& item : items) {
    // Summed in bytes and formatted once at the end, so rounding in the single rows does not add
    // up in the total.
    total_size += item.FileSize();
    // The first ten characters of an RFC 3339 time are its date, YYYY-MM-DD; the cut drops the "T"
    // and the time of day.
    const std::string updated = common::FormatRfc3339(item.UpdatedAt()).substr(0, 10);
    out += fmt::format("{} {} {:>10} {}\n",
                       common::PadRight(common::EscapeControls(item.KommunKod()), 6),
                       common::PadRight(LmDisplayText(item.KommunNamn(), 40), 40),
                       progress::FormatBytes(item.FileSize()), updated);
  }
  out += Dashes(80) + "\n";
  out +=
      fmt::format("Total: {} municipalities, {}\n", items.size(), progress::FormatBytes(total_size));
  std::cout << out << std::flush;
  return {};
}

Status RunLantmaterietStatus(Command&, const std::vector<std::string>&) {
  SignalScope signals = Context().WithSignals();
  const Context& ctx = signals.ctx;
  auto& cfg = common::settings::Global();
  stac::Client client = CatalogueClient(GetGlobals().verbose);
  // The catalogue has to answer first: on an error the command ends without printing even the
  // local settings, because the whole report is collected in `out` and written at the end.
  DV_ASSIGN_WRAP(auto collections, client.GetCollections(ctx), "fetching collections");

  const std::string download_dir = cfg.GetString("lantmateriet.download_dir");
  std::string out = "Lantm\xC3\xA4teriet STAC API Status\n";
  out += std::string(60, '=') + "\n";
  // Only the displayed URL is redacted; the client above was given the setting as it stands.
  out += fmt::format("API URL: {}\n",
                     common::http::RedactURL(cfg.GetString("lantmateriet.stac_url")));
  out += fmt::format("Download dir: {}\n", download_dir);
  out += fmt::format("Credentials: {}\n", CredentialsStatus());
  out += "\nAvailable collections:\n";
  for (const auto& c : collections) {
    out += fmt::format("  - {}: {}\n", common::EscapeControls(c.id),
                       common::EscapeControls(c.title));
  }
  // Without a download directory the cache section is left out, which is not an error. A link to a
  // directory is accepted, since KindOf follows links.
  if (KindOf(download_dir) == PathKind::kDirectory) {
    out += fmt::format("\nCache directory: {}\n", download_dir);
    // Goes by the collections the catalogue names, not by what is on disk, so a cached directory
    // the catalogue does not list is not shown.
    for (const auto& c : collections) {
      // Only ids that are plain names lead into the cache.
      if (!stac::ValidateID("collection", c.id).ok()) continue;
      const std::string path = download_dir + "/" + c.id;
      // Only a missing path is skipped. One that exists but cannot be read as a directory gets a
      // line with 0 files from CountFiles.
      if (KindOf(path) == PathKind::kMissing) continue;
      out += fmt::format("  {}: {} cached files\n", c.id, CountFiles(path, ".gpkg"));
    }
  }
  std::cout << out << std::flush;
  return {};
}

// Works in two steps: first it picks the collection directories, either the named one or those
// directly below the download directory, then it empties each. No settings other than the
// directory are needed, and the catalogue is not asked.
Status RunLantmaterietCacheClear(Command&, const std::vector<std::string>& args) {
  const std::string download_dir =
      common::settings::Global().GetString("lantmateriet.download_dir");
  // Nothing to clear counts as success, here and for a named collection without a cache.
  if (KindOf(download_dir) == PathKind::kMissing) {
    std::cout << "Cache directory does not exist - nothing to clear\n" << std::flush;
    return {};
  }
  std::vector<std::string> targets;
  if (!args.empty()) {
    // The argument becomes a path below the download directory: a plain name only.
    DV_TRY(stac::ValidateID("collection", args[0]));
    const std::string path = download_dir + "/" + args[0];
    if (KindOf(path) == PathKind::kMissing) {
      std::cout << fmt::format("No cache for collection '{}'\n", args[0]) << std::flush;
      return {};
    }
    targets.push_back(path);
  } else {
    DV_ASSIGN_WRAP(auto entries, ReadDir(download_dir), "reading download directory");
    for (const auto& e : entries) {
      // Files lying directly in the download directory are left alone, and so are linked
      // directories, which ReadDir does not mark as directories.
      if (e.is_dir) targets.push_back(fsutil::Join(download_dir, e.name));
    }
  }

  int count = 0;
  std::int64_t bytes = 0;
  for (const std::string& dir : targets) {
    // Opened without following a link: a linked collection directory leads out of the cache,
    // and what lies there is not ours to delete.
    auto opened = fsutil::Directory::Open(dir);
    if (!opened.ok()) {
      // A collection named by the user must report the failure; when clearing everything, a
      // directory that cannot be opened is passed over so that the others are still cleared.
      if (!args.empty()) return std::move(opened).error().Wrap("clearing cache");
      continue;
    }
    const fsutil::Directory& d = *opened;
    auto names = d.Names();
    // Goes on to the next directory, so the rmdir below is skipped as well.
    if (!names.ok()) continue;
    for (const std::string& name : *names) {
      struct stat st {};
      // Looks the name up relative to the open directory, so the entry examined is in the
      // directory that was opened even if its path has since been replaced. Links are not
      // followed; subdirectories and entries that have vanished are skipped.
      if (::fstatat(d.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
        continue;
      }
      // Cached GeoPackages, and the partial files of runs that were killed (never those of a
      // download still in progress).
      if (!name.ends_with(".gpkg") && !fsutil::IsLeftoverTemporary(d, name)) continue;
      // Used for messages only; the removal goes by the descriptor and the bare name.
      const std::string path = fsutil::Join(dir, name);
      // With flags 0 unlinkat refuses directories, and for a link it removes the link, not its
      // target. A failure is printed and the loop goes on to the next name.
      if (::unlinkat(d.Fd(), name.c_str(), 0) != 0) {
        std::cout << fmt::format("Failed to remove {}: {}\n", path,
                                 fsutil::PathError("remove", path, errno))
                  << std::flush;
        continue;
      }
      // Counted only after the removal succeeded, with the size taken before it. Removing files of
      // 1000 and 500 bytes gives a count of 2 and 1500 bytes.
      ++count;
      bytes += static_cast<std::int64_t>(st.st_size);
      if (GetGlobals().verbose) std::cout << fmt::format("Removed: {}\n", path) << std::flush;
    }
    // Removes the directory only when it is empty now.
    ::rmdir(dir.c_str());
  }
  if (count == 0) {
    std::cout << "No cached files to clear\n" << std::flush;
  } else {
    std::cout << fmt::format("Cleared {} files ({})\n", count, progress::FormatBytes(bytes))
              << std::flush;
  }
  return {};
}

}  // namespace

// Builds the command tree; the handlers themselves run later.
void AddLantmaterietCommands(Command& root) {
  auto& group = root.AddCommand("lantmateriet", "Lantm\xC3\xA4teriet geodata commands");
  group.long_desc = kGroupLong;

  auto& list =
      group.AddCommand("list [collection]", "List available municipalities for a collection");
  list.long_desc = kListLong;
  // No argument is allowed as well as one: the handler chooses what to list by whether the
  // argument is there, and reads only args[0].
  list.args = common::cmdline::MaximumNArgs(1);
  list.run = RunLantmaterietList;

  auto& status = group.AddCommand("status", "Show Lantm\xC3\xA4teriet sync status");
  status.long_desc = "Shows the current sync status for Lantm\xC3\xA4teriet data sources.";
  status.args = common::cmdline::ArbitraryArgs();
  status.run = RunLantmaterietStatus;

  // Gets no handler of its own here; it groups `clear`.
  auto& cache = group.AddCommand("cache", "Manage Lantm\xC3\xA4teriet cache");
  cache.long_desc = "Commands for managing cached GeoPackage files.";
  auto& clear = cache.AddCommand("clear [collection]", "Clear cached files");
  clear.long_desc = kCacheClearLong;
  // The limit matters because the handler reads only args[0]: a second collection name is refused
  // instead of being silently ignored.
  clear.args = common::cmdline::MaximumNArgs(1);
  clear.run = RunLantmaterietCacheClear;

  // `sync` and `sync-all` join the same group, after the commands above.
  AddLantmaterietSyncCommands(group);
}

}  // namespace dv::cli
