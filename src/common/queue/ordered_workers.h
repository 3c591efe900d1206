// Jobs run on a few threads side by side, their results taken in the order the jobs were
// given: a reader that cuts a file into pieces hands each piece to the workers and its
// consumer still sees the file's order.
//
//   common::OrderedWorkers<Parsed> workers(3, 12);
//   producer thread:  while (more) DV_TRY(workers.Submit(ctx, [piece] { return Parse(piece); }));
//                     workers.Close();
//   consumer thread:  while (auto parsed = workers.Next()) Use(*parsed);
//
// At most `ahead` jobs are queued, running or done and not yet taken: Submit waits for room,
// so memory follows `ahead`, not the input. Close belongs to the producer and is called once
// when it is done, whatever the outcome; the jobs given before still run and are taken.
// Jobs report failures in their result (they must not throw).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"

namespace dv::common {

template <typename Out>
class OrderedWorkers {
 public:
  using Job = std::function<Out()>;

  OrderedWorkers(std::size_t threads, std::size_t ahead)
      : ahead_(std::max<std::size_t>(ahead, 1)) {
    threads = std::max<std::size_t>(threads, 1);
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }
  OrderedWorkers(const OrderedWorkers&) = delete;
  OrderedWorkers& operator=(const OrderedWorkers&) = delete;
  // Waits for the jobs still running; those not started are dropped.
  ~OrderedWorkers() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      closed_ = true;
      cv_.notify_all();
    }
    for (auto& w : workers_) w.join();
  }

  // Queues a job; waits while `ahead` are waiting to be taken, or until the context ends (then
  // its error, and the job is not queued).
  Status Submit(const Context& ctx, Job job) {
    DoneRegistration wake = ctx.OnDone([this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || slots_.size() < ahead_ || ctx.Done(); });
    if (closed_) return MakeError("job given after the workers were closed");
    if (slots_.size() >= ahead_) return ctx.Err();
    auto slot = std::make_shared<Slot>();
    slot->job = std::move(job);
    slots_.push_back(slot);
    waiting_.push_back(std::move(slot));
    cv_.notify_all();
    return {};
  }

  // No more jobs.
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  // The result of the oldest job not yet taken, once it is done; nullopt once the workers are
  // closed and every result is taken.
  std::optional<Out> Next() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return (!slots_.empty() && slots_.front()->out) || (closed_ && slots_.empty()); });
    if (slots_.empty()) return std::nullopt;
    std::optional<Out> out = std::move(slots_.front()->out);
    slots_.pop_front();
    cv_.notify_all();
    return out;
  }

 private:
  struct Slot {
    Job job;
    std::optional<Out> out;
  };

  void Work() {
    for (;;) {
      std::shared_ptr<Slot> slot;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        slot = std::move(waiting_.front());
        waiting_.pop_front();
      }
      Out out = slot->job();
      slot->job = nullptr;
      std::lock_guard lk(mu_);
      slot->out.emplace(std::move(out));
      cv_.notify_all();
    }
  }

  const std::size_t ahead_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Slot>> slots_;    // every job not taken, in order
  std::deque<std::shared_ptr<Slot>> waiting_;  // the jobs not started, in order
  bool closed_ = false;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Threads worth running beside a reader and a writer: the cores this process may run on,
// less one, between 1 and 4.
std::size_t WorkerThreads();

}  // namespace dv::common
