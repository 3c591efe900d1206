#include "downloader/progress_reader.h"

#include <fmt/format.h>

namespace dv::downloader {

std::string_view ProgressReader::Read(std::string_view chunk) {
  downloaded += static_cast<std::int64_t>(chunk.size());
  if (verbose && total > 0) {
    const int pct = static_cast<int>(downloaded * 100 / total);
    if (pct != lastPct) {
      if (lastPct > 0) *out << "\b\b\b\b\b\b\b";
      lastPct = pct;
      *out << fmt::format(" [{:3}%]", pct);
      out->flush();
    }
  }
  return chunk;
}

}  // namespace dv::downloader
