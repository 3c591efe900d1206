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
      : out(&out), total(total), verbose(verbose) {}

  // Accounts for a chunk just read from the body and redraws the figure when its whole
  // percentage changed; the chunk is passed on unchanged.
  std::string_view Read(std::string_view chunk);

  std::int64_t Downloaded() const { return downloaded; }

 private:
  std::ostream* out;
  std::int64_t total = 0;
  std::int64_t downloaded = 0;
  int lastPct = 0;
  bool verbose = false;
};

}  // namespace dv::downloader
