/*
 * Extracts archive entries into one directory under plain file names, within limits on size and
 * expansion. Suffix search and whole-archive extraction pick entries and settle a file name, then
 * meet in ExtractTo, which checks the declared sizes, opens the entry, creates a temporary file,
 * copies and commits. Copying runs through ReadCapped, shared with the in-memory reader, which
 * counts the bytes that really arrive. The order matters: refusals by name or declared size come
 * before any file is created, and the commit comes last, after the entry has been read to its end.
 */
#include "common/ziputil/ziputil.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/fsutil/atomic_file.h"
#include "common/fsutil/path.h"
#include "common/text.h"

namespace dv::common::ziputil {

namespace {

enum class NameProblem { kNone, kInvalid, kHidden };

NameProblem CheckBase(const std::string& base) {
  // Tested before the leading dot, so "." and ".." count as invalid, not hidden; the empty case
  // also guards front().
  if (base.empty() || base == "." || base == ".." || base == "/") return NameProblem::kInvalid;
  if (base.front() == '.') return NameProblem::kHidden;
  return NameProblem::kNone;
}

Error TooLarge(const Entry& entry, std::uint64_t cap) {
  return Errorf(ErrorKind::kValidation, "file exceeds maximum size ({} bytes): {}", cap,
                Quote(entry.name));
}

// Refuses an entry by what the archive declares, before anything is written.
Status CheckDeclared(const Entry& entry, const ExtractOptions& opts) {
  if (!entry.sizes_known) return {};
  if (entry.size > opts.max_file_size) return TooLarge(entry, opts.max_file_size);
  // With the defaults, 20971520 declared bytes against 200000 stored exceed 100 * 200000 =
  // 20000000 and are refused; 210000 stored would pass. A stored size of 0 counts as 1.
  if (entry.size >= opts.ratio_checked_from &&
      entry.size > opts.max_ratio * std::max<std::uint64_t>(entry.compressed_size, 1)) {
    return Errorf(ErrorKind::kValidation,
                  "entry would expand more than {} times ({} bytes stored, {} declared): {}",
                  opts.max_ratio, entry.compressed_size, entry.size, Quote(entry.name));
  }
  return {};
}

// Feeds the entry to `sink` chunk by chunk, at most `cap` bytes in all and never more than the
// archive declares for it: a header that understates the entry does not get to write more.
template <typename Sink>
Status ReadCapped(EntryReader& in, const Entry& entry, std::uint64_t cap, Sink&& sink) {
  const std::uint64_t limit = entry.sizes_known ? std::min(cap, entry.size) : cap;
  std::vector<char> buf(1 << 20);
  std::uint64_t copied = 0;
  for (;;) {
    const std::uint64_t room = limit - copied;
    // A read of 0 bytes would return 0 and look like the end of the entry, so the limit needs its
    // own way out.
    if (room == 0) break;
    const std::size_t want = room < buf.size() ? static_cast<std::size_t>(room) : buf.size();
    DV_ASSIGN(const std::size_t n, in.Read(buf.data(), want));
    if (n == 0) return {};
    DV_TRY(sink(std::string_view(buf.data(), n)));
    copied += n;
  }
  // Exactly at the limit: one more byte means the entry is too large.
  char extra = 0;
  // This read also brings the ZIP library to the end of the entry, where it checks the checksum.
  DV_ASSIGN(const std::size_t n, in.Read(&extra, 1));
  if (n == 0) return {};
  // With cap 10 and 4 bytes declared, a fifth byte breaks the declaration; with 10 or more
  // declared, an eleventh breaks the cap. The sink already holds `limit` bytes by now, so callers
  // must drop them.
  if (limit < cap) {
    return Errorf(ErrorKind::kValidation, "entry holds more than its declared {} bytes: {}",
                  limit, Quote(entry.name));
  }
  return TooLarge(entry, cap);
}

// Streams the entry into `name` inside `abs_dir` through a temporary file.
Result<std::string> ExtractTo(const Entry& entry, const std::string& abs_dir,
                               const std::string& name, const std::string& abs_target,
                               const ExtractOptions& opts) {
  DV_TRY(CheckDeclared(entry, opts));
  DV_ASSIGN_WRAP(EntryReader in, entry.Open(), "opening archive entry");
  DV_ASSIGN_WRAP(fsutil::AtomicFile out, fsutil::AtomicFile::Create(abs_dir, name),
                 "creating destination file");
  // On any failure `out` is discarded: neither a partial file nor its temporary stays.
  if (Status st = CopyEntry(in, out, entry, opts.max_file_size); !st.ok()) {
    // Validation errors already name the entry and pass through unwrapped.
    if (st.error().Is(ErrorKind::kValidation)) return std::move(st).error();
    return std::move(st).error().Wrap("extracting file");
  }
  DV_TRY_WRAP(out.Commit(), "extracting file");
  // Only reported, not used for writing: callers must pass the path of `name` in `abs_dir`.
  return abs_target;
}

// `lowered` must already be in lower case; an empty one matches the first file. The pointer is
// into the archive's own list.
const Entry* FirstWithSuffix(const Archive& archive, const std::string& lowered) {
  for (const Entry& e : archive.Entries()) {
    if (!e.is_dir && ToLowerAscii(e.name).ends_with(lowered)) return &e;
  }
  return nullptr;
}

Error NoSuffix(const std::string& lowered) {
  return Errorf(ErrorKind::kNotFound, "no file with suffix {} found in archive", Quote(lowered));
}

}  // namespace

Status CopyEntry(EntryReader& in, fsutil::AtomicFile& out, const Entry& entry, std::uint64_t cap) {
  return ReadCapped(in, entry, cap, [&](std::string_view chunk) { return out.Write(chunk); });
}

Result<std::string> ReadEntry(EntryReader& in, const Entry& entry, std::uint64_t cap) {
  std::string data;
  DV_TRY(ReadCapped(in, entry, cap, [&](std::string_view chunk) -> Status {
    // Grows with the bytes that arrive; nothing is reserved on the word of the declared size.
    data.append(chunk);
    return {};
  }));
  return data;
}

// Folders in front are not judged: "a/b.csv" passes because "b.csv" does. Callers must use the
// base name, not `name`, as the file to write.
Status ValidateFilename(std::string_view name) {
  switch (CheckBase(fsutil::Base(name))) {
    case NameProblem::kInvalid:
      return Errorf(ErrorKind::kValidation, "invalid file name: {}", Quote(name));
    case NameProblem::kHidden:
      return Errorf(ErrorKind::kValidation, "hidden file not allowed: {}", Quote(name));
    case NameProblem::kNone:
      break;
  }
  return {};
}

Result<std::string> SafeJoin(std::string_view dir, std::string_view name) {
  const std::string base = fsutil::Base(name);
  DV_TRY(ValidateFilename(base));
  const std::string joined = fsutil::Join(dir, base);
  DV_ASSIGN_WRAP(const std::string abs_dir, fsutil::Abs(dir), "resolving directory");
  DV_ASSIGN_WRAP(const std::string abs_path, fsutil::Abs(joined), "resolving path");
  if (!fsutil::IsInside(abs_path, abs_dir)) {
    return Errorf(ErrorKind::kValidation, "path traversal detected: {} would escape {}", Quote(name),
                  Quote(dir));
  }
  return abs_path;
}

Result<std::string> ExtractFile(const Entry& entry, std::string_view dest_dir,
                                const ExtractOptions& opts) {
  const std::string base = fsutil::Base(entry.name);
  // Not ValidateFilename, so that the error speaks of the archive and quotes the full stored name.
  switch (CheckBase(base)) {
    case NameProblem::kInvalid:
      return Errorf(ErrorKind::kValidation, "invalid file name in archive: {}", Quote(entry.name));
    case NameProblem::kHidden:
      return Errorf(ErrorKind::kValidation, "hidden file in archive: {}", Quote(entry.name));
    case NameProblem::kNone:
      break;
  }
  const std::string target = fsutil::Join(dest_dir, base);
  DV_ASSIGN_WRAP(const std::string abs_dir, fsutil::Abs(dest_dir),
                 "resolving destination directory");
  DV_ASSIGN_WRAP(const std::string abs_target, fsutil::Abs(target), "resolving destination path");
  if (!fsutil::IsInside(abs_target, abs_dir) || abs_target == abs_dir) {
    return Errorf(ErrorKind::kValidation, "path traversal detected: {} would escape {}",
                  Quote(entry.name), Quote(dest_dir));
  }

  return ExtractTo(entry, abs_dir, base, abs_target, opts);
}

Result<std::string> ExtractFileSuffix(const Archive& archive, std::string_view suffix,
                                      std::string_view dest_dir, const ExtractOptions& opts) {
  const std::string want = ToLowerAscii(suffix);
  if (const Entry* e = FirstWithSuffix(archive, want)) return ExtractFile(*e, dest_dir, opts);
  return NoSuffix(want);
}

Result<std::string> ExtractFileSuffixAs(const Archive& archive, std::string_view suffix,
                                        std::string_view dest_dir, std::string_view name,
                                        const ExtractOptions& opts) {
  const std::string want = ToLowerAscii(suffix);
  const Entry* e = FirstWithSuffix(archive, want);
  if (e == nullptr) return NoSuffix(want);
  DV_TRY(ValidateFilename(name));
  // ValidateFilename looks at the base alone; this refuses "a/b.csv", which keeps the plain join
  // below inside the directory.
  if (fsutil::Base(name) != name) {
    return Errorf(ErrorKind::kValidation, "invalid file name: {}", Quote(name));
  }
  DV_ASSIGN_WRAP(const std::string abs_dir, fsutil::Abs(dest_dir),
                 "resolving destination directory");
  return ExtractTo(*e, abs_dir, std::string(name), fsutil::Join(abs_dir, name), opts);
}

Result<std::vector<std::string>> ExtractAll(const Archive& archive, std::string_view dest_dir,
                                            const ExtractOptions& opts) {
  std::vector<std::string> paths;
  for (const Entry& e : archive.Entries()) {
    // Folders are not recreated: "a/x.csv" and "b/x.csv" both end up as "x.csv".
    if (e.is_dir) continue;
    auto r = ExtractFile(e, dest_dir, opts);
    if (!r.ok()) {
      // The failed entry left no file of its own. A path listed twice is unlinked twice, and the
      // second failure is ignored.
      for (const auto& p : paths) ::unlink(p.c_str());
      return std::move(r).error().Wrap(fmt::format("extracting {}", Quote(e.name)));
    }
    paths.push_back(std::move(r).value());
  }
  return paths;
}

}  // namespace dv::common::ziputil
