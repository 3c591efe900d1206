#include "cli/progress/moving_average.h"

#include <chrono>

namespace dv::cli::progress {

MovingAverage::MovingAverage(int window)
    : samples(window > 0 ? static_cast<std::size_t>(window) : 0),
      windowSize(window > 0 ? static_cast<std::size_t>(window) : 0) {}

MovingAverage NewMovingAverage(int windowSize) { return MovingAverage(windowSize); }

void MovingAverage::Add(std::int64_t value, common::Duration elapsed) {
  std::lock_guard lk(mu);
  if (windowSize == 0) return;
  if (count < windowSize) {
    samples[(first + count) % windowSize] = Sample{value, elapsed};
    ++count;
    return;
  }
  // Full: the newest takes the oldest's slot.
  samples[first] = Sample{value, elapsed};
  first = (first + 1) % windowSize;
}

double MovingAverage::Rate() const {
  std::lock_guard lk(mu);
  if (count < 2) return 0;
  const Sample& oldest = samples[first];
  const Sample& newest = samples[(first + count - 1) % windowSize];
  const double span = std::chrono::duration<double>(newest.elapsed - oldest.elapsed).count();
  if (span <= 0) return 0;
  return static_cast<double>(newest.value - oldest.value) / span;
}

void MovingAverage::Reset() {
  std::lock_guard lk(mu);
  first = 0;
  count = 0;
}

}  // namespace dv::cli::progress
