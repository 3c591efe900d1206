// Byte streams read front to back: the interface through which the bulk-file readers take
// their input, with its two forms, an open file and a text already in memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace dv::common {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Reads up to `size` (at least 1) bytes into `buf` and returns how many it read: at least
  // one while input is left, 0 at its end. A failure is returned as an error.
  virtual Result<std::size_t> Read(char* buf, std::size_t size) = 0;
};

// An open file, read with plain read(2) calls; the descriptor is closed with the object.
class FileSource final : public ByteSource {
 public:
  // Fails with "open <path>: <reason>" (ErrorKind::kNotFound for a missing file).
  static Result<FileSource> Open(std::string path);

  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&& other) noexcept;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override;

  // Fails with "read <path>: <reason>".
  Result<std::size_t> Read(char* buf, std::size_t size) override;

 private:
  FileSource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// A text in memory, handed out in order; the text must outlive the source.
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string_view data) : data_(data) {}
  Result<std::size_t> Read(char* buf, std::size_t size) override;

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace dv::common
