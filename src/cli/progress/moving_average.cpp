/*
 * Measures the current speed of a running count: Add stores samples in a ring, and Rate compares
 * the newest with the oldest still held. One mutex guards the ring.
 */
#include "cli/progress/moving_average.h"

#include <chrono>

namespace dv::cli::progress {

MovingAverage::MovingAverage(int window)
    : samples_(window > 0 ? static_cast<std::size_t>(window) : 0),
      window_size_(window > 0 ? static_cast<std::size_t>(window) : 0) {}

MovingAverage NewMovingAverage(int window_size) { return MovingAverage(window_size); }

void MovingAverage::Add(std::int64_t value, common::Duration elapsed) {
  std::lock_guard lk(mu_);
  // Without this return, the modulo below would divide by zero.
  if (window_size_ == 0) return;
  if (count_ < window_size_) {
    samples_[(first_ + count_) % window_size_] = Sample{value, elapsed};
    ++count_;
    return;
  }
  // Full: the newest takes the oldest's slot.
  samples_[first_] = Sample{value, elapsed};
  first_ = (first_ + 1) % window_size_;
}

double MovingAverage::Rate() const {
  std::lock_guard lk(mu_);
  if (count_ < 2) return 0;
  const Sample& oldest = samples_[first_];
  // With 4 full slots and first_ at 1, the newest is in slot (1 + 4 - 1) % 4 = 0.
  const Sample& newest = samples_[(first_ + count_ - 1) % window_size_];
  const double span = std::chrono::duration<double>(newest.elapsed - oldest.elapsed).count();
  if (span <= 0) return 0;
  return static_cast<double>(newest.value - oldest.value) / span;
}

void MovingAverage::Reset() {
  std::lock_guard lk(mu_);
  first_ = 0;
  count_ = 0;
}

}  // namespace dv::cli::progress
