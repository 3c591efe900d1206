/*
 * Hands out stored text in capped pieces, then signals the end.
 */
#include "support/chunked_source.h"

#include <algorithm>
#include <cstring>

namespace dv::testsupport {

Result<std::size_t> ChunkedSource::Read(char* buf, std::size_t size) {
  // The failure repeats on every later read; without one, the end reads as 0 bytes.
  if (pos_ == data_.size() && fail_) {
    if (failed_) ++reads_after_failure_;
    failed_ = true;
    return *fail_;
  }
  std::size_t n = std::min(size, data_.size() - pos_);
  if (piece_ > 0) n = std::min(n, piece_);
  std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace dv::testsupport
