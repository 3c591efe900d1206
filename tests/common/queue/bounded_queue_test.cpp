/*
 * Runs a sender and a receiver on separate threads to check order, waiting and shutdown of the
 * bounded queue. Send blocks while the queue is full, and Receive returns an empty value once it
 * is closed and drained.
 */
#include "common/queue/bounded_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace dv::common {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, HandsItemsOverInOrderAndEndsWhenClosed) {
  BoundedQueue<int> q(2);
  // Five items through a capacity of two, so the producer depends on the loop below to make room.
  std::thread producer([&] {
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(q.Send(Context(), i).ok());
    q.Close();
  });
  std::vector<int> got;
  while (auto v = q.Receive()) got.push_back(*v);
  producer.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(q.CloseCount(), 1);
  EXPECT_FALSE(q.Send(Context(), 6).ok());
}

TEST(BoundedQueue, AFullQueueHoldsTheSenderUntilRoomOrTheEnd) {
  BoundedQueue<int> q(1);
  ASSERT_TRUE(q.Send(Context(), 1).ok());
  auto [ctx, cancel] = Context().WithCancel();
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  const auto start = std::chrono::steady_clock::now();
  auto st = q.Send(ctx, 2);
  t.join();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(ErrorKind::kCanceled));
  // The cancel comes after 50 ms; asking for 40 leaves some slack in the timing.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);

  // The cancelled send of 2 left nothing behind: the reader takes 1, which makes room for 3.
  std::thread reader([&] {
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(q.Receive(), 1);
  });
  EXPECT_TRUE(q.Send(Context(), 3).ok());
  reader.join();
  q.Close();
  EXPECT_EQ(q.Receive(), 3);  // items sent before the close stay
  EXPECT_EQ(q.Receive(), std::nullopt);
}

}  // namespace
}  // namespace dv::common
