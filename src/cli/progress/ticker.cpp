/*
 * Runs a draw callback on its own thread, paced by a timed wait that Stop or the context's end
 * cuts short.
 */
#include "cli/progress/ticker.h"

namespace dv::cli::progress {

Ticker::Ticker(common::Duration interval, std::function<void()> draw, std::optional<Context> ctx)
    : interval_(interval), draw_(std::move(draw)), ctx_(std::move(ctx)) {
  thread_ = std::thread([this] { Run(); });
}

void Ticker::Run() {
  common::DoneRegistration wake;
  if (ctx_) {
    wake = ctx_->OnDone([this] {
      // Taking the mutex keeps this wake from falling between the waiter's check of Done() and its
      // sleep.
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
  }
  for (;;) {
    bool stopping = false;
    {
      std::unique_lock lk(mu_);
      stopping = cv_.wait_for(lk, interval_, [&] { return stop_ || (ctx_ && ctx_->Done()); });
    }
    draw_();
    if (stopping) break;
  }
}

void Ticker::Stop() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace dv::cli::progress
