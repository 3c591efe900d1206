// The percentage shown while a bulk file arrives: " [ 42%]" after "Downloading ...", each
// new whole percentage written over the last with seven backspaces.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

namespace dv::downloader {

class ProgressReader {
 public:
  // total: the length the server announced; nothing is drawn unless verbose and total > 0.
  ProgressReader(std::ostream& out, std::int64_t total, bool verbose)
      : out_(&out), total_(total), verbose_(verbose) {}

  // Accounts for a chunk just read from the body and redraws the figure when its whole
  // percentage changed; the chunk is passed on unchanged.
  std::string_view Read(std::string_view chunk);

  std::int64_t Downloaded() const { return downloaded_; }

 private:
  std::ostream* out_;
  std::int64_t total_ = 0;
  std::int64_t downloaded_ = 0;
  int last_pct_ = 0;
  bool verbose_ = false;
};

}  // namespace dv::downloader
