/*
 * Hands out bytes in order from a descriptor or from a text in memory, with 0 as the end of input
 * in both. File calls interrupted by a signal are repeated; other failures come back as errors
 * naming the path.
 */
#include "common/byte_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/fsutil/sys_error.h"

namespace dv::common {

Result<FileSource> FileSource::Open(std::string path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fsutil::PathError("open", path, errno);
  return FileSource(fd, std::move(path));
}

// Leaves -1 in `other`, so its destructor closes nothing and the descriptor keeps a single owner.
FileSource::FileSource(FileSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> FileSource::Read(char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fsutil::PathError("read", path_, errno);
  }
}

Result<std::size_t> StringSource::Read(char* buf, std::size_t size) {
  // With 10 bytes held, pos_ at 8 and size 4, this gives 2; the next call gives 0.
  const std::size_t n = std::min(size, data_.size() - pos_);
  if (n > 0) std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace dv::common
