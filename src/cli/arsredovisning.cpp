// The `arsredovisning` command group (aliases `ar` and `annual-reports`): the storage root every
// sub-command shares, and `check`, which lists the published bulk archives by year;
// `download` and `sync` join from their own files.
#include "cli/arsredovisning.h"

#include <chrono>
#include <iostream>
#include <map>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/root.h"
#include "common/settings/store.h"

namespace dv::cli {

namespace {

// Builds the command tree for annual reports and answers `check` by fetching the remote listing
// once and folding it into totals per year. The check opens no database and resolves no storage
// root. Two helpers serve the sibling commands: one settles the storage root from the flag or the
// settings, the other starts a list of downloader options from the configured bucket, so that the
// commands using it read the same source.
constexpr auto kCheckTimeout = std::chrono::seconds(120);
constexpr double kGiB = 1073741824.0;

Status RunArCheck(Command&, const std::vector<std::string>&) {
  const Context ctx = Context().WithTimeout(kCheckTimeout);
  const arsredovisning::Downloader d = arsredovisning::NewDownloader(
      ArDownloaderOptions({arsredovisning::WithVerbose(GetGlobals().verbose)}));
  std::cout << "Checking for available annual report files...\n" << std::flush;
  DV_ASSIGN_WRAP(const auto zips, d.ListAvailableZips(ctx), "listing zip files");
  if (zips.empty()) {
    // An empty listing is a normal outcome: the command ends with success and prints no totals.
    std::cout << "No zip files found\n" << std::flush;
    return {};
  }
  struct YearTotal {
    int files = 0;
    std::int64_t bytes = 0;
  };
  // std::greater<> puts the latest year first; the keys are text, and four-digit years sort as
  // text just as they do as numbers. The first archive of a year creates its entry with both
  // totals at zero.
  std::map<std::string, YearTotal, std::greater<>> years;
  for (const ZipInfo& z : zips) {
    YearTotal& t = years[z.year];
    ++t.files;
    t.bytes += z.size;
  }
  std::string out =
      fmt::format("\nFound {} zip files across {} years:\n", zips.size(), years.size());
  out += std::string(36, '-') + "\n";
  for (const auto& [year, t] : years) {
    // The divisor is 2^30, so 1610612736 bytes print as 1.5 GB.
    out += fmt::format("  {}: {} files ({:.1f} GB)\n", year, t.files,
                       static_cast<double>(t.bytes) / kGiB);
  }
  std::cout << out << std::flush;
  return {};
}

}  // namespace

std::string ArStorageRoot(const Command& cmd) {
  // The null test covers a command on which the flag cannot be found; it uses the setting too.
  if (const auto* f = cmd.FindFlag("storage-dir"); f != nullptr && !f->AsString().empty()) {
    return f->AsString();
  }
  return common::settings::Global().GetString("arsredovisning.storage_dir");
}

std::vector<arsredovisning::DownloaderOption> ArDownloaderOptions(
    std::vector<arsredovisning::DownloaderOption> more) {
  std::vector<arsredovisning::DownloaderOption> opts = {arsredovisning::WithBucketURL(
      common::settings::Global().GetString("arsredovisning.bucket_url"))};
  for (auto& o : more) opts.push_back(std::move(o));
  return opts;
}

void AddArsredovisningCommands(Command& root) {
  auto& group = root.AddCommand("arsredovisning", "Manage annual report downloads and processing");
  group.long_desc = "Download, extract, and process annual reports from Bolagsverket.";
  group.aliases = {"ar", "annual-reports"};
  // The flag sits on the group as a persistent one because ArStorageRoot looks it up by this name
  // from the sub-command that is running.
  group.PersistentFlags().AddString("storage-dir", 0, "", "Storage directory for annual reports");

  auto& check = group.AddCommand("check", "Check for new annual report zip files");
  check.long_desc = "Fetch the Bolagsverket page and list available zip files.";
  check.args = common::cmdline::ArbitraryArgs();
  check.run = RunArCheck;

  AddArDownloadCommand(group);
  AddArStatusCommand(group);
  AddArParseCommand(group);
  AddArStorageCommands(group);
  AddArSyncCommand(group);
}

}  // namespace dv::cli
