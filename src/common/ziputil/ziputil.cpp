#include "common/ziputil/ziputil.h"

#include <unistd.h>

#include <vector>

#include "common/fsutil/atomic_file.h"
#include "common/fsutil/path.h"
#include "common/text.h"

namespace dv::common::ziputil {

namespace {

enum class NameProblem { None, Invalid, Hidden };

NameProblem check_base(const std::string& base) {
  if (base.empty() || base == "." || base == ".." || base == "/") return NameProblem::Invalid;
  if (base.front() == '.') return NameProblem::Hidden;
  return NameProblem::None;
}

Error TooLarge(const Entry& entry, std::uint64_t cap) {
  return errorf(ErrorKind::Validation, "file exceeds maximum size ({} bytes): {}", cap,
                quote(entry.Name));
}

// Feeds the entry to `sink` chunk by chunk, at most `cap` bytes in all.
template <typename Sink>
Status ReadCapped(EntryReader& in, const Entry& entry, std::uint64_t cap, Sink&& sink) {
  std::vector<char> buf(1 << 20);
  std::uint64_t copied = 0;
  for (;;) {
    const std::uint64_t room = cap - copied;
    if (room == 0) break;
    const std::size_t want = room < buf.size() ? static_cast<std::size_t>(room) : buf.size();
    DV_ASSIGN(const std::size_t n, in.Read(buf.data(), want));
    if (n == 0) return {};
    DV_TRY(sink(std::string_view(buf.data(), n)));
    copied += n;
  }
  // Exactly at the cap: one more byte means the entry is too large.
  char extra = 0;
  DV_ASSIGN(const std::size_t n, in.Read(&extra, 1));
  if (n > 0) return TooLarge(entry, cap);
  return {};
}

// Streams the entry into `name` inside `abs_dir` through a temporary file.
Result<std::string> extract_to(const Entry& entry, const std::string& abs_dir,
                               const std::string& name, const std::string& abs_target,
                               const ExtractOptions& opts) {
  DV_ASSIGN_WRAP(EntryReader in, entry.Open(), "opening archive entry");
  DV_ASSIGN_WRAP(fsutil::AtomicFile out, fsutil::AtomicFile::Create(abs_dir, name),
                 "creating destination file");
  // On any failure `out` is discarded: neither a partial file nor its temporary stays.
  if (Status st = CopyEntry(in, out, entry, opts.max_file_size); !st.ok()) {
    if (st.error().is(ErrorKind::Validation)) return std::move(st).error();
    return std::move(st).error().wrap("extracting file");
  }
  DV_TRY_WRAP(out.Commit(), "extracting file");
  return abs_target;
}

const Entry* first_with_suffix(const Archive& archive, const std::string& lowered) {
  for (const Entry& e : archive.Entries()) {
    if (!e.IsDir && to_lower_ascii(e.Name).ends_with(lowered)) return &e;
  }
  return nullptr;
}

Error no_suffix(const std::string& lowered) {
  return errorf(ErrorKind::NotFound, "no file with suffix {} found in archive", quote(lowered));
}

}  // namespace

Status CopyEntry(EntryReader& in, fsutil::AtomicFile& out, const Entry& entry, std::uint64_t cap) {
  return ReadCapped(in, entry, cap, [&](std::string_view chunk) { return out.Write(chunk); });
}

Result<std::string> ReadEntry(EntryReader& in, const Entry& entry, std::uint64_t cap) {
  std::string data;
  DV_TRY(ReadCapped(in, entry, cap, [&](std::string_view chunk) -> Status {
    data.append(chunk);
    return {};
  }));
  return data;
}

Status ValidateFilename(std::string_view name) {
  switch (check_base(fsutil::Base(name))) {
    case NameProblem::Invalid:
      return errorf(ErrorKind::Validation, "invalid file name: {}", quote(name));
    case NameProblem::Hidden:
      return errorf(ErrorKind::Validation, "hidden file not allowed: {}", quote(name));
    case NameProblem::None:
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
    return errorf(ErrorKind::Validation, "path traversal detected: {} would escape {}", quote(name),
                  quote(dir));
  }
  return abs_path;
}

Result<std::string> ExtractFile(const Entry& entry, std::string_view dest_dir,
                                const ExtractOptions& opts) {
  const std::string base = fsutil::Base(entry.Name);
  switch (check_base(base)) {
    case NameProblem::Invalid:
      return errorf(ErrorKind::Validation, "invalid file name in archive: {}", quote(entry.Name));
    case NameProblem::Hidden:
      return errorf(ErrorKind::Validation, "hidden file in archive: {}", quote(entry.Name));
    case NameProblem::None:
      break;
  }
  const std::string target = fsutil::Join(dest_dir, base);
  DV_ASSIGN_WRAP(const std::string abs_dir, fsutil::Abs(dest_dir),
                 "resolving destination directory");
  DV_ASSIGN_WRAP(const std::string abs_target, fsutil::Abs(target), "resolving destination path");
  if (!fsutil::IsInside(abs_target, abs_dir) || abs_target == abs_dir) {
    return errorf(ErrorKind::Validation, "path traversal detected: {} would escape {}",
                  quote(entry.Name), quote(dest_dir));
  }

  return extract_to(entry, abs_dir, base, abs_target, opts);
}

Result<std::string> ExtractFileSuffix(const Archive& archive, std::string_view suffix,
                                      std::string_view dest_dir, const ExtractOptions& opts) {
  const std::string want = to_lower_ascii(suffix);
  if (const Entry* e = first_with_suffix(archive, want)) return ExtractFile(*e, dest_dir, opts);
  return no_suffix(want);
}

Result<std::string> ExtractFileSuffixAs(const Archive& archive, std::string_view suffix,
                                        std::string_view dest_dir, std::string_view name,
                                        const ExtractOptions& opts) {
  const std::string want = to_lower_ascii(suffix);
  const Entry* e = first_with_suffix(archive, want);
  if (e == nullptr) return no_suffix(want);
  DV_TRY(ValidateFilename(name));
  if (fsutil::Base(name) != name) {
    return errorf(ErrorKind::Validation, "invalid file name: {}", quote(name));
  }
  DV_ASSIGN_WRAP(const std::string abs_dir, fsutil::Abs(dest_dir),
                 "resolving destination directory");
  return extract_to(*e, abs_dir, std::string(name), fsutil::Join(abs_dir, name), opts);
}

Result<std::vector<std::string>> ExtractAll(const Archive& archive, std::string_view dest_dir,
                                            const ExtractOptions& opts) {
  std::vector<std::string> paths;
  for (const Entry& e : archive.Entries()) {
    if (e.IsDir) continue;
    auto r = ExtractFile(e, dest_dir, opts);
    if (!r.ok()) {
      for (const auto& p : paths) ::unlink(p.c_str());
      return std::move(r).error().wrap(fmt::format("extracting {}", quote(e.Name)));
    }
    paths.push_back(std::move(r).value());
  }
  return paths;
}

}  // namespace dv::common::ziputil
