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
  lines.reserve(static_cast<std::size_t>(numWorkers) + 1);
  for (int i = 1; i <= numWorkers; ++i)
    lines.push_back(fmt::format("Worker {}: initializing...", i));
  if (showOverall) lines.push_back(fmt::format("Overall:  {} 0%", bar.RenderPercent(0)));
  writer.Init(lines);
}

void MultiWorkerDisplay::Update(const std::vector<WorkerState>& states, int overallPct,
                                std::int64_t done, std::int64_t total, const std::string& suffix) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(numWorkers) + 1);
  for (int i = 0; i < numWorkers; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    if (slot < states.size() && states[slot].Active) {
      const WorkerState& s = states[slot];
      lines.push_back(fmt::format("Worker {}: {} {} {} {:>3}%", i + 1, s.Label,
                                  common::PadRight(Truncate(s.SubLabel, 25), 25),
                                  bar.RenderPercent(s.Percent), s.Percent));
    } else {
      lines.push_back(fmt::format("Worker {}: idle", i + 1));
    }
  }
  if (showOverall) {
    lines.push_back(fmt::format("Overall:  {} {}% ({}/{}){}",
                                DefaultBar().RenderPercent(overallPct), overallPct, done, total,
                                suffix));
  }
  writer.Update(lines);
}

}  // namespace dv::cli::progress
