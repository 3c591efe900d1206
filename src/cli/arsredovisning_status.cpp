// `arsredovisning status`: the archives the bucket offers against those recorded, per year;
// the reports they held, the indexed and the parsed ones; on request the disk usage of the
// storage tree. It changes nothing.
#include <chrono>
#include <iostream>
#include <map>

#include <fmt/format.h>

#include "arsredovisning/storage.h"
#include "cli/arsredovisning.h"
#include "cli/connect.h"
#include "cli/root.h"
#include "common/text.h"
#include "database/client.h"
#include "entity/bvarsredovisningdownload_ops.h"
#include "entity/bvarsredovisningfile_ops.h"
#include "entity/bvarsredovisningparsed_ops.h"

namespace dv::cli {

namespace ar = arsredovisning;

namespace {

// Joins three sources into one text report: the download records in the database, the remote
// listing and, on request, the storage tree. RunArStatus needs the database and returns early when
// a query fails, while a failed listing or disk scan still yields a report. Download rows are
// grouped under the year that ArchiveYear cuts out of their address. The text grows in one string
// that is printed at the end, so an error return leaves no half report behind. AddArStatusCommand
// connects this to the command line through flag values shared with the handler.
constexpr auto kStatusTimeout = std::chrono::seconds(30);

// Tallies for the rows of one year. The empty ones are also among the batches: rows with file
// counts 10, 0 and 5 give batches 3, reports 15, empty 1.
struct YearCounts {
  int batches = 0;
  std::int64_t reports = 0;
  int empty = 0;
};

// One deadline covers the queries and the listing together; DiskUsage takes no context and is not
// cut off by it. by_year has an effect only together with disk_usage, since the per-year table of
// downloads is printed whenever there are rows.
Status RunArStatus(Command& cmd, bool disk_usage, bool by_year) {
  const Context ctx = Context().WithTimeout(kStatusTimeout);
  DV_ASSIGN(auto client, OpenDatabase());
  // Declared after client and therefore destroyed before it; it also covers the early returns
  // inside the DV_ASSIGN macros below.
  database::CloseOnExit closer(*client);

  DV_ASSIGN_WRAP(const auto downloads, client->bv_arsredovisning_download.Query().All(ctx),
                 "querying downloads");
  // Newest year first; the empty year (an address without a year) last.
  std::map<std::string, YearCounts, std::greater<>> years;
  int empty = 0;
  std::int64_t reports = 0;
  for (const auto& d : downloads) {
    // The first row of a year creates a zeroed entry. Rows whose address gives no year gather
    // under the empty key, so the batches of all keys add up to the number of rows.
    YearCounts& y = years[ArchiveYear(d.zip_url)];
    ++y.batches;
    y.reports += d.file_count;
    reports += d.file_count;
    if (d.file_count == 0) {
      ++y.empty;
      ++empty;
    }
  }
  DV_ASSIGN_WRAP(const std::int64_t indexed, client->bv_arsredovisning_file.Query().Count(ctx),
                 "counting files");
  DV_ASSIGN_WRAP(const std::int64_t parsed, client->bv_arsredovisning_parsed.Query().Count(ctx),
                 "counting parsed");

  const std::string root = ArStorageRoot(cmd);
  const ar::Downloader d = ar::NewDownloader(ArDownloaderOptions({ar::WithStorageDir(root)}));
  // A listing that fails counts as none available.
  auto listing = d.ListAvailableZips(ctx);
  // Both sizes are made signed so that their difference cannot wrap: 3 listed against 5 recorded
  // prints -2, not a huge number.
  const std::int64_t available = listing.ok() ? static_cast<std::int64_t>(listing->size()) : 0;
  const auto tracked = static_cast<std::int64_t>(downloads.size());

  std::string out = "Annual Report Status\n====================\n\nDownloads:\n";
  out += fmt::format("  Available:       {} zip files\n", available);
  out += fmt::format("  Tracked:         {} zip files\n", tracked);
  out += fmt::format("  Remaining:       {} zip files\n", available - tracked);
  out += fmt::format("  Empty batches:   {} (no reports)\n\n", empty);
  if (!downloads.empty()) {
    out += "By Year:\n";
    // The empty key sorts first in descending order; it is shown last, as "unknown".
    for (const auto& [year, y] : years) {
      if (year.empty()) continue;
      out += fmt::format("  {}: {} batches ({} reports, {} empty)\n", year, y.batches, y.reports,
                         y.empty);
    }
    // find adds no entry, so the "unknown" line appears only when some row really had no year.
    if (const auto it = years.find(""); it != years.end()) {
      out += fmt::format("  unknown: {} batches ({} reports, {} empty)\n", it->second.batches,
                         it->second.reports, it->second.empty);
    }
    out += "\n";
  }
  out += "Files:\n";
  out += fmt::format("  Total reports:   {} (from tracked downloads)\n", reports);
  out += fmt::format("  Indexed:         {}\n", indexed);
  out += fmt::format("  Parsed:          {}\n", parsed);
  if (disk_usage) {
    out += "\n";
    auto usage = d.DiskUsage();
    // A failed scan becomes a line of the report instead of an error status, so the counts
    // gathered above are still shown.
    if (!usage.ok()) {
      out += fmt::format("  (Could not get disk usage: {})\n", usage.error());
    } else {
      out += "Disk Usage:\n";
      out += fmt::format("  Location: {}\n", usage->storage_path);
      out += fmt::format("  Total:    {} ({} files)\n", ar::FormatBytes(usage->total_bytes),
                         usage->total_files);
      if (by_year && !usage->by_year.empty()) {
        out += "\n  By Year:\n";
        for (auto it = usage->by_year.rbegin(); it != usage->by_year.rend(); ++it) {
          out += fmt::format("    {}: {} ({} zips, {} reports)\n",
                             common::EscapeControls(it->first), ar::FormatBytes(it->second.bytes),
                             it->second.zip_count, it->second.report_count);
        }
      }
    }
  }
  std::cout << out << std::flush;
  return {};
}

}  // namespace

// Returns the four digits that stand between the marker and a slash:
// "/arsredovisningar/2024/05_1.zip" gives "2024". Without the closing slash, as in
// "/arsredovisningar/2024", the result is empty, which RunArStatus treats as an unknown year. The
// digits are not checked for range.
std::string ArchiveYear(std::string_view url) {
  constexpr std::string_view kMarker = "/arsredovisningar/";
  // Searching on from at + 1 lets a later marker match when an earlier one is not followed by a
  // year.
  for (std::size_t at = url.find(kMarker); at != std::string_view::npos;
       at = url.find(kMarker, at + 1)) {
    const std::size_t y = at + kMarker.size();
    // The length test must come first, as it keeps url[y + 4] and the four digits before it inside
    // the view. The marker has 18 characters, so with a match at 0 the address needs at least 23.
    if (y + 5 > url.size() || url[y + 4] != '/') continue;
    bool digits = true;
    for (std::size_t i = y; i < y + 4; ++i) digits = digits && url[i] >= '0' && url[i] <= '9';
    if (digits) return std::string(url.substr(y, 4));
  }
  return "";
}

void AddArStatusCommand(Command& group) {
  auto& cmd = group.AddCommand("status", "Show annual report processing status");
  cmd.args = common::cmdline::ArbitraryArgs();
  // The flags receive raw pointers, so the values live on the heap, and the shared_ptr copies
  // captured by the handler keep them alive after this function returns.
  auto disk = std::make_shared<bool>(false);
  auto by_year = std::make_shared<bool>(false);
  cmd.Flags().AddBool("disk-usage", 0, false, "Show disk usage statistics", disk.get());
  cmd.Flags().AddBool("by-year", 0, false, "Show breakdown by year", by_year.get());
  cmd.run = [disk, by_year](Command& self, const std::vector<std::string>&) -> Status {
    return RunArStatus(self, *disk, *by_year);
  };
}

}  // namespace dv::cli
