// What the storage maintenance of the annual-report tree reports (Downloader::DiskUsage, Prune
// and MoveStorage), and the byte formatter the maintenance commands print sizes with.
//
// A year directory is a directory right under the storage root whose name is four characters
// long and begins with "2". A "file" in every count is any entry that is not a directory (links
// are counted as themselves, never followed).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dv::arsredovisning {

struct YearStats {
  std::int64_t bytes = 0;
  int zip_count = 0;     // names ending in ".zip"
  int report_count = 0;  // names ending in ".xhtml", ".xml" or ".pdf"
};

struct DiskUsageStats {
  std::string storage_path;
  std::int64_t total_bytes = 0;
  int total_files = 0;
  // Per year directory name; files outside any year directory under "unknown".
  std::map<std::string, YearStats> by_year;
};

struct PruneResult {
  int files_deleted = 0;  // in a dry run: the files that would go
  std::int64_t bytes_freed = 0;
  int records_purged = 0;           // no database record is ever removed
  std::vector<std::string> errors;  // one per year directory whose removal failed
};

struct MoveStorageResult {
  int files_moved = 0;
  std::int64_t bytes_moved = 0;
  int records_updated = 0;  // no database record is ever changed
};

// "%d B" below 1024 (negative counts too), else one decimal in KB, MB or GB of 1024 each.
std::string FormatBytes(std::int64_t n);

// Whether a name directly under the storage root names a year directory.
bool IsYearName(const std::string& name);

}  // namespace dv::arsredovisning
