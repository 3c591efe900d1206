#include "downloader/progress_reader.h"

#include <fmt/format.h>

namespace dv::downloader {

std::string_view ProgressReader::Read(std::string_view chunk) {
  downloaded_ += static_cast<std::int64_t>(chunk.size());
  if (verbose_ && total_ > 0) {
    const int pct = static_cast<int>(downloaded_ * 100 / total_);
    if (pct != last_pct_) {
      if (last_pct_ > 0) *out_ << "\b\b\b\b\b\b\b";
      last_pct_ = pct;
      *out_ << fmt::format(" [{:3}%]", pct);
      out_->flush();
    }
  }
  return chunk;
}

}  // namespace dv::downloader
