// The pieces of the `arsredovisning` command group that its command files share (and the tests
// drive directly): the storage root, the selection and the two download runs, the names of the
// weekly archives, the parallel run's display.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arsredovisning/downloader.h"
#include "common/cmdline/command.h"
#include "common/context.h"
#include "common/duration.h"
#include "common/error.h"

namespace dv::entity {
class Client;
}

namespace dv::cli {

using ZipInfo = arsredovisning::ZipInfo;

// The most parallel downloads.
inline constexpr int kMaxArWorkers = 8;

// The storage root of every annual-report command: the group's --storage-dir when it is not
// empty, else `arsredovisning.storage_dir`.
std::string ArStorageRoot(const common::cmdline::Command& cmd);

// The options every annual-report command builds its downloader with: the bucket of
// `arsredovisning.bucket_url`, then the given ones.
std::vector<arsredovisning::DownloaderOption> ArDownloaderOptions(
    std::vector<arsredovisning::DownloaderOption> more);

// The flags of `download`.
struct ArDownloadFlags {
  bool latest = false;
  std::string year;
  std::string since;
  int workers = 0;
  bool force = false;
};

// The archives `download` works on, in listing order: the one a positional argument names
// (YEAR/FILE or FILE), else the latest with --latest, else those passing --year and --since.
// Fails on a --since that is no YYYY-MM-DD date and on an argument no archive matches.
Result<std::vector<ZipInfo>> SelectArchives(const std::vector<ZipInfo>& listing,
                                            const std::vector<std::string>& args,
                                            const ArDownloadFlags& flags, bool verbose);

// Creates the download record of an archive that was extracted (status "extracted"); the size
// is stored only when given.
Status SaveDownloadRecord(const Context& ctx, entity::Client& client, const std::string& filename,
                          const ZipInfo& zip, std::int64_t file_count,
                          std::optional<std::int64_t> size);

// One archive after the other with a line per step and a summary; with dry_run nothing is
// downloaded, extracted, recorded or deleted. Fails only when the existence of a record cannot
// be checked ("checking download status: ...").
Status RunSequentialDownload(const Context& ctx, const arsredovisning::Downloader& downloader,
                             entity::Client& client, const std::vector<ZipInfo>& selection,
                             bool force, bool dry_run);

// 1 to 8 workers under a live display redrawn every 100 ms, then the summary. Failures of
// single archives are counted, never returned.
Status RunParallelDownload(const Context& ctx, const std::string& storage_root,
                           entity::Client& client, const std::vector<ZipInfo>& selection,
                           int workers, bool force);

// Week and batch of a weekly archive's name, read as "%02d_%d.zip": reading stops at the first
// mismatch and what was not read stays 0 (01_1.zip: 1 and 1; 123_4.zip: 12 and 0).
struct ZipName {
  int week = 0;
  int batch = 0;
};
ZipName ParseZipFilename(std::string_view name);

// The Monday-to-Sunday span of an ISO week: "Jan 6-12", or "Dec 30 - Jan 5" across months.
std::string WeekDateRange(int year, int week);

// How many archives of the list have that year and that week in their name.
int CountBatchesForWeek(const std::vector<ZipInfo>& zips, std::string_view year, int week);

// The display state of one worker of the parallel run.
struct ArWorkerStatus {
  bool active = false;
  std::string year;
  int week = 0;
  int batch = 0;
  int total_batch = 0;  // archives of the selection with the same year and week
  int zip_index = 0;    // archives this worker has taken, the current one included
  int total_zips = 0;   // the worker's nominal share of the selection
  int percent = 0;
  std::string state;  // "checking", "downloading", "extracting", "saving"
};

// The state of one parallel run, shared by its threads under `mu`.
struct ArDownloadState {
  std::mutex mu;
  std::vector<ArWorkerStatus> workers;
  int completed = 0;
  int total = 0;
  int downloaded = 0;
  int skipped = 0;
  int empty = 0;
  int failed = 0;
  int unrecorded = 0;  // downloaded and extracted, but the record could not be saved
};

// "Worker 1: idle", or the worker's archive, batch, share, state and percentage.
std::string FormatWorkerLine(int n, const ArWorkerStatus& s);
// The overall line: a 40-cell bar, the percentage, completed and total.
std::string FormatOverallLine(int completed, int total);

// The summary of a run that downloaded (both runs end with it).
void PrintArDownloadSummary(int downloaded, int skipped, int empty, int failed, int unrecorded);

// The year of a recorded archive's address: the four digits of its "/arsredovisningar/YYYY/"
// segment, or the empty text when it has none.
std::string ArchiveYear(std::string_view url);

// The age of `prune --older-than`: a whole number and one unit letter, "d" (days), "w"
// (weeks), "m" (30 days) or "y" (365 days), at most 100 years.
Result<common::Duration> ParseAgeDuration(std::string_view text);

void AddArDownloadCommand(common::cmdline::Command& group);
void AddArStatusCommand(common::cmdline::Command& group);
void AddArParseCommand(common::cmdline::Command& group);
void AddArStorageCommands(common::cmdline::Command& group);
void AddArSyncCommand(common::cmdline::Command& group);

}  // namespace dv::cli
