#include "cli/progress/moving_average.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace dv::cli::progress {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(MovingAverage, RateOverTheWindow) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, common::Duration>> samples;
    double want;
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"one sample", {{100, seconds(1)}}, 0},
      {"no time between", {{100, seconds(2)}, {500, seconds(2)}}, 0},
      {"time going back", {{100, seconds(3)}, {500, seconds(2)}}, 0},
      {"two samples", {{100, seconds(1)}, {300, seconds(3)}}, 100},
      {"oldest and newest only", {{0, seconds(0)}, {900, seconds(1)}, {1000, seconds(4)}}, 250},
      {"fractional seconds", {{0, milliseconds(0)}, {5, milliseconds(500)}}, 10},
      {"falling count", {{300, seconds(1)}, {100, seconds(3)}}, -100},
  };
  for (const auto& c : cases) {
    MovingAverage m(20);
    for (const auto& [v, t] : c.samples) m.Add(v, t);
    EXPECT_DOUBLE_EQ(m.Rate(), c.want) << c.name;
  }
}

TEST(MovingAverage, DropsTheOldestBeyondTheWindow) {
  MovingAverage m = NewMovingAverage(20);
  // Sample 1 is far off the line the others lie on: once it is gone the rate is exact.
  m.Add(-1000000, seconds(1));
  for (int i = 2; i <= 21; ++i) m.Add(i * 10, seconds(i));
  EXPECT_DOUBLE_EQ(m.Rate(), 10.0);

  // With sample 1 still held the rate would differ.
  MovingAverage wide(21);
  wide.Add(-1000000, seconds(1));
  for (int i = 2; i <= 21; ++i) wide.Add(i * 10, seconds(i));
  EXPECT_NE(wide.Rate(), 10.0);
}

TEST(MovingAverage, WindowKeepsSlidingAfterManySamples) {
  MovingAverage m(3);
  for (int i = 0; i < 1000; ++i) m.Add(i * i, seconds(i));
  // Samples 997, 998, 999 remain.
  EXPECT_DOUBLE_EQ(m.Rate(), (999.0 * 999 - 997.0 * 997) / 2);
}

TEST(MovingAverage, ResetForgetsSamplesKeepsWindow) {
  MovingAverage m(2);
  m.Add(0, seconds(0));
  m.Add(100, seconds(1));
  ASSERT_DOUBLE_EQ(m.Rate(), 100);
  m.Reset();
  EXPECT_DOUBLE_EQ(m.Rate(), 0);
  m.Add(0, seconds(10));
  EXPECT_DOUBLE_EQ(m.Rate(), 0);
  m.Add(50, seconds(11));
  m.Add(250, seconds(12));  // window 2: the sample at 10 s is dropped
  EXPECT_DOUBLE_EQ(m.Rate(), 200);
}

TEST(MovingAverage, WindowOfZeroOrLessHoldsNothing) {
  for (int w : {0, -3}) {
    MovingAverage m(w);
    m.Add(0, seconds(0));
    m.Add(100, seconds(1));
    EXPECT_DOUBLE_EQ(m.Rate(), 0) << w;
  }
}

TEST(MovingAverage, SharedBetweenThreads) {
  MovingAverage m(20);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&m] {
      for (int i = 0; i < 2000; ++i) {
        m.Add(i, milliseconds(i));
        (void)m.Rate();
      }
    });
  }
  for (auto& t : threads) t.join();
  const double r = m.Rate();
  EXPECT_GE(r, 0);
  EXPECT_LE(r, 1000 * 2000);
}

}  // namespace
}  // namespace dv::cli::progress
