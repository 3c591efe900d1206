// The pieces of the `lantmateriet` command group that its command files share (and the tests
// drive directly): the download runs with their worker display and summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/duration.h"
#include "common/error.h"
#include "lantmateriet/download/manager.h"
#include "lantmateriet/stac/types.h"

namespace dv::cli {

namespace stac = lantmateriet::stac;

// How the download managers of a run are built.
struct LmDownloadSettings {
  std::string username;
  std::string password;
  bool force = false;
  std::string output_dir;  // `lantmateriet.download_dir`
  int max_retries = 3;     // `lantmateriet.max_retries`
  // The catalogue's domain: credentials go to it and its subdomains only.
  std::string auth_host;
  common::Duration retry_delay = lantmateriet::download::kDefaultRetryDelay;
  // What a cached GeoPackage must pass to be reused (LmCacheCheck).
  lantmateriet::download::CacheCheck cache_check;
};

// The check of a collection's cached GeoPackages: the file opens as a GeoPackage and holds the
// collection's layers (of a collection this program does not import: any GeoPackage).
lantmateriet::download::CacheCheck LmCacheCheck(const std::string& collection);

// The manager options of a run, in the order the managers apply them.
std::vector<lantmateriet::download::Option> LmManagerOptions(const LmDownloadSettings& s);

// One worker's slot in the display.
struct LmWorkerStatus {
  bool active = false;
  std::string kommun_kod;
  std::string kommun_namn;
  int percent = 0;
  std::string state;  // "downloading", then "done"
  std::int64_t file_size = 0;
};

// The counters of one run, shared by its threads under `mu`.
struct LmDownloadState {
  std::mutex mu;
  std::vector<LmWorkerStatus> workers;  // empty in the sequential run
  int completed = 0;
  int total = 0;
  int downloaded = 0;
  int cached = 0;
  int failed = 0;
  std::int64_t bytes = 0;  // sizes of the GeoPackages of the items that succeeded
  std::chrono::steady_clock::time_point start_time;
};

// One item after the other with an in-place line. Fails only when the context was cancelled,
// with the paths gathered so far left in `paths`.
Status RunLmSequentialDownload(const Context& ctx, const std::string& collection,
                               const std::vector<stac::Item>& items,
                               const LmDownloadSettings& settings, std::vector<std::string>& paths);

// 1 to 8 workers with a live display; returns the GeoPackage paths in delivery order.
std::vector<std::string> RunLmParallelDownload(const Context& ctx, const std::string& collection,
                                               const std::vector<stac::Item>& items, int workers,
                                               const LmDownloadSettings& settings);

// The summary both runs end with.
void PrintLmSummary(LmDownloadState& state);

// Drops items whose id was already seen, keeping the first; returns how many were dropped.
int DropDuplicateItems(std::vector<stac::Item>& items);

// Remote text made safe for the terminal and cut to `n` bytes ("..." when cut).
std::string LmDisplayText(const std::string& text, std::size_t n);

}  // namespace dv::cli
