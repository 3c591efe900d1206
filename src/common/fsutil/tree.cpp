/*
 * Walks, measures, removes, resolves and copies on the file system. Walk and MeasureTree share the
 * recursive WalkDir, which examines each entry with lstat before deciding whether to descend.
 * Canonical tries realpath on ever shorter leading parts of a path. CopyRegularFile relies on
 * destructors to close its descriptors and to undo a copy that stops early.
 */
#include "common/fsutil/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>
#include <filesystem>

#include "common/fsutil/path.h"
#include "common/fsutil/sys_error.h"

namespace dv::common::fsutil {

namespace {

// Closes a descriptor once; the explicit Close reports its error.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  int Close() {
    const int fd = fd_;
    // Cleared before the call, so the destructor does not close the same number again, even when
    // close reports an error; by then it may belong to another file.
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

Status WalkDir(const std::string& dir, const std::string& rel,
               const std::function<Status(const TreeEntry&)>& fn) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return {};
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // The listing is complete and closed before any recursion, so a deep tree does not hold one open
  // directory per level.
  d.reset();
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    TreeEntry entry;
    entry.path = dir + "/" + name;
    entry.rel = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    // An entry may vanish between the listing and this call; it is skipped.
    if (::lstat(entry.path.c_str(), &st) != 0) continue;
    entry.mode = st.st_mode;
    entry.size = static_cast<std::int64_t>(st.st_size);
    DV_TRY(fn(entry));
    // The mode comes from lstat, so a link to a directory counts as a link and is not entered.
    if (entry.IsDir()) DV_TRY(WalkDir(entry.path, entry.rel, fn));
  }
  return {};
}

}  // namespace

bool TreeEntry::IsDir() const { return S_ISDIR(mode); }
bool TreeEntry::IsRegular() const { return S_ISREG(mode); }

Status Walk(const std::string& root, const std::function<Status(const TreeEntry&)>& fn) {
  // Trailing separators would be doubled in the entry paths. A lone "/" must stay, since an empty
  // start could not be opened.
  std::string start = root;
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  return WalkDir(start, "", fn);
}

TreeSize MeasureTree(const std::string& root) {
  TreeSize size;
  (void)Walk(root, [&size](const TreeEntry& e) -> Status {
    // A link counts as one file with its own lstat size, not its target's. The callback returns no
    // error, so the walk's status carries nothing.
    if (!e.IsDir()) {
      ++size.files;
      size.bytes += e.size;
    }
    return {};
  });
  return size;
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return PathError("remove", path, ec.value());
  return {};
}

Result<std::string> Canonical(const std::string& path) {
  DV_ASSIGN(std::string abs, Abs(path));
  // Resolve the longest leading part that exists; what follows is appended as written.
  std::string head = abs;
  std::string tail;
  // For "/a/link/x/y" where x does not exist, realpath fails twice while y and then x move into
  // tail; it succeeds on "/a/link", and "x/y" is joined to the link's target.
  while (true) {
    std::unique_ptr<char, void (*)(void*)> real(::realpath(head.c_str(), nullptr), &::free);
    if (real) return tail.empty() ? std::string(real.get()) : Join(real.get(), tail);
    if (errno != ENOENT && errno != ENOTDIR) return PathError("realpath", head, errno);
    // Dir("/") is "/" again, so the loop has to end here.
    if (head == "/") return abs;
    const std::string base = Base(head);
    tail = tail.empty() ? base : base + "/" + tail;
    head = Dir(head);
  }
}

Status CopyRegularFile(const std::string& src, const std::string& dst, unsigned mode) {
  Fd in(::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.Get() < 0) return PathError("open", src, errno);
  struct stat st {};
  // Examines the opened descriptor rather than the path, so the check holds for the very file that
  // is read.
  if (::fstat(in.Get(), &st) != 0) return PathError("stat", src, errno);
  if (!S_ISREG(st.st_mode)) return Errorf("{}: not a regular file", src);
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.Get() < 0) return PathError("open", dst, errno);
  // A copy that fails leaves no partial file under the target's name.
  struct Unlinker {
    // Armed only after the exclusive open succeeded, so it cannot remove a file that was there
    // before.
    const std::string& path;
    bool armed = true;
    ~Unlinker() {
      if (armed) ::unlink(path.c_str());
    }
  } partial{dst};
  std::vector<char> buf(1 << 20);
  while (true) {
    const ssize_t n = ::read(in.Get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", src, errno);
    }
    if (n == 0) break;
    // One write may take fewer bytes than offered; the rest follows from off.
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(out.Get(), buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return PathError("write", dst, errno);
      }
      off += w;
    }
  }
  if (::fsync(out.Get()) != 0) return PathError("fsync", dst, errno);
  if (out.Close() != 0) return PathError("close", dst, errno);
  if (in.Close() != 0) return PathError("close", src, errno);
  // Disarmed last: a failed flush or close of either file still removes the copy.
  partial.armed = false;
  return {};
}

}  // namespace dv::common::fsutil
