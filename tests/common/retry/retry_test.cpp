/*
 * Checks the wait calculation and the retry loop built on it. Backoff gives the exponential wait,
 * and WaitBefore chooses between that, the policy's own schedule and a wait asked for by the peer.
 * Run calls the attempt with a number counting from 1 and acts on its Outcome: Done ends the loop,
 * Retry waits and tries again, and GiveUp stops at once. When the attempts are spent or given up,
 * the caller's last function words the final error.
 */
#include "common/retry/retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace dv::common::retry {
namespace {

using namespace std::chrono_literals;

TEST(Backoff, DoublesFromTheMinimumUpToTheMaximum) {
  Policy p;
  p.min_wait = 1s;
  p.max_wait = 16s;
  // The wait is the minimum doubled once per retry: 1s becomes 2s before the first retry and 16s
  // before the fourth, where the maximum holds it.
  EXPECT_EQ(Backoff(p, 1), 2s);
  EXPECT_EQ(Backoff(p, 2), 4s);
  EXPECT_EQ(Backoff(p, 3), 8s);
  EXPECT_EQ(Backoff(p, 4), 16s);
  EXPECT_EQ(Backoff(p, 60), 16s);  // no overflow however many retries
  // With the cap out of the way, 200 doublings would overflow if done blindly; the result must
  // still be a large positive wait.
  p.max_wait = Duration::max();
  EXPECT_GT(Backoff(p, 200), 1000h);
  p.min_wait = 0s;
  EXPECT_EQ(Backoff(p, 3), 0s);
}

TEST(WaitBefore, ThePeersWaitReplacesTheBackoffWithinItsCap) {
  Policy p;
  p.min_wait = 1s;
  p.max_wait = 16s;
  p.max_peer_wait = 10min;
  EXPECT_EQ(WaitBefore(p, 1, std::nullopt), 2s);
  EXPECT_EQ(WaitBefore(p, 3, 30s), 30s);  // beyond the back-off's own maximum
  EXPECT_EQ(WaitBefore(p, 1, 0s), 0s);
  // Peer waits are kept between zero and max_peer_wait: 5h is cut to 10min, and -5s becomes no
  // wait.
  EXPECT_EQ(WaitBefore(p, 1, 5h), 10min);
  EXPECT_EQ(WaitBefore(p, 1, -5s), 0s);
}

TEST(WaitBefore, AClientsOwnScheduleReplacesTheBackoff) {
  Policy p;
  p.max_peer_wait = 1min;
  p.schedule = [](int retry) { return retry * 5s; };
  EXPECT_EQ(WaitBefore(p, 1, std::nullopt), 5s);
  EXPECT_EQ(WaitBefore(p, 3, std::nullopt), 15s);
  EXPECT_EQ(WaitBefore(p, 3, 2s), 2s);  // the peer's wait still comes first
}

// Waits of a few milliseconds keep the tests quick. The number of attempts stays at the policy's
// default, which the tests below see as four.
Policy Fast() {
  Policy p;
  p.min_wait = 1ms;
  p.max_wait = 4ms;
  return p;
}

Error GiveUpAfter(int attempts, const std::optional<Error>& cause) {
  Error e = Errorf("giving up after {} attempt(s)", attempts);
  // Wrap puts the new text in front of the cause, as in "giving up after 4 attempt(s): busy".
  return cause ? cause->Wrap(e.Message()) : e;
}

TEST(Run, RetriesUntilDoneOrSpent) {
  int calls = 0;
  auto r = retry::Run<int>(
      Context(), Fast(),
      [&](int n) {
        ++calls;
        EXPECT_EQ(n, calls);
        // Attempts 1 and 2 ask for a retry and the third is done, hence three calls.
        return n < 3 ? Outcome<int>::Retry(MakeError("busy")) : Outcome<int>::Done(42);
      },
      GiveUpAfter);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 42);
  EXPECT_EQ(calls, 3);

  calls = 0;
  r = retry::Run<int>(
      Context(), Fast(),
      [&](int) {
        ++calls;
        return Outcome<int>::Retry(MakeError("busy"));
      },
      GiveUpAfter);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "giving up after 4 attempt(s): busy");
  EXPECT_EQ(calls, 4);

  // Without a cause, and a final failure returned as it is.
  r = retry::Run<int>(
      Context(), Fast(), [](int) { return Outcome<int>::Retry(); }, GiveUpAfter);
  EXPECT_EQ(r.error().Message(), "giving up after 4 attempt(s)");
  r = retry::Run<int>(
      Context(), Fast(), [](int) { return Outcome<int>::Done(MakeError("refused")); }, GiveUpAfter);
  EXPECT_EQ(r.error().Message(), "refused");
  // GiveUp skips the remaining attempts but still goes through GiveUpAfter, unlike an error given
  // to Done, which comes back unchanged.
  r = retry::Run<int>(
      Context(), Fast(), [](int) { return Outcome<int>::GiveUp(MakeError("bad cert")); },
      GiveUpAfter);
  EXPECT_EQ(r.error().Message(), "giving up after 1 attempt(s): bad cert");
}

TEST(Run, WaitsEndWithTheContext) {
  Policy p;
  p.min_wait = 5s;
  auto [ctx, cancel] = Context().WithCancel();
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = retry::Run<int>(
      ctx, p, [](int) { return Outcome<int>::Retry(); }, GiveUpAfter);
  t.join();
  ASSERT_FALSE(r.ok());
  // The context's own error is returned, without the "giving up" text.
  EXPECT_EQ(r.error().Message(), "context canceled");
  // The minimum wait is 5s, so returning within 2s shows that the cancel cut the wait short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(Run, NoWaitIsBegunThatWouldPassTheDeadline) {
  Policy p = Fast();
  const auto start = std::chrono::steady_clock::now();
  int calls = 0;
  auto r = retry::Run<int>(
      Context().WithTimeout(5s), p,
      [&](int) {
        ++calls;
        // An hour's wait cannot fit into the 5s limit, so the loop gives up straight away instead
        // of sleeping until the deadline.
        return Outcome<int>::Retry(std::nullopt, 1h);
      },
      GiveUpAfter);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.error().Message(),
            "giving up after 1 attempt(s): waiting 1h0m0s before the next attempt would pass the "
            "time limit");
  // The kind is a deadline error although the deadline itself has not been reached, so callers can
  // treat both cases alike.
  EXPECT_TRUE(r.error().Is(ErrorKind::kDeadlineExceeded));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace dv::common::retry
