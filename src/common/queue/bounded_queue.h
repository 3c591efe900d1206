// A queue of limited capacity between one producer thread and its consumer, in the manner of
// a closable channel: Send waits for room (or for the context to end), Receive waits for an
// item and reports the end once the producer has closed the queue and every item is taken.
//
// Close belongs to the producer and is called once when it is done, whatever the outcome;
// items sent before stay to be received. Sending on a closed queue is a fault of the program
// and fails.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "common/context.h"
#include "common/error.h"

namespace dv::common {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Waits until the queue has room or the context ends; then the context's error and the
  // item is not queued.
  Status Send(const Context& ctx, T item) {
    DoneRegistration wake = ctx.OnDone([this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || items_.size() < capacity_ || ctx.Done(); });
    if (closed_) return MakeError("send on a closed queue");
    if (items_.size() >= capacity_) return ctx.Err();
    items_.push_back(std::move(item));
    cv_.notify_all();
    return {};
  }

  // The next item; nullopt once the queue is closed and empty.
  std::optional<T> Receive() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    cv_.notify_all();
    return item;
  }

  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    ++close_count_;
    cv_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  // How often Close was called: a producer must close exactly once.
  int CloseCount() const {
    std::lock_guard lk(mu_);
    return close_count_;
  }
  std::size_t Capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
  int close_count_ = 0;
};

}  // namespace dv::common
