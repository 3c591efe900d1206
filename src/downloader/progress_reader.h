// The percentage shown while a bulk file arrives: " [ 42%]" after "Downloading ...", each
// new whole percentage written over the last with seven backspaces.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/log/log.h"

namespace dv::downloader {

class ProgressReader {
 public:
  // total: the length the server announced; nothing is drawn unless the log is verbose and
  // total > 0. The log must outlive the reader.
  ProgressReader(const common::log::Logger& log, std::int64_t total) : log_(&log), total_(total) {}

  // Accounts for a chunk just read from the body and redraws the figure when its whole
  // percentage changed; the chunk is passed on unchanged.
  std::string_view Read(std::string_view chunk);

  std::int64_t Downloaded() const { return downloaded_; }

 private:
  const common::log::Logger* log_;
  std::int64_t total_ = 0;
  std::int64_t downloaded_ = 0;
  int last_pct_ = 0;
};

}  // namespace dv::downloader
