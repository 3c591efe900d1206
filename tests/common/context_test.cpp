/*
 * Checks how the end of a Context reaches what depends on it: children, sleepers, waiters and
 * registered callbacks. A cancel, a passed deadline and a caught signal each end it, and Err then
 * gives the reason. Ending travels from parent to child and not back: the root in the first test
 * stays open when its child is cancelled.
 */
#include "common/context.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace dv::common {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelEndsChildrenWithCanceled) {
  Context root;
  auto [ctx, cancel] = root.WithCancel();
  auto [child, child_cancel] = ctx.WithCancel();
  EXPECT_FALSE(child.Done());
  EXPECT_TRUE(child.Err().ok());
  cancel();
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err().error().Message(), "context canceled");
  EXPECT_TRUE(child.Err().error().Is(ErrorKind::kCanceled));
  EXPECT_FALSE(root.Done());
}

TEST(Context, DeadlineEndsWithDeadlineExceededAndWakesSleepers) {
  Context ctx = Context().WithTimeout(50ms);
  ASSERT_TRUE(ctx.Deadline().has_value());
  const auto start = std::chrono::steady_clock::now();
  Status st = ctx.SleepFor(10s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "context deadline exceeded");
  EXPECT_TRUE(st.error().Is(ErrorKind::kDeadlineExceeded));
  // The sleep should end after about 50 ms; the bound leaves room for a slow machine and still
  // lies well below the 10 s asked for.
  EXPECT_LT(took, 5s);
  // A child of an expired context is born done, with the parent's reason.
  auto [child, c] = ctx.WithCancel();
  EXPECT_TRUE(child.Err().error().Is(ErrorKind::kDeadlineExceeded));
  // A zero limit is already over.
  EXPECT_TRUE(Context().WithTimeout(0ns).Done());
}

TEST(Context, OnDoneRunsOnceAndRegistrationCanBeEnded) {
  auto [ctx, cancel] = Context().WithCancel();
  std::atomic<int> calls{0}, dropped{0};
  // A registration lasts as long as the returned object, so it has to be kept: reg2 dies with its
  // block and its callback is not called.
  auto reg = ctx.OnDone([&] { ++calls; });
  {
    auto reg2 = ctx.OnDone([&] { ++dropped; });
  }  // ended before the cancel
  cancel();
  cancel();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(dropped.load(), 0);
  // Registering on an ended context runs at once.
  int late = 0;
  auto reg3 = ctx.OnDone([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Context, CancelFromAnotherThreadWakesWaiter) {
  auto [ctx, cancel] = Context().WithCancel();
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  ctx.Wait();
  EXPECT_TRUE(ctx.Done());
  t.join();
}

TEST(Context, SignalCancelsAndDefaultActionReturnsAfterwards) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  {
    SignalScope sig = Context().WithSignals();
    ASSERT_EQ(raise(SIGINT), 0);  // caught: the process goes on
    sig.ctx.Wait();
    EXPECT_EQ(sig.ctx.Err().error().Message(), "context canceled");
  }
  // Read only after the SignalScope is gone, since its end is what puts the earlier handler back.
  struct sigaction sa {};
  sigaction(SIGINT, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace dv::common
