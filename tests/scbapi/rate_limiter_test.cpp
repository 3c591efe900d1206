#include "scbapi/rate_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace dv::scbapi {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

common::Duration Since(Clock::time_point t) { return Clock::now() - t; }

// Real timing at the production scale of a few hundred milliseconds: the first request goes
// at once, the next one an interval after it, one that comes late is not held.
TEST(RateLimiter, SpacesRequestStartsByTheInterval) {
  RateLimiter rl(300ms);
  const auto t0 = Clock::now();
  ASSERT_TRUE(rl.Wait(Context()).ok());
  EXPECT_LT(Since(t0), 50ms);
  ASSERT_TRUE(rl.Wait(Context()).ok());
  EXPECT_GE(Since(t0), 300ms);
  EXPECT_LT(Since(t0), 450ms);

  std::this_thread::sleep_for(350ms);
  const auto t1 = Clock::now();
  ASSERT_TRUE(rl.Wait(Context()).ok());
  EXPECT_LT(Since(t1), 50ms);
}

TEST(RateLimiter, IntervalDefaultsAndCap) {
  EXPECT_EQ(RateLimiter(0ms).MinInterval(), 1010ms);
  EXPECT_EQ(RateLimiter(-5s).MinInterval(), 1010ms);
  EXPECT_EQ(RateLimiter(1100ms).MinInterval(), 1100ms);
  EXPECT_EQ(RateLimiter(std::chrono::hours(24 * 365 * 200)).MinInterval(), kMaxInterval);
}

// How long the Wait after a response with these headers takes, with a 30 ms interval.
common::Duration WaitAfter(std::string_view remaining, std::string_view retry_after) {
  RateLimiter rl(30ms);
  EXPECT_TRUE(rl.Wait(Context()).ok());
  const auto t = Clock::now();
  rl.UpdateFromHeaders(remaining, retry_after);
  EXPECT_TRUE(rl.Wait(Context()).ok());
  return Since(t);
}

TEST(RateLimiter, HeadersPushTheNextStart) {
  // Retry-After 1 (second) holds the next start for one second plus the interval.
  const auto retry = WaitAfter("", "1");
  EXPECT_GE(retry, 1030ms);
  EXPECT_LT(retry, 1200ms);

  // Few remaining requests: three intervals from the response.
  for (std::string_view remaining : {"2", "0", "-4"}) {
    const auto w = WaitAfter(remaining, "");
    EXPECT_GE(w, 88ms) << remaining;
    EXPECT_LT(w, 160ms) << remaining;
  }
  // Enough remaining, or values that are no plain integer: one interval from the last start.
  for (std::string_view remaining : {"3", "100", "", "1.5", "two", " 1"}) {
    EXPECT_LT(WaitAfter(remaining, ""), 60ms) << remaining;
  }
}

TEST(RateLimiter, RetryAfterThatIsNoPositiveIntegerLeavesItToRemaining) {
  // 0, negative, a fraction and a date are ignored; "X-RateLimit-Remaining" then decides.
  for (std::string_view ra : {"0", "-3", "2.5", "Wed, 21 Oct 2015 07:28:00 GMT"}) {
    const auto w = WaitAfter("1", ra);
    EXPECT_GE(w, 88ms) << ra;
    EXPECT_LT(w, 160ms) << ra;
    EXPECT_LT(WaitAfter("", ra), 60ms) << ra;
  }
  // Both call for a delay: only Retry-After counts (1 s + interval, not three intervals).
  EXPECT_GE(WaitAfter("0", "1"), 1030ms);
}

TEST(RateLimiter, HugeRetryAfterIsHeldWithoutOverflow) {
  RateLimiter rl(10ms);
  ASSERT_TRUE(rl.Wait(Context()).ok());
  rl.UpdateFromHeaders("", "99999999999999999999999");
  // The pause is long (an hour at most) but well-defined: a short deadline fails at once
  // instead of sleeping into it.
  const auto t = Clock::now();
  auto st = rl.Wait(Context().WithTimeout(200ms));
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(ErrorKind::kDeadlineExceeded));
  EXPECT_LT(Since(t), 100ms);
}

TEST(RateLimiter, CancellationEndsTheWaitAndKeepsTheLastStart) {
  RateLimiter rl(2s);
  ASSERT_TRUE(rl.Wait(Context()).ok());
  auto [ctx, cancel] = Context().WithCancel();
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  const auto t = Clock::now();
  auto st = rl.Wait(ctx);
  canceller.join();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(ErrorKind::kCanceled));
  EXPECT_EQ(st.error().Message(), "context canceled");
  EXPECT_LT(Since(t), 500ms);
  // The cancelled wait did not count as a start: the next one still waits out the interval
  // from the first start, not a fresh one.
  const auto t2 = Clock::now();
  RateLimiter quick(100ms);
  ASSERT_TRUE(quick.Wait(Context()).ok());
  auto [c2, cancel2] = Context().WithCancel();
  cancel2();
  EXPECT_FALSE(quick.Wait(c2).ok());
  ASSERT_TRUE(quick.Wait(Context()).ok());
  EXPECT_GE(Since(t2), 95ms);
  EXPECT_LT(Since(t2), 200ms);
}

TEST(RateLimiter, ConcurrentCallersAreLetThroughOneIntervalApart) {
  RateLimiter rl(40ms);
  std::mutex mu;
  std::vector<Clock::time_point> starts;
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&] {
      ASSERT_TRUE(rl.Wait(Context()).ok());
      std::lock_guard lk(mu);
      starts.push_back(Clock::now());
    });
  }
  for (auto& t : threads) t.join();
  std::sort(starts.begin(), starts.end());
  ASSERT_EQ(starts.size(), 5u);
  // Four intervals lie between the first and the last start (the times are taken just after
  // each Wait returns, so single gaps may jitter).
  EXPECT_GE(starts.back() - starts.front(), 150ms);
}

}  // namespace
}  // namespace dv::scbapi
