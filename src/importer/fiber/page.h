// What the fibre importer's page loops share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/error.h"
#include "common/log/log.h"

namespace dv::importer::fiber {

// The provider a node or area is stored under: its own, else its back end's name.
template <typename T>
const std::string& ProviderOf(const T& item) {
  return item.provider.empty() ? item.backend : item.provider;
}

// A record's "properties" as stored: the JSON null when it had none.
inline std::string JSONOrNull(const std::string& json) { return json.empty() ? "null" : json; }

// Fetches pages 1, 2, ... and writes each until a page comes back empty or shorter than the
// page size (a full page is followed by one more request). Failures read
// "list <what> page N: ..." and "upsert <what> page N: ..."; each page's counts go to the log
// as "<Label> page N: F fetched, W upserted (total: T)".
template <typename T>
struct PageLoop {
  std::string what;
  std::string label;
  int page_size;
  std::function<Result<std::vector<T>>(int page)> fetch;
  std::function<Result<std::int64_t>(const std::vector<T>& items)> write;

  Result<std::int64_t> Run(const common::log::Logger& log) const {
    std::int64_t total = 0;
    for (int page = 1;; ++page) {
      DV_ASSIGN_WRAP(const std::vector<T> items, fetch(page),
                     fmt::format("list {} page {}", what, page));
      if (items.empty()) break;
      DV_ASSIGN_WRAP(const std::int64_t written, write(items),
                     fmt::format("upsert {} page {}", what, page));
      total += written;
      log("  {} page {}: {} fetched, {} upserted (total: {})\n", label, page, items.size(),
          written, total);
      if (static_cast<std::int64_t>(items.size()) < page_size) break;
    }
    return total;
  }
};

}  // namespace dv::importer::fiber
