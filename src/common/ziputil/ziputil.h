// Safe extraction of ZIP archives downloaded from the registers: every entry lands directly in
// the destination directory under its base name, hidden and empty names are refused, nothing
// can be written outside the directory, and an entry may not grow beyond a fixed size. Before
// anything is written, an entry whose declared size is over that cap, or which would expand
// from its stored size by more than a fixed ratio (a "zip bomb"), is refused; while it is
// read, the bytes written are counted and held to the declared size and the cap, so a header
// that lies gains nothing.
//
// Entries are written under a temporary name and renamed into place when complete, so a
// failed extraction never leaves a file that looks finished. The functions keep no state,
// print nothing and never close the archive (its owner does).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/fsutil/atomic_file.h"
#include "common/ziputil/archive.h"

namespace dv::common::ziputil {

// The most bytes one extracted entry may hold (10 GiB); an entry of exactly this size passes.
inline constexpr std::uint64_t kMaxFileSize = 10737418240ULL;

// The most an entry may expand (declared size over stored size). Real data compresses a few
// times over; only runs of one byte reach a thousand.
inline constexpr std::uint64_t kMaxCompressionRatio = 100;
// Small entries are not held to the ratio: they cannot fill a disk however well they pack.
inline constexpr std::uint64_t kRatioCheckedFrom = 16ULL << 20;

struct ExtractOptions {
  std::uint64_t max_file_size = kMaxFileSize;
  std::uint64_t max_ratio = kMaxCompressionRatio;
  std::uint64_t ratio_checked_from = kRatioCheckedFrom;  // declared size in bytes
};

// Streams an opened entry into `out`, counting the bytes actually written against `cap` (an
// entry of exactly `cap` bytes passes). More fails with kind Validation, "file exceeds maximum
// size (<cap> bytes): <name>", and more than the archive declares for the entry fails with
// "entry holds more than its declared <n> bytes: <name>"; read and write failures come as the
// ZIP library and the file system word them.
Status CopyEntry(EntryReader& in, fsutil::AtomicFile& out, const Entry& entry, std::uint64_t cap);

// The whole contents of an opened entry in memory, for archives inside archives; the same cap
// rule and error as CopyEntry.
Result<std::string> ReadEntry(EntryReader& in, const Entry& entry, std::uint64_t cap);

// Checks the base name of `name`: ".", "..", "/" and "" are invalid, a leading "." is a
// hidden file. The messages quote `name` as given.
Status ValidateFilename(std::string_view name);

// The absolute path of the base name of `name` inside `dir`, after ValidateFilename of that
// base name and a check that the result stays inside the directory.
Result<std::string> SafeJoin(std::string_view dir, std::string_view name);

// Extracts one entry into `dest_dir` (which must exist) under its base name and returns the
// absolute path of the file.
Result<std::string> ExtractFile(const Entry& entry, std::string_view dest_dir,
                                const ExtractOptions& opts = {});

// Extracts the first non-folder entry whose full name, compared in lower case, ends with
// `suffix` (also lower-cased).
Result<std::string> ExtractFileSuffix(const Archive& archive, std::string_view suffix,
                                      std::string_view dest_dir, const ExtractOptions& opts = {});

// Like ExtractFileSuffix, but the file is named `name` (a plain file name chosen by the caller)
// whatever the entry is called; returns its absolute path.
Result<std::string> ExtractFileSuffixAs(const Archive& archive, std::string_view suffix,
                                        std::string_view dest_dir, std::string_view name,
                                        const ExtractOptions& opts = {});

// Extracts every non-folder entry in archive order. On the first failure every file extracted
// in this call is removed again. Returns the absolute paths in archive order (a base name that
// occurs twice is overwritten by the later entry and listed twice).
Result<std::vector<std::string>> ExtractAll(const Archive& archive, std::string_view dest_dir,
                                            const ExtractOptions& opts = {});

}  // namespace dv::common::ziputil
