#include "cli/progress/ticker.h"

#include <gtest/gtest.h>

#include <atomic>

namespace dv::cli::progress {
namespace {

using namespace std::chrono_literals;

TEST(Ticker, DrawsUntilStoppedAndOnceMoreOnTheWayOut) {
  std::atomic<int> frames{0};
  std::atomic<int> state{0};
  int last_seen = -1;
  {
    Ticker t(5ms, [&] {
      ++frames;
      last_seen = state.load();
    });
    std::this_thread::sleep_for(60ms);
    EXPECT_GE(frames.load(), 2);
    state = 7;
    t.Stop();
    EXPECT_EQ(last_seen, 7);  // the last frame shows the final state
    const int after = frames.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(frames.load(), after);
  }  // a second Stop by the destructor is harmless
}

TEST(Ticker, AnEndedContextStopsItAtOnce) {
  auto [ctx, cancel] = Context().WithCancel();
  std::atomic<int> frames{0};
  Ticker t(
      1h, [&] { ++frames; }, ctx);
  cancel();
  for (int i = 0; i < 200 && frames.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(frames.load(), 1);
  t.Stop();
  EXPECT_EQ(frames.load(), 1);
}

}  // namespace
}  // namespace dv::cli::progress
