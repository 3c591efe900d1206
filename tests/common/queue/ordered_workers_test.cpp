/*
 * Checks a small pool that runs jobs in parallel but gives their results back in the order of
 * submission. One thread calls Submit and finally Close, while another takes results with Next
 * until it returns nothing. The second constructor argument limits how many results may be
 * outstanding, so a slow consumer holds the producer back.
 */
#include "common/queue/ordered_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace dv::common {
namespace {

using namespace std::chrono_literals;

// Jobs that take longer the earlier they come still give their results first.
constexpr int kJobs = 200;

TEST(OrderedWorkers, ResultsComeInTheOrderTheJobsWereGiven) {
  OrderedWorkers<int> workers(4, 8);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::jthread producer([&] {
    for (int i = 0; i < kJobs; ++i) {
      ASSERT_TRUE(workers
                      .Submit(Context(),
                              [i, &running, &most] {
                                const int now = ++running;
                                int seen = most.load();
                                // Raises the recorded maximum without a lock. A failed exchange
                                // reloads `seen` with the current value, so the loop ends once
                                // this thread has stored its count or another has stored one at
                                // least as high.
                                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                                }
                                // The pauses run down in cycles: job 0 sleeps 400us (200 % 7 = 4),
                                // job 1 300us and job 4 not at all. Later jobs can therefore
                                // finish before earlier ones, which the order check needs.
                                std::this_thread::sleep_for((kJobs - i) % 7 * 100us);
                                --running;
                                return i;
                              })
                      .ok());
    }
    // The consumer's loop ends on an empty result, which comes after the close and the last job.
    workers.Close();
  });
  std::vector<int> got;
  while (auto r = workers.Next()) got.push_back(*r);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
  EXPECT_GT(most.load(), 1) << "the jobs ran one at a time";
  EXPECT_LE(most.load(), 4);
}

// No more than `ahead` results wait: the producer is held until the consumer takes one.
TEST(OrderedWorkers, SubmitWaitsWhileAheadResultsWait) {
  OrderedWorkers<int> workers(2, 3);
  std::atomic<int> given{0};
  std::jthread producer([&] {
    for (int i = 0; i < 10; ++i) {
      if (!workers.Submit(Context(), [i] { return i; }).ok()) break;
      ++given;
    }
    workers.Close();
  });
  std::this_thread::sleep_for(100ms);
  // Three submissions went through and the fourth is held. The bound is the second argument, 3,
  // not the number of workers, 2, even though the finished jobs have left the workers idle.
  EXPECT_EQ(given.load(), 3);
  std::vector<int> got;
  while (auto r = workers.Next()) got.push_back(*r);
  // Each result taken makes room for another job. The count is final here because the producer
  // closes after its last increment.
  EXPECT_EQ(given.load(), 10);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(OrderedWorkers, EndsWhenClosedAndRefusesLaterJobs) {
  OrderedWorkers<int> workers(2, 2);
  ASSERT_TRUE(workers.Submit(Context(), [] { return 7; }).ok());
  workers.Close();
  // Closing refuses new jobs, but the one accepted earlier still delivers its result.
  EXPECT_FALSE(workers.Submit(Context(), [] { return 8; }).ok());
  auto first = workers.Next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 7);
  EXPECT_FALSE(workers.Next().has_value());
}

// A producer held for room is let go when its context ends, with the context's error.
TEST(OrderedWorkers, AWaitingSubmitEndsWithItsContext) {
  OrderedWorkers<int> workers(1, 1);
  // This result fills the only place until Next takes it, so the second Submit has to wait even if
  // the job itself is long finished.
  ASSERT_TRUE(workers.Submit(Context(), [] { return 1; }).ok());
  auto [ctx, cancel] = Context().WithCancel();
  std::jthread stopper([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  const Status st = workers.Submit(ctx, [] { return 2; });
  ASSERT_FALSE(st.ok());
  workers.Close();
  auto first = workers.Next();
  ASSERT_TRUE(first.has_value());
  // The abandoned job leaves no gap or result of its own: after 1 comes the end.
  EXPECT_EQ(*first, 1);
  EXPECT_FALSE(workers.Next().has_value());
}

TEST(OrderedWorkers, WorkerThreadsStayWithinBounds) {
  const std::size_t n = WorkerThreads();
  EXPECT_GE(n, 1U);
  EXPECT_LE(n, 4U);
}

}  // namespace
}  // namespace dv::common
