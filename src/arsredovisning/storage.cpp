// Storage maintenance of the annual-report tree: disk usage per year, pruning of year
// directories and the move of the whole tree to a new root.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "arsredovisning/downloader.h"
#include "arsredovisning/storage.h"
#include "common/fsutil/atomic_file.h"
#include "common/fsutil/path.h"
#include "common/fsutil/sys_error.h"
#include "common/fsutil/tree.h"
#include "common/text.h"

namespace dv::arsredovisning {

namespace fsutil = common::fsutil;

namespace {

// Sizes here count 1024 bytes to the KB, so "MB" in the messages and in FormatBytes means 1048576
// bytes.
constexpr double kMiB = 1048576.0;

// The names of the year directories right under root; a root that cannot be read fails.
Result<std::vector<std::string>> YearDirectories(const std::string& root) {
  // The unique_ptr closes the directory on every return path; on a failed open it holds null and
  // the deleter is not run.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(root.c_str()), &::closedir);
  if (!d) return fsutil::PathError("open", root, errno);
  std::vector<std::string> years;
  while (dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (!IsYearName(name)) continue;
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link to a directory is not listed as a year.
    // An entry that can no longer be examined is passed over without an error.
    if (::lstat((root + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // Names are collected in the order readdir gives them, which is unspecified; a caller that
      // needs an order must sort.
      years.push_back(name);
    }
  }
  return years;
}

// The year a name gives when it is all digits, else 0.
int YearNumber(const std::string& name) {
  // Builds the number digit by digit: "2023" goes 2, 20, 202, 2023. A name such as "2abc" passes
  // IsYearName but gives 0 here. The names passed in are four characters long, so the int cannot
  // overflow.
  int n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The calendar year, in local time, of the time `age` ago.
int CutoffYear(common::Duration age) {
  const auto then = std::chrono::system_clock::now() -
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(age);
  const std::time_t t = std::chrono::system_clock::to_time_t(then);
  std::tm tm {};
  ::localtime_r(&t, &tm);
  // tm_year counts from 1900, so 123 becomes 2023.
  return tm.tm_year + 1900;
}

// Picks the directories Prune will remove, by the first criterion that is set: a named year, then
// a positive age, then a positive keep_years. The criteria are not combined, so an age is ignored
// when a year is named. With none set the result is empty and nothing is pruned.
Result<std::vector<std::string>> ChooseYears(const std::string& root, common::Duration age,
                                             int keep_years, const std::string& year) {
  if (!year.empty()) {
    // The name is later joined to the storage root and the result deleted as a tree, so anything
    // that could point at the root itself, its parent or a nested path is refused.
    if (year.find('/') != std::string::npos || year == "." || year == "..") {
      return Errorf(ErrorKind::kValidation,
                    "invalid year {}: it must name one directory under the storage root",
                    common::Quote(year));
    }
    return std::vector<std::string>{year};
  }
  if (age > common::Duration::zero()) {
    DV_ASSIGN_WRAP(auto years, YearDirectories(root), "reading storage directory");
    const int cutoff = CutoffYear(age);
    std::vector<std::string> chosen;
    for (const std::string& y : years) {
      const int n = YearNumber(y);
      // The cutoff year itself stays: with a cutoff of 2023, directory 2022 is chosen and 2023 is
      // not. The n > 0 test keeps names that are not all digits from being taken as very old
      // years.
      if (n > 0 && n < cutoff) chosen.push_back(y);
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
  }
  if (keep_years > 0) {
    DV_ASSIGN_WRAP(auto years, YearDirectories(root), "reading storage directory");
    // Year names all have four characters, so for digit names descending text order is newest
    // first. With 2021 to 2024 on disk and keep_years 2, the list 2024, 2023, 2022, 2021 yields
    // 2022 and 2021.
    std::sort(years.begin(), years.end(), std::greater<>());
    // This must come before the iterator arithmetic below, which would otherwise run past the end
    // of the list.
    if (years.size() <= static_cast<std::size_t>(keep_years)) return std::vector<std::string>{};
    return std::vector<std::string>(years.begin() + keep_years, years.end());
  }
  return std::vector<std::string>{};
}

}  // namespace

// Each limit is one less than a power of 1024, so exactly 1048576 prints as "1.0 MB" and 1536 as
// "1.5 KB". Just under a limit, rounding can show "1024.0 KB".
std::string FormatBytes(std::int64_t n) {
  if (n > 1073741823) return fmt::format("{:.1f} GB", static_cast<double>(n) / 1073741824.0);
  if (n > 1048575) return fmt::format("{:.1f} MB", static_cast<double>(n) / kMiB);
  if (n < 1024) return fmt::format("{} B", n);
  return fmt::format("{:.1f} KB", static_cast<double>(n) / 1024.0);
}

bool IsYearName(const std::string& name) { return name.size() == 4 && name[0] == '2'; }

// Adds up every non-directory entry in a single walk of the tree; a failed walk returns the error
// instead of partial totals.
Result<DiskUsageStats> Downloader::DiskUsage() const {
  DiskUsageStats stats;
  stats.storage_path = storage_dir_;
  DV_TRY_WRAP(fsutil::Walk(storage_dir_,
                           [&stats](const fsutil::TreeEntry& e) -> Status {
                             if (e.IsDir()) return {};
                             const std::string first = e.rel.substr(0, e.rel.find('/'));
                             // The size test tells a file inside a year directory from one
                             // directly under the root. For "2023/a.zip" the first part is shorter
                             // than the whole path, so it counts under 2023; a plain file named
                             // "2023" is its own first part and goes to "unknown".
                             const bool in_year = first.size() < e.rel.size() && IsYearName(first);
                             YearStats& y = stats.by_year[in_year ? first : "unknown"];
                             y.bytes += e.size;
                             stats.total_bytes += e.size;
                             ++stats.total_files;
                             const std::string name =
                                 common::ToLowerAscii(fsutil::Base(e.rel));
                             // The suffix is tested on the lower-cased name, so "A.ZIP" counts as
                             // a zip. Files with other endings still add to the bytes and to
                             // total_files.
                             if (name.ends_with(".zip")) {
                               ++y.zip_count;
                             } else if (name.ends_with(".xhtml") || name.ends_with(".xml") ||
                                        name.ends_with(".pdf")) {
                               ++y.report_count;
                             }
                             return {};
                           }),
              "walking storage directory");
  return stats;
}

// Removes the directories ChooseYears picks, or with dry_run only reports them. A directory that
// cannot be removed is recorded in errors and the rest are still tried, so a successful Result can
// carry failures and callers must look at errors too.
Result<PruneResult> Downloader::Prune(const Context&, common::Duration age, int keep_years,
                                      const std::string& year, bool dry_run,
                                      bool /*purge_db*/) const {
  DV_ASSIGN(const auto chosen, ChooseYears(storage_dir_, age, keep_years, year));
  PruneResult result;
  for (const std::string& name : chosen) {
    const std::string path = fsutil::Join(storage_dir_, name);
    // Measured before the removal, since afterwards there is nothing left to count.
    const fsutil::TreeSize size = fsutil::MeasureTree(path);
    const double mb = static_cast<double>(size.bytes) / kMiB;
    // A directory name read from disk is only known to be four characters starting with "2", so
    // control characters are escaped before it reaches the output.
    const std::string shown = common::EscapeControls(name);
    if (dry_run) {
      Print(fmt::format("Would delete: {} ({} files, {:.1f} MB)\n", shown, size.files, mb));
    } else if (Status st = fsutil::RemoveAll(path); !st.ok()) {
      result.errors.push_back(fmt::format("deleting {}: {}", shown, st.error()));
      // Skips the totals below, so a failed directory adds nothing to files_deleted or
      // bytes_freed.
      continue;
    } else if (verbose_) {
      Print(fmt::format("Deleted: {} ({} files, {:.1f} MB)\n", shown, size.files, mb));
    }
    result.files_deleted += static_cast<int>(size.files);
    result.bytes_freed += size.bytes;
  }
  return result;
}

// Checks the two paths, scans the source, then copies, verifies and removes the old tree, in that
// order. Both dry_run and config_only still run the checks and the scan, so they fail on the same
// conditions and report the same counts.
Result<MoveStorageResult> Downloader::MoveStorage(const Context&, const std::string& new_path,
                                                  bool dry_run, bool config_only) {
  DV_ASSIGN(const std::string old_abs, fsutil::Abs(storage_dir_));
  DV_ASSIGN(const std::string new_abs, fsutil::Abs(new_path));
  if (old_abs == new_abs) return MakeError("new path is same as current path");
  // Links resolved: two spellings of one directory, or a destination reached through a link
  // into the tree, are told apart from distinct places.
  DV_ASSIGN(const std::string old_real, fsutil::Canonical(storage_dir_));
  DV_ASSIGN(const std::string new_real, fsutil::Canonical(new_path));
  if (old_real == new_real) return MakeError("new path is same as current path");
  // A destination inside the source would be deleted along with it when the old tree is removed
  // after the copy.
  if (fsutil::IsInside(new_real, old_real)) {
    return MakeError("new path is inside the current storage directory");
  }
  if (fsutil::IsInside(old_real, new_real)) {
    return MakeError("current storage directory is inside the new path");
  }

  struct stat st {};
  if (::stat(new_path.c_str(), &st) != 0) {
    // A destination that does not exist yet is fine, since MkdirAll creates it before the copy;
    // any other stat failure stops the move.
    if (errno != ENOENT) return fsutil::PathError("stat", new_path, errno).Wrap("checking new path");
  } else if (!S_ISDIR(st.st_mode)) {
    return MakeError("new path exists and is not a directory");
  }

  MoveStorageResult result;
  std::string odd;  // the first entry that is neither a regular file nor a directory
  DV_TRY_WRAP(fsutil::Walk(storage_dir_,
                           [&](const fsutil::TreeEntry& e) -> Status {
                             if (e.IsDir()) return {};
                             // Only the first such entry is kept for the message. The walk goes
                             // on, and the move is refused once it ends, before anything is
                             // written.
                             if (!e.IsRegular() && odd.empty()) odd = e.rel;
                             ++result.files_moved;
                             result.bytes_moved += e.size;
                             return {};
                           }),
              "scanning source directory");
  if (!odd.empty()) {
    return Errorf("scanning source directory: {} is not a regular file (links and special "
                  "files are not moved; remove or replace it first)",
                  common::EscapeControls(odd));
  }

  if (dry_run) {
    Print(fmt::format("Would move {} files ({:.1f} MB) from {} to {}\n", result.files_moved,
                      static_cast<double>(result.bytes_moved) / kMiB, storage_dir_, new_path));
    return result;
  }
  if (!config_only) {
    DV_TRY_WRAP(fsutil::MkdirAll(new_path, 0755), "creating new directory");
    DV_TRY_WRAP(fsutil::Walk(storage_dir_,
                             [&](const fsutil::TreeEntry& e) -> Status {
                               const std::string target = fsutil::Join(new_path, e.rel);
                               if (e.IsDir()) {
                                 // The mask keeps the permission, set-id and sticky bits and drops
                                 // the file-type bits of the mode.
                                 return fsutil::MkdirAllBelow(new_path, e.rel, e.mode & 07777);
                               }
                               DV_TRY_WRAP(fsutil::CopyRegularFile(e.path, target),
                                           fmt::format("copying {}",
                                                       common::EscapeControls(e.rel)));
                               return {};
                             }),
                "copying files");
    const fsutil::TreeSize copied = fsutil::MeasureTree(new_path);
    // Compares against the total from the scan before the old tree is touched. The whole of
    // new_path is measured, so bytes already lying there count as well and make the check fail.
    if (copied.bytes != result.bytes_moved) {
      return Errorf("copy verification failed: expected {} bytes, got {}", result.bytes_moved,
                    copied.bytes);
    }
    DV_TRY_WRAP(fsutil::RemoveAll(storage_dir_), "removing old directory");
  }
  // From here on the object works on the new root. With config_only this is the only change made,
  // and no file is moved.
  storage_dir_ = new_path;
  return result;
}

}  // namespace dv::arsredovisning
