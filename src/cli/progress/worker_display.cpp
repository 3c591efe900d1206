/*
 * Turns worker states into the text lines of one frame and passes them to a MultiLineWriter, which
 * redraws them in place. Init and Update both produce num_workers_ lines, plus one when the
 * overall line is shown; the counts must match, because the writer moves the cursor up by the
 * first frame's count.
 */
#include "cli/progress/worker_display.h"

#include <fmt/format.h>

#include "cli/progress/inplace.h"
#include "common/text.h"

namespace dv::cli::progress {

MultiWorkerDisplay NewMultiWorkerDisplay(int workers, std::ostream& out) {
  return MultiWorkerDisplay(NewMultiLineWriter(out, workers + 1), SmallBar(), workers, true);
}

void MultiWorkerDisplay::Init() {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(num_workers_) + 1);
  for (int i = 1; i <= num_workers_; ++i)
    lines.push_back(fmt::format("Worker {}: initializing...", i));
  if (show_overall_) lines.push_back(fmt::format("Overall:  {} 0%", bar_.RenderPercent(0)));
  writer_.Init(lines);
}

void MultiWorkerDisplay::Update(const std::vector<WorkerState>& states, int overall_pct,
                                std::int64_t done, std::int64_t total, const std::string& suffix) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(num_workers_) + 1);
  for (int i = 0; i < num_workers_; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    // A states list shorter than num_workers_ is allowed: slots past its end show as idle, and
    // extra states are ignored.
    if (slot < states.size() && states[slot].active) {
      const WorkerState& s = states[slot];
      // Cutting and then padding the sub-label to 25 keeps a long or short name from shifting the
      // bar.
      lines.push_back(fmt::format("Worker {}: {} {} {} {:>3}%", i + 1, s.label,
                                  common::PadRight(Truncate(s.sub_label, 25), 25),
                                  bar_.RenderPercent(s.percent), s.percent));
    } else {
      lines.push_back(fmt::format("Worker {}: idle", i + 1));
    }
  }
  if (show_overall_) {
    lines.push_back(fmt::format("Overall:  {} {}% ({}/{}){}",
                                DefaultBar().RenderPercent(overall_pct), overall_pct, done, total,
                                suffix));
  }
  writer_.Update(lines);
}

}  // namespace dv::cli::progress
