/*
 * Holds one read-only descriptor that the object alone owns: Open acquires it, a move hands it
 * over and leaves -1 behind, and the destructor closes it, while the path is kept for error texts.
 */
#include "common/fsutil/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/fsutil/sys_error.h"

namespace dv::common::fsutil {

Result<InputFile> InputFile::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  return InputFile(fd, path);
}

InputFile& InputFile::operator=(InputFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> InputFile::Read(char* buf, std::size_t n) {
  if (fd_ < 0) return Errorf("read {}: file is closed", path_);
  for (;;) {
    // A short count is returned as it is, so the caller reads on until 0.
    const ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return PathError("read", path_, errno);
  }
}

}  // namespace dv::common::fsutil
