// A file opened to be read once from start to end, in chunks the caller chooses: what the
// streaming readers of register files take their bytes from.
#pragma once

#include <cstddef>
#include <string>

#include "common/error.h"

namespace dv::common::fsutil {

class InputFile {
 public:
  // "open <path>: <reason>" on failure (not-found kind for a missing file).
  static Result<InputFile> Open(const std::string& path);

  InputFile(InputFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  InputFile& operator=(InputFile&& o) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Up to n bytes into buf; 0 at the end of the file. "read <path>: <reason>" on failure
  // (a directory fails here).
  Result<std::size_t> Read(char* buf, std::size_t n);

  const std::string& Path() const { return path_; }

 private:
  InputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace dv::common::fsutil
