// A rate meter over the most recent samples of a running count, so that a long run shows its
// current speed rather than the average since it started. Safe to share between threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "common/duration.h"

namespace dv::cli::progress {

struct Sample {
  std::int64_t value = 0;       // the running count at this moment
  common::Duration elapsed{0};  // time since the measured work began
};

class MovingAverage {
 public:
  // An empty meter keeping at most windowSize samples (none when windowSize <= 0).
  explicit MovingAverage(int window_size);
  MovingAverage(const MovingAverage&) = delete;
  MovingAverage& operator=(const MovingAverage&) = delete;

  // Records a sample; the oldest ones are dropped beyond the window.
  void Add(std::int64_t value, common::Duration elapsed);
  // (newest value - oldest value) / seconds between them; 0 with fewer than two samples or
  // when no time passed between them.
  double Rate() const;
  // Forgets every sample; the window size stays.
  void Reset();

 private:
  mutable std::mutex mu_;
  // A ring of windowSize slots: `count` samples, the oldest at `first`.
  std::vector<Sample> samples_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::size_t window_size_ = 0;
};

// Returns the meter by value (built in place).
MovingAverage NewMovingAverage(int window_size);

}  // namespace dv::cli::progress
