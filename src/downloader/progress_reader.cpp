/*
 * Counts the bytes of a download and logs the percentage when it changes.
 */
#include "downloader/progress_reader.h"

#include <fmt/format.h>

namespace dv::downloader {

std::string_view ProgressReader::Read(std::string_view chunk) {
  downloaded_ += static_cast<std::int64_t>(chunk.size());
  if (log_->Verbose() && total_ > 0) {
    // Multiplying first matters: 512 of 2048 gives 25, while dividing first would give 0.
    const int pct = static_cast<int>(downloaded_ * 100 / total_);
    if (pct != last_pct_) {
      (*log_)("{} [{:3}%]", last_pct_ > 0 ? "\b\b\b\b\b\b\b" : "", pct);
      last_pct_ = pct;
    }
  }
  return chunk;
}

}  // namespace dv::downloader
