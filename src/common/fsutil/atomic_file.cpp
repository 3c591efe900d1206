/*
 * Writes files so that the target name changes only once the content is complete. Data goes to a
 * temporary file in the target's directory, is flushed on Commit and then renamed over the target;
 * an AtomicFile destroyed before that removes its temporary. Operations on the entries go through
 * an open directory descriptor, so they keep acting on the same directory even if its path is
 * changed. Temporaries come with a random name and a lock, or with a caller-chosen name that keeps
 * writers apart. Further helpers create directories and find or remove temporaries left behind.
 */
#include "common/fsutil/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "common/fsutil/path.h"
#include "common/fsutil/sys_error.h"
#include "common/text.h"

namespace dv::common::fsutil {

namespace {

// Create builds its temporary names from these two parts and the cleanup functions recognize them
// by the same parts, so a change makes existing leftovers unrecognizable.
constexpr std::string_view kTempPrefix = ".dv-";
constexpr std::string_view kTempSuffix = ".part";

std::string RandomSuffix() {
  unsigned char bytes[8];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  // Two hex digits for each byte give 16 characters, none of them a slash.
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Resets the caller's variable, so a second call does nothing and cannot close a descriptor number
// that has since been reused.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Accepts a single path element, since a slash or ".." would let the *at calls reach outside the
// opened directory.
Status CheckPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return Errorf(ErrorKind::kValidation, "invalid file name: {}", Quote(name));
  }
  return {};
}

// Whether the entry `name` in the directory was last changed `age` ago or longer.
bool OlderThan(int dirfd, const std::string& name, std::chrono::seconds age) {
  struct stat st {};
  // A link is judged by its own time, not its target's. An entry that cannot be read, or is a
  // directory, counts as not old, so CreateNamed leaves it alone.
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  const auto mtime = std::chrono::system_clock::time_point(
      std::chrono::seconds(st.st_mtim.tv_sec) +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::chrono::system_clock::now() - mtime >= age;
}

}  // namespace

// Works upwards until an existing ancestor is found, then creates the missing levels on the way
// back. stat follows links, so a link to a directory is accepted here. Existing directories keep
// their mode.
Status MkdirAll(const std::string& path, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, ENOTDIR);
  }
  const std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") DV_TRY(MkdirAll(parent, mode));
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    // Saved because the stat below may overwrite errno.
    const int err = errno;
    // Someone else may have made it in the meantime.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, err);
  }
  return {};
}

// Links may lead to root itself, but no element below it may be one. For "a//b/./c" it makes a,
// a/b and a/b/c. A ".." fails when it is reached, so directories named before it may already
// exist.
Status MkdirAllBelow(const std::string& root, std::string_view rel, unsigned mode) {
  DV_TRY(MkdirAll(root, mode));
  std::string path = root;
  std::size_t i = 0;
  // The last element ends at rel.size(), which moves i one past the size and stops the loop: for
  // "a/b", i goes 0, 2, 4.
  while (i <= rel.size()) {
    const std::size_t slash = std::min(rel.find('/', i), rel.size());
    const std::string_view el = rel.substr(i, slash - i);
    i = slash + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") return Errorf(ErrorKind::kValidation, "invalid directory name: {}", Quote(rel));
    path = Join(path, el);
    // An existing entry is no error yet; the lstat that follows decides whether it is a real
    // directory.
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return PathError("mkdir", path, errno);
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return PathError("mkdir", path, errno);
    if (S_ISLNK(st.st_mode)) return Errorf("directory is a symbolic link: {}", Quote(path));
    if (!S_ISDIR(st.st_mode)) return PathError("mkdir", path, ENOTDIR);
  }
  return {};
}

Result<Directory> Directory::Open(const std::string& given) {
  // A trailing "/" or "/." would make the kernel follow a link in the last element.
  const std::string path = Clean(given);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    // With O_DIRECTORY and O_NOFOLLOW together a link may be reported as ELOOP or as ENOTDIR;
    // lstat tells the second case from a plain file.
    if (err == ELOOP ||
        (err == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
      return Errorf("directory is a symbolic link: {}", Quote(given));
    }
    return PathError("open", given, err);
  }
  return Directory(fd, path);
}

// The duplicate shares its read position with fd_, so the stream is rewound for a repeated call to
// start at the first entry. For the same reason, calls on one Directory must not overlap.
Result<std::vector<std::string>> Directory::Names() const {
  // The stream gets a descriptor of its own: closing it must not close ours.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return PathError("open", path_, errno);
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    // A failed fdopendir leaves the descriptor with us, so it is closed by hand, after errno is
    // saved. On success closedir closes it.
    const int err = errno;
    ::close(fd);
    return PathError("open", path_, err);
  }
  ::rewinddir(stream);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(stream)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  return names;
}

