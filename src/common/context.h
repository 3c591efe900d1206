// Context: cancellation and deadlines for one run's work.
//
// A context is cheap to copy; copies share one state. Derived contexts end when their parent
// ends. Work checks done()/err() between steps, sleeps with SleepFor() (which wakes at once
// on cancellation), and long blocking calls (a database statement, a transfer) register an
// OnDone() callback that interrupts them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/duration.h"
#include "common/error.h"

namespace dv::common {

namespace detail {
struct ContextState;
}

// Ends a callback registration when destroyed (or on reset()).
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(std::weak_ptr<detail::ContextState> s, std::uint64_t id)
      : state_(std::move(s)), id_(id) {}
  DoneRegistration(DoneRegistration&& o) noexcept { *this = std::move(o); }
  DoneRegistration& operator=(DoneRegistration&& o) noexcept;
  DoneRegistration(const DoneRegistration&) = delete;
  DoneRegistration& operator=(const DoneRegistration&) = delete;
  ~DoneRegistration() { Reset(); }
  void Reset();

 private:
  std::weak_ptr<detail::ContextState> state_;
  std::uint64_t id_ = 0;
};

class Context;
class SignalScope;
using CancelFunc = std::function<void()>;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends.
  Context();
  static Context Background() { return Context(); }

  // A child that ends when cancel is called or the parent ends.
  std::pair<Context, CancelFunc> WithCancel() const;
  // A child that also ends after d ("context deadline exceeded").
  Context WithTimeout(Duration d) const;
  std::pair<Context, CancelFunc> WithTimeoutCancel(Duration d) const;
  // A child that SIGINT or SIGTERM cancels, held by the returned scope. While any such scope
  // lives these signals are caught instead of ending the process; when the last one ends,
  // their previous action returns.
  [[nodiscard]] SignalScope WithSignals() const;

  bool Done() const noexcept;
  // Ok while running; "context canceled" (Canceled) or "context deadline exceeded"
  // (kDeadlineExceeded) once done.
  Status Err() const;
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline, if there is one (never negative).
  std::optional<Duration> Remaining() const;

  // Sleeps d, waking early when the context ends; returns err() then.
  Status SleepFor(Duration d) const;
  // Blocks until the context ends.
  void Wait() const;

  // Calls fn once when the context ends (at once, on this thread, if it already has). fn runs
  // on the thread that ends the context and must be quick and must not block.
  [[nodiscard]] DoneRegistration OnDone(std::function<void()> fn) const;

  // Ends this context (and its children) with "context canceled". Used by cancel functions.
  void Cancel() const;

 private:
  explicit Context(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  Context MakeChild() const;
  std::shared_ptr<detail::ContextState> s_;
};

class SignalScope {
 public:
  SignalScope(Context c, std::uint64_t id) : ctx(std::move(c)), id_(id) {}
  SignalScope(SignalScope&& o) noexcept : ctx(o.ctx), id_(o.id_) { o.id_ = 0; }
  SignalScope& operator=(SignalScope&&) = delete;
  SignalScope(const SignalScope&) = delete;
  ~SignalScope() { Stop(); }
  // Stops catching signals for this scope (the context stays as it is).
  void Stop();

  Context ctx;

 private:
  std::uint64_t id_;
};

// The canonical errors.
Error CanceledError();
Error DeadlineError();

}  // namespace dv::common

namespace dv {
using common::CancelFunc;
using common::Context;
using common::SignalScope;
}  // namespace dv
