// The step-by-step lines of the land-survey importers: "[tag] " and the text on standard
// output, only when verbose is on.
#pragma once

#include <iostream>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "importer/stats.h"

namespace dv::importer::lantmateriet {

struct StepLog {
  bool on = false;
  std::string_view tag;

  template <typename... Args>
  void operator()(fmt::format_string<Args...> f, Args&&... args) const {
    if (!on) return;
    std::cout << "[" << tag << "] " << fmt::format(f, std::forward<Args>(args)...) << std::flush;
  }

  // "Import completed: ..." with the counts, the time to the millisecond and the rate of
  // TotalRecords per second.
  void Completed(const Stats& s) const;
};

}  // namespace dv::importer::lantmateriet