Directory& Directory::operator=(Directory&& o) noexcept {
  if (this != &o) {
    CloseFd(fd_);
    // The source is left with -1, so its destructor does not close the descriptor now held here.
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

Directory::~Directory() { CloseFd(fd_); }

Result<AtomicFile> AtomicFile::Create(const std::string& dir, const std::string& name,
                                      unsigned mode) {
  const std::string path = Join(dir, name);
  DV_TRY(CheckPlainName(name));
  DV_ASSIGN(Directory d, Directory::Open(dir));
  struct stat st {};
  // A file cannot be renamed over a directory, so this is reported before any data is written. A
  // target that does not exist yet passes.
  if (::fstatat(d.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    return PathError("open", path, EISDIR);
  }
  // Only a name collision is retried, each time with a new random name; other errors return at
  // once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = std::string(kTempPrefix) + RandomSuffix() + std::string(kTempSuffix);
    const int fd =
        ::openat(d.Fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 static_cast<mode_t>(mode));
    if (fd >= 0) {
      // Held until the descriptor closes, by Commit, Discard or the process's end: a file
      // nobody holds was left behind (IsLeftoverTemporary).
      ::flock(fd, LOCK_EX | LOCK_NB);
      return AtomicFile(std::move(d), name, std::move(temp), fd, path);
    }
    if (errno != EEXIST) return PathError("open", Join(dir, temp), errno);
  }
  return PathError("open", path, EEXIST);
}

// The agreed temporary name acts as a claim: while it exists and is younger than stale_after, a
// second writer gets EEXIST. No flock is taken here, so age alone decides when a claim has lapsed.
Result<AtomicFile> AtomicFile::CreateNamed(const std::string& dir, const std::string& name,
                                           const std::string& temp_name,
                                           std::chrono::seconds stale_after, unsigned mode) {
  DV_TRY(CheckPlainName(name));
  DV_TRY(CheckPlainName(temp_name));
  // With equal names the file would be written in place under its final name, and Discard would
  // delete the target.
  if (temp_name == name) {
    return Errorf(ErrorKind::kValidation, "temporary name equals the file name: {}", Quote(name));
  }
  DV_ASSIGN(Directory d, Directory::Open(dir));
  struct stat st {};
  if (::fstatat(d.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    return PathError("open", Join(dir, name), EISDIR);
  }
  const std::string temp_path = Join(dir, temp_name);
  // The second round runs only after a stale temporary was removed; if another writer takes the
  // name in between, the call gives up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd =
        ::openat(d.Fd(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 static_cast<mode_t>(mode));
    if (fd >= 0) {
      AtomicFile f(std::move(d), name, temp_name, fd, Join(dir, name));
      // Makes Commit check that the temporary is still this writer's file.
      f.named_ = true;
      return f;
    }
    const int err = errno;
    if (err != EEXIST) return PathError("open", temp_path, err);
    // unlinkat removes a link itself, never what it points to.
    if (attempt > 0 || !OlderThan(d.Fd(), temp_name, stale_after) ||
        ::unlinkat(d.Fd(), temp_name.c_str(), 0) != 0) {
      break;
    }
  }
  return PathError("open", temp_path, EEXIST);
}

AtomicFile::AtomicFile(Directory dir, std::string name, std::string temp, int fd, std::string path)
    : dir_(std::move(dir)),
      name_(std::move(name)),
      temp_(std::move(temp)),
      fd_(fd),
      path_(std::move(path)) {}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : dir_(std::move(o.dir_)),
      name_(std::move(o.name_)),
      temp_(std::move(o.temp_)),
      fd_(std::exchange(o.fd_, -1)),
      path_(std::move(o.path_)),
      written_(o.written_),
      named_(o.named_) {
  // A moved-from string may keep its text; a name left here would let the source's destructor
  // delete the temporary now owned by this object.
  o.temp_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& o) noexcept {
  if (this != &o) {
    // Must come before dir_ is replaced, because removing the old temporary needs the old
    // directory descriptor.
    Discard();
    dir_ = std::move(o.dir_);
    name_ = std::move(o.name_);
    temp_ = std::exchange(o.temp_, std::string());
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
    written_ = o.written_;
    named_ = o.named_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { Discard(); }

// write may accept only part of the data, so the loop goes on with the rest. written_ also counts
// bytes accepted before a failure.
Status AtomicFile::Write(std::string_view data) {
  if (fd_ < 0) return Errorf("write {}: file already closed", path_);
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path_, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    written_ += n;
  }
  return {};
}

// The order matters: flush, check ownership, close, rename. Renaming before the flush could leave
// the target name on incomplete content after a crash. The object is finished afterwards, whether
// this succeeds or fails, and a second call returns an error.
Status AtomicFile::Commit() {
  if (fd_ < 0) return Errorf("close {}: file already closed", path_);
  if (::fsync(fd_) != 0) {
    // Saved because Discard makes system calls that may change errno.
    const int err = errno;
    Discard();
    return PathError("sync", path_, err);
  }
  if (named_) {
    // Another writer may have replaced a name everyone can see: rename only our own file.
    struct stat mine {};
    struct stat there {};
    // Inode and device together identify a file. The comparison needs fd_ still open, since that
    // keeps our inode number from being given to a new file.
    if (::fstat(fd_, &mine) != 0 ||
        ::fstatat(dir_.Fd(), temp_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        mine.st_ino != there.st_ino || mine.st_dev != there.st_dev) {
      CloseFd(fd_);
      temp_.clear();  // not ours to remove any more
      return Errorf("rename {}: the temporary file was replaced by another writer", path_);
    }
  }
  const int rc = ::close(fd_);
  // Cleared even when close fails: Linux has released the number by then, and closing it again
  // could hit another file.
  fd_ = -1;
  if (rc != 0) {
    const int err = errno;
    Discard();
    return PathError("close", path_, err);
  }
  // Both names are in one directory, so the rename replaces the target in a single step: someone
  // opening it gets the old file or the new one.
  if (::renameat(dir_.Fd(), temp_.c_str(), dir_.Fd(), name_.c_str()) != 0) {
    const int err = errno;
    Discard();
    return PathError("rename", path_, err);
  }
  // The temporary name no longer exists; clearing it turns the Discard in the destructor into a
  // no-op.
  temp_.clear();
  return {};
}

// Empty after Commit or Discard, when there is no temporary to name.
std::string AtomicFile::TempPath() const {
  return temp_.empty() ? std::string() : Join(dir_.Path(), temp_);
}

// May be called repeatedly and on a moved-from object, as the descriptor and name are reset each
// time. Removal is best effort: an unlink error is not reported.
void AtomicFile::Discard() {
  CloseFd(fd_);
  if (!temp_.empty() && dir_.Fd() >= 0) ::unlinkat(dir_.Fd(), temp_.c_str(), 0);
  temp_.clear();
}

namespace {

bool IsTemporaryName(std::string_view name) {
  return name.starts_with(kTempPrefix) && name.ends_with(kTempSuffix);
}

}  // namespace

// Age is the only test, so idle must be longer than a live writer may pause between writes. An
// unreadable directory yields 0, the same as nothing to remove.
int RemoveAbandonedTemporaries(const std::string& dir, std::chrono::seconds idle) {
  auto d = Directory::Open(dir);
  if (!d.ok()) return 0;
  auto names = d->Names();
  if (!names.ok()) return 0;
  const auto cutoff = std::chrono::system_clock::now() - idle;
  const std::int64_t cutoff_sec =
      std::chrono::duration_cast<std::chrono::seconds>(cutoff.time_since_epoch()).count();
  int removed = 0;
  for (const std::string& name : *names) {
    if (!IsTemporaryName(name)) continue;
    struct stat st {};
    if (::fstatat(d->Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    // Compared in whole seconds, with a tie keeping the file: at time 1000.5 and idle 60 the
    // cutoff is 940, so a file from 940 stays and one from 939 goes.
    if (static_cast<std::int64_t>(st.st_mtim.tv_sec) >= cutoff_sec) continue;
    if (::unlinkat(d->Fd(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

// Relies on the lock Create holds while its descriptor is open. flock belongs to the open file, so
// this separate open conflicts with a writer even inside the same process. Nothing is removed
// here.
bool IsLeftoverTemporary(const Directory& dir, const std::string& name) {
  if (!IsTemporaryName(name)) return false;
  // O_NONBLOCK keeps the open from hanging on a FIFO with a matching name; the S_ISREG test then
  // rules it out.
  const int fd = ::openat(dir.Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The lock is free only when no writer lives; taking it here is harmless, closing drops it.
  const bool abandoned = regular && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return abandoned;
}

}  // namespace dv::common::fsutil
