/*
 * Saves response bodies as numbered files and serves them back in order. For saving, a path
 * becomes an endpoint name, PrepareResponseDir makes its directory, Next gives the number and
 * WriteResponseFile stores the body. Replay draws its numbers from the same counters, so calls to
 * Next and Replay for one endpoint advance each other.
 */
#include "scbapi/responses.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/fsutil/atomic_file.h"
#include "common/fsutil/path.h"
#include "common/fsutil/sys_error.h"

namespace dv::scbapi {

namespace fsutil = common::fsutil;

std::string EndpointName(std::string_view path) {
  if (path.empty()) return "unknown";
  const std::string base = fsutil::Base(path);
  // The name serves as a directory below the root, so elements that would lead to the root itself
  // or above it are replaced.
  if (base == "." || base == ".." || base == "/" || base.empty()) return "unknown";
  return base;
}

std::string BatchFileName(int n) { return fmt::format("batch_{:03d}.json", n); }

Result<std::string> PrepareResponseDir(const std::string& root, const std::string& endpoint) {
  const std::string dir = fsutil::Join(root, endpoint);
  DV_TRY(fsutil::MkdirAll(root, 0700));
  // Opening checks that neither level is a symbolic link.
  DV_TRY(fsutil::Directory::Open(root));
  // Comes after the root has been opened, so a linked root is refused before the endpoint level is
  // created under it.
  DV_TRY(fsutil::MkdirAll(dir, 0700));
  DV_TRY(fsutil::Directory::Open(dir));
  return dir;
}

Result<std::string> WriteResponseFile(const std::string& dir, int n, std::string_view body) {
  DV_ASSIGN(auto file, fsutil::AtomicFile::Create(dir, BatchFileName(n), 0600));
  DV_TRY(file.Write(body));
  DV_TRY(file.Commit());
  return file.Path();
}

int ResponseCounters::Next(const std::string& endpoint) {
  std::lock_guard lk(mu_);
  // A new endpoint's entry starts at 0, so its first number is 1.
  return ++counters_[endpoint];
}

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a link at the last element counts as existing; ReadCapped then
  // refuses to open it.
  return ::lstat(path.c_str(), &st) == 0;
}

Result<std::string> ReadCapped(const std::string& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fsutil::PathError("open", path, errno);
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fsutil::PathError("read", path, err);
    }
    if (n == 0) break;
    // Checked before appending, so out never grows past max_bytes; a file of exactly that size
    // passes.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return Errorf(ErrorKind::kValidation, "replay file {} is larger than {} bytes", path,
                    max_bytes);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<ResponseCounters::Replayed> ResponseCounters::Replay(const std::string& root,
                                                            const std::string& endpoint,
                                                            std::size_t max_bytes) {
  const std::string dir = fsutil::Join(root, endpoint);
  int n = 0;
  {
    // The lock covers just the claiming of a number; the file is read outside it, so a slow read
    // does not hold up other callers.
    std::lock_guard lk(mu_);
    int& counter = counters_[endpoint];
    if (counter == 0) {
      for (int m = 1; m <= 1000; ++m) {
        if (Exists(fsutil::Join(dir, BatchFileName(m)))) {
          // One below the file found, as the increment follows: if batch_007.json is the lowest,
          // the counter becomes 6 and n is 7. If none is found it stays 0 and n is 1.
          counter = m - 1;
          break;
        }
      }
    }
    // The number is used up even if the read below fails, so the next call tries the following
    // file.
    n = ++counter;
  }
  Replayed r;
  r.number = n;
  r.path = fsutil::Join(dir, BatchFileName(n));
  auto body = ReadCapped(r.path, max_bytes);
  if (!body.ok()) {
    // A validation error, such as a file over the limit, keeps its kind; other open and read
    // failures are reported as kNotFound.
    if (body.error().Is(ErrorKind::kValidation)) return std::move(body).error();
    return Errorf(ErrorKind::kNotFound, "replay file not found: {} (end of saved responses?)",
                  r.path);
  }
  r.body = std::move(body).value();
  return r;
}

}  // namespace dv::scbapi
