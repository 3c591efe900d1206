// `arsredovisning download`: list the bucket, select archives by name, --latest, --year and
// --since, print the plan, then download, extract and record each archive, one after the
// other or with the parallel run. Records are keyed by the archive's URL, so a later run skips
// what is recorded (unless --force).
#include <charconv>
#include <chrono>
#include <iostream>

#include <fmt/format.h>

#include "cli/arsredovisning.h"
#include "cli/connect.h"
#include "cli/root.h"
#include "common/text.h"
#include "common/timestamp.h"
#include "database/client.h"
#include "entity/bvarsredovisningdownload_ops.h"
#include "entity/client.h"

namespace dv::cli {

namespace {

namespace ards = entity::bvarsredovisningdownload;

// Turns the bucket's listing into a selection, then the selection into extracted files and
// database records. RunArDownload drives it: it lists, calls SelectArchives, opens the database
// only when something is left to do, prints the plan and hands over to the sequential or the
// parallel run. For each archive the record is looked up or deleted first and written last, after
// extraction, so an archive that failed on the way has no new record and is tried again later.
// SaveDownloadRecord and PrintArDownloadSummary are shared by both runs.
constexpr auto kDownloadTimeout = std::chrono::hours(2);
constexpr double kGiB = 1073741824.0;
constexpr double kMiB = 1048576.0;

constexpr const char* kDownloadLong =
    "Download one or all annual report zip files.\n"
    "\n"
    "If no filename is specified, downloads all available zips.";

// The lines of the sequential run; each sign is preceded by two blanks and followed by one.
constexpr const char* kArrow = "  \xE2\x86\x92 ";    // U+2192 RIGHTWARDS ARROW
constexpr const char* kCross = "  \xE2\x9C\x97 ";    // U+2717 BALLOT X
constexpr const char* kCheck = "  \xE2\x9C\x93 ";    // U+2713 CHECK MARK
constexpr const char* kWarning = "  \xE2\x9A\xA0 ";  // U+26A0 WARNING SIGN

// Accepts the text only when from_chars consumes all of it: "2024" gives 2024, while "2024a" stops
// at the letter and gives nothing. Empty text, leading blanks, a plus sign and values too large
// for int give nothing as well; a leading minus is read.
std::optional<int> WholeNumber(std::string_view text) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::int64_t ListedBytes(const std::vector<ZipInfo>& zips) {
  std::int64_t sum = 0;
  for (const ZipInfo& z : zips) sum += z.size;
  return sum;
}

// The one two-hour context covers the listing, the database calls and the downloads of the whole
// run, not each archive separately.
Status RunArDownload(Command& cmd, const std::vector<std::string>& args,
                     const ArDownloadFlags& flags) {
  const Context ctx = Context().WithTimeout(kDownloadTimeout);
  const std::string root = ArStorageRoot(cmd);
  const arsredovisning::Downloader d = arsredovisning::NewDownloader(ArDownloaderOptions(
      {arsredovisning::WithStorageDir(root), arsredovisning::WithVerbose(GetGlobals().verbose)}));
  DV_ASSIGN_WRAP(const auto listing, d.ListAvailableZips(ctx), "listing zip files");
  if (listing.empty()) {
    std::cout << "No zip files available\n" << std::flush;
    return {};
  }
  DV_ASSIGN(const auto selection, SelectArchives(listing, args, flags, GetGlobals().verbose));
  // Filters that leave nothing end the command with success, before a database connection is
  // opened.
  if (selection.empty()) {
    std::cout << "No files match the specified filters\n" << std::flush;
    return {};
  }
  DV_ASSIGN(auto client, OpenDatabase());
  // Declared after the client, so it is destroyed before it, on each of the return paths below.
  database::CloseOnExit closer(*client);

  std::string plan = fmt::format("Download plan: {} files ({:.1f} GB)\n", selection.size(),
                                 static_cast<double>(ListedBytes(selection)) / kGiB);
  if (!flags.year.empty()) plan += fmt::format("  Filtered by year: {}\n", flags.year);
  if (!flags.since.empty()) plan += fmt::format("  Filtered by date: >= {}\n", flags.since);
  std::cout << plan << "\n" << std::flush;

  // A dry run previews archive by archive whatever --workers says: nothing is downloaded,
  // extracted, recorded or deleted.
  if (flags.workers > 0 && !GetGlobals().dry_run) {
    // A request for 20 workers runs with 8; zero or a negative number falls through to the
    // sequential run. The parallel run gets the storage root rather than `d`, because it builds
    // its own downloader whose messages go through the display's lock.
    return RunParallelDownload(ctx, root, *client, selection,
                               std::min(flags.workers, kMaxArWorkers), flags.force);
  }
  return RunSequentialDownload(ctx, d, *client, selection, flags.force, GetGlobals().dry_run);
}

}  // namespace

Result<std::vector<ZipInfo>> SelectArchives(const std::vector<ZipInfo>& listing,
                                            const std::vector<std::string>& args,
                                            const ArDownloadFlags& flags, bool verbose) {
  std::optional<int> since_year;
  if (!flags.since.empty()) {
    // The date is checked before anything else, so a malformed --since fails the command even when
    // an archive is named or --latest is given.
    if (!common::ParseDate(flags.since)) {
      return Errorf(ErrorKind::kValidation,
                    "invalid --since date format (use YYYY-MM-DD): cannot parse {} as a date "
                    "of the form YYYY-MM-DD",
                    common::Quote(flags.since));
    }
    // Only the year takes part in the comparison, since an archive is matched by its year text:
    // 2024-06-15 keeps archives of 2024 and later and drops those of 2023.
    since_year = WholeNumber(std::string_view(flags.since).substr(0, 4));
  }

  // A named archive takes precedence over --latest, --year and --since, and only the first
  // argument is read. The first match in listing order wins, so a bare file name that occurs under
  // several years yields the earliest listed one; the YEAR/FILE form picks a particular year.
  if (!args.empty()) {
    const std::string& wanted = args.front();
    for (const ZipInfo& z : listing) {
      if (z.year + "/" + z.filename == wanted || z.filename == wanted) return std::vector{z};
    }
    return Errorf(ErrorKind::kNotFound, "zip file not found: {}", wanted);
  }

  // --latest looks at the whole listing and leaves --year and --since aside. Archives without a
  // modification time cannot be ranked and are passed over. Because the comparison is strict, the
  // first listed of several equally recent archives stays the choice.
  if (flags.latest) {
    const ZipInfo* best = nullptr;
    for (const ZipInfo& z : listing) {
      if (z.last_modified.IsZero()) continue;
      if (best == nullptr || best->last_modified.Before(z.last_modified)) best = &z;
    }
    // When no archive has a modification time the result is an empty selection, not an error, and
    // RunArDownload reports that no files match.
    if (best == nullptr) return std::vector<ZipInfo>{};
    return std::vector{*best};
  }

  std::vector<ZipInfo> out;
  for (const ZipInfo& z : listing) {
    // The filters combine: an archive must pass both when both are given. The year is compared as
    // text here and as a number for --since.
    if (!flags.year.empty() && z.year != flags.year) continue;
    if (since_year) {
      const std::optional<int> year = WholeNumber(z.year);
      // A year that is no whole number cannot be compared with --since, so the archive is left
      // out; without --since it would be kept. The warning goes to stderr, apart from the
      // command's normal output.
      if (!year) {
        if (verbose) {
          std::cerr << fmt::format("warning: skipping {}: invalid year {}\n",
                                   common::EscapeControls(z.url), common::Quote(z.year));
        }
        continue;
      }
      if (*year < *since_year) continue;
    }
    out.push_back(z);
  }
  return out;
}

Status SaveDownloadRecord(const Context& ctx, entity::Client& client, const std::string& filename,
                          const ZipInfo& zip, std::int64_t file_count,
                          std::optional<std::int64_t> size) {
  // Call this only after extraction has succeeded: the record is written straight away with the
  // extracted status and both timestamps set to the present, and its URL is what later runs look
  // up. It creates and does not update, which is why a forced run deletes the old record first.
  auto create = client.bv_arsredovisning_download.Create();
  create.SetZipFilename(filename)
      .SetZipURL(zip.url)
      .SetZipDate(zip.date)
      .SetNillableZipSizeBytes(size)
      .SetFileCount(file_count)
      .SetDownloadStatus(ards::kDownloadStatusExtracted)
      .SetDownloadedAt(entity::schema::Now())
      .SetExtractedAt(entity::schema::Now());
  return create.Exec(ctx);
}

// The counts overlap and need not add up to the number of archives. Empty and unrecorded archives
// are also counted as downloaded: three extracted archives of which one held no reports show
// Downloaded 3 and Empty weeks 1.
void PrintArDownloadSummary(int downloaded, int skipped, int empty, int failed, int unrecorded) {
  std::string out = "\nDownload Summary\n================\n";
  out += fmt::format("  Downloaded:  {}\n", downloaded);
  out += fmt::format("  Skipped:     {} (already tracked)\n", skipped);
  out += fmt::format("  Empty weeks: {} (no reports)\n", empty);
  if (failed > 0) out += fmt::format("  Failed:      {}\n", failed);
  if (unrecorded > 0) {
    out += fmt::format("  Not recorded: {} (extracted again on the next run)\n", unrecorded);
  }
  std::cout << out << std::flush;
}

Status RunSequentialDownload(const Context& ctx, const arsredovisning::Downloader& downloader,
                             entity::Client& client, const std::vector<ZipInfo>& selection,
                             bool force, bool dry_run) {
  int downloaded = 0, skipped = 0, empty = 0, failed = 0, unrecorded = 0, would = 0;
  const std::size_t n = selection.size();
  for (std::size_t i = 0; i < n; ++i) {
    const ZipInfo& z = selection[i];
    std::cout << fmt::format("[{}/{}] {}/{} ({:.1f} MB)...\n", i + 1, n, z.year,
                             common::EscapeControls(z.filename), static_cast<double>(z.size) / kMiB)
              << std::flush;
    // The old record goes before the download starts. If the download or extraction then fails,
    // the archive is left without a record, and the next run takes it up even without --force.
    if (force) {
      if (!dry_run) {
        // Whether a record was there or not, the archive is processed again.
        (void)client.bv_arsredovisning_download.Delete().Where(ards::ZipURL(z.url)).Exec(ctx);
      }
      std::cout << kArrow << "Force mode: will re-download\n" << std::flush;
    } else {
      // A failed lookup ends the whole run without a summary, whereas a failed download or
      // extraction is counted and the loop moves on to the next archive.
      DV_ASSIGN_WRAP(
          const bool exists,
          client.bv_arsredovisning_download.Query().Where(ards::ZipURL(z.url)).Exist(ctx),
          "checking download status");
      if (exists) {
        std::cout << kArrow << "Already tracked, skipping\n" << std::flush;
        ++skipped;
        continue;
      }
    }
    // This test comes after the record lookup so that the preview can tell tracked archives from
    // new ones. With --force no lookup takes place, and each archive counts as one that would be
    // downloaded.
    if (dry_run) {
      std::cout << kArrow << "Would download\n" << std::flush;
      ++would;
      continue;
    }
    auto path = downloader.DownloadZip(ctx, z);
    if (!path.ok()) {
      std::cout << kCross << fmt::format("Download failed: {}\n", path.error()) << std::flush;
      ++failed;
      continue;
    }
    auto files = downloader.ExtractZip(*path);
    if (!files.ok()) {
      std::cout << kCross << fmt::format("Extraction failed: {}\n", files.error()) << std::flush;
      ++failed;
      continue;
    }
    const auto count = static_cast<std::int64_t>(files->size());
    // A record that cannot be saved does not undo the work: the archive still counts as downloaded
    // and the loop goes on. The size is passed as absent here, while the parallel run stores the
    // listed size.
    if (Status st = SaveDownloadRecord(ctx, client, z.filename, z, count, std::nullopt); !st.ok()) {
      std::cout << kWarning << fmt::format("Failed to save download record: {}\n", st.error())
                << std::flush;
      ++unrecorded;
    }
    // An archive without reports is recorded like the others, so later runs skip it instead of
    // fetching it again.
    if (count > 0) {
      std::cout << kCheck << fmt::format("Extracted {} reports\n", count) << std::flush;
    } else {
      std::cout << kArrow << "Empty (no reports in this batch)\n" << std::flush;
      ++empty;
    }
    ++downloaded;
  }
  if (dry_run) {
    std::cout << fmt::format(
                     "\nDownload Summary\n================\n  Would download: {}\n  Already "
                     "tracked: {} (would skip)\n",
                     would, skipped)
              << std::flush;
    return {};
  }
  PrintArDownloadSummary(downloaded, skipped, empty, failed, unrecorded);
  return {};
}

void AddArDownloadCommand(Command& group) {
  auto& cmd = group.AddCommand("download [filename]", "Download annual report zip files");
  cmd.long_desc = kDownloadLong;
  cmd.args = common::cmdline::ArbitraryArgs();
  // The flag parser writes through raw pointers into this struct after the function has returned.
  // The copy of the shared pointer held by cmd.run keeps the struct alive for that long.
  auto flags = std::make_shared<ArDownloadFlags>();
  auto& f = cmd.Flags();
  f.AddBool("latest", 0, false, "Download only the latest zip file", &flags->latest);
  f.AddString("year", 0, "", "Download only files from a specific year (e.g., 2024)", &flags->year);
  f.AddString("since", 0, "", "Download files from date onwards (YYYY-MM-DD)", &flags->since);
  f.AddInt("workers", 0, 0,
           "Number of parallel workers (0 = sequential, 1-8 = parallel with progress UI)",
           &flags->workers);
  f.AddBool("force", 0, false, "Force re-download even if already tracked (deletes existing files)",
            &flags->force);
  cmd.run = [flags](Command& self, const std::vector<std::string>& args) -> Status {
    return RunArDownload(self, args, *flags);
  };
}

}  // namespace dv::cli
