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
  auto [ctx, cancel] = root.with_cancel();
  auto [child, child_cancel] = ctx.with_cancel();
  EXPECT_FALSE(child.done());
  EXPECT_TRUE(child.err().ok());
  cancel();
  EXPECT_TRUE(ctx.done());
  EXPECT_TRUE(child.done());
  EXPECT_EQ(child.err().error().message(), "context canceled");
  EXPECT_TRUE(child.err().error().is(ErrorKind::Canceled));
  EXPECT_FALSE(root.done());
}

TEST(Context, DeadlineEndsWithDeadlineExceededAndWakesSleepers) {
  Context ctx = Context().with_timeout(50ms);
  ASSERT_TRUE(ctx.deadline().has_value());
  const auto start = std::chrono::steady_clock::now();
  Status st = ctx.sleep_for(10s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
  EXPECT_TRUE(st.error().is(ErrorKind::DeadlineExceeded));
  EXPECT_LT(took, 5s);
  // A child of an expired context is born done, with the parent's reason.
  auto [child, c] = ctx.with_cancel();
  EXPECT_TRUE(child.err().error().is(ErrorKind::DeadlineExceeded));
  // A zero limit is already over.
  EXPECT_TRUE(Context().with_timeout(0ns).done());
}

TEST(Context, OnDoneRunsOnceAndRegistrationCanBeEnded) {
  auto [ctx, cancel] = Context().with_cancel();
  std::atomic<int> calls{0}, dropped{0};
  auto reg = ctx.on_done([&] { ++calls; });
  {
    auto reg2 = ctx.on_done([&] { ++dropped; });
  }  // ended before the cancel
  cancel();
  cancel();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(dropped.load(), 0);
  // Registering on an ended context runs at once.
  int late = 0;
  auto reg3 = ctx.on_done([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Context, CancelFromAnotherThreadWakesWaiter) {
  auto [ctx, cancel] = Context().with_cancel();
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  ctx.wait();
  EXPECT_TRUE(ctx.done());
  t.join();
}

TEST(Context, SignalCancelsAndDefaultActionReturnsAfterwards) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  {
    SignalScope sig = Context().with_signals();
    ASSERT_EQ(raise(SIGINT), 0);  // caught: the process goes on
    sig.ctx.wait();
    EXPECT_EQ(sig.ctx.err().error().message(), "context canceled");
  }
  struct sigaction sa {};
  sigaction(SIGINT, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace dv::common
