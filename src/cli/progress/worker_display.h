// The live display of parallel downloads: one line per worker slot with its item, a bar and
// a percentage, and an overall line with the total progress. Drawn through a MultiLineWriter;
// no lock of its own (the caller serialises draws).
#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/progress/bar.h"
#include "cli/progress/multiline.h"

namespace dv::cli::progress {

// One worker slot as the caller reports it.
struct WorkerState {
  int id = 0;
  bool active = false;
  std::string label;     // a short key, such as a municipality code
  std::string sub_label;  // a longer name, cut to 25 bytes on screen
  int percent = 0;       // progress of the current item, 0 to 100
  std::int64_t current = 0;
  std::int64_t total = 0;
};

class MultiWorkerDisplay {
 public:
  // The display keeps its own copy of the bar.
  MultiWorkerDisplay(MultiLineWriter writer, Bar bar, int num_workers, bool show_overall)
      : writer_(std::move(writer)),
        bar_(std::move(bar)),
        num_workers_(num_workers),
        show_overall_(show_overall) {}

  // The first frame: every worker "initializing...", the overall line at 0 drawn with the
  // display's own bar.
  void Init();
  // Redraws every slot: an active state shows its label, cut sub-label, bar and percentage;
  // a missing or inactive one shows "idle". The overall line always uses the 40-cell bar;
  // `suffix` follows it as given (" ETA ..." or empty).
  void Update(const std::vector<WorkerState>& states, int overall_pct, std::int64_t done,
              std::int64_t total, const std::string& suffix);

 private:
  MultiLineWriter writer_;
  Bar bar_;
  int num_workers_ = 0;
  bool show_overall_ = true;
};

// A display of `workers` lines and the overall line, drawn with the 20-cell bar on `out`
// (standard output unless a test captures it).
MultiWorkerDisplay NewMultiWorkerDisplay(int workers, std::ostream& out = std::cout);

}  // namespace dv::cli::progress
