/*
 * Checks a helper that merges overlapping calls for one key into a single run and hands its result
 * to the waiting callers. One test uses threads held back by a counter. The others call from one
 * thread, where a call ends before the next begins, so nothing is shared.
 */
#include "common/singleflight/group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dv::common::singleflight {
namespace {

using namespace std::chrono_literals;

TEST(SingleFlight, OverlappingCallsShareOneRun) {
  Group<int> g;
  std::atomic<int> runs{0};
  std::atomic<int> arrived{0};
  // The run lasts until every caller is on its way in, and a while longer.
  auto work = [&]() -> Result<int> {
    ++runs;
    while (arrived.load() < 5) std::this_thread::sleep_for(1ms);
    // A caller raises arrived before it enters Do, so a count of 5 does not prove that all are
    // waiting; the pause lets the last ones join.
    std::this_thread::sleep_for(200ms);
    return 42;
  };
  std::vector<std::thread> ts;
  std::vector<Result<int>> out(5, MakeError("unset"));
  std::vector<int> shared(5);  // not vector<bool>: its elements share bytes across threads
  for (int i = 0; i < 5; ++i) {
    ts.emplace_back([&, i] {
      ++arrived;
      bool s = false;
      out[i] = g.Do("k", work, &s);
      shared[i] = s;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(runs.load(), 1);
  int owners = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(out[i].ok());
    EXPECT_EQ(*out[i], 42);
    owners += shared[i] ? 0 : 1;
  }
  // The caller whose work ran gets false through the third argument, the four others true.
  EXPECT_EQ(owners, 1);
}

TEST(SingleFlight, KeysAreIndependentAndNothingIsRemembered) {
  Group<std::string> g;
  int calls = 0;
  auto r1 = g.Do("a", [&]() -> Result<std::string> {
    ++calls;
    return std::string("A");
  });
  auto r2 = g.Do("b", [&]() -> Result<std::string> {
    ++calls;
    return std::string("B");
  });
  auto r3 = g.Do("a", [&]() -> Result<std::string> {
    ++calls;
    return MakeError("second");
  });
  EXPECT_EQ(*r1, "A");
  EXPECT_EQ(*r2, "B");
  ASSERT_FALSE(r3.ok());
  EXPECT_EQ(r3.error().Message(), "second");
  EXPECT_EQ(calls, 3);
}

TEST(SingleFlight, AnExceptionBecomesTheSharedError) {
  Group<int> g;
  auto r = g.Do("k", []() -> Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "boom");
  auto again = g.Do("k", []() -> Result<int> { return 1; });
  EXPECT_TRUE(again.ok());
}

}  // namespace
}  // namespace dv::common::singleflight
