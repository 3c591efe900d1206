// Retrying an operation with exponential back-off, for clients of flaky peers.
//
// The caller's attempt function sends once and says what came of it: Done (a result to return
// as it is, success or a failure no retry can cure), Retry (worth another attempt, with an
// optional cause for the final message and an optional wait the peer asked for) or GiveUp
// (stop now, and report it like spent retries). The loop decides nothing by error text: what
// counts as worth another attempt is wholly the attempt function's judgement, made from error
// kinds and statuses.
//
//   auto r = retry::Run<Reply>(ctx, policy, [&](int attempt) { ... },
//                              [&](int attempts, const std::optional<Error>& cause) {
//                                return errorf("giving up after {} attempt(s)", attempts); });
//
// Waits between attempts end at once when the context ends (the loop then returns the
// context's error), and no wait is begun that would run past the context's deadline.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "common/context.h"
#include "common/duration.h"
#include "common/error.h"

namespace dv::common::retry {

using namespace std::chrono_literals;

struct Policy {
  int max_retries = 3;          // attempts after the first
  Duration min_wait = 1s;       // the wait before retry k is min_wait * 2^k ...
  Duration max_wait = 30s;      // ... but never more than this
  Duration max_peer_wait = 1h;  // a wait the peer asks for is cut to this
  // A client's own schedule: the wait before retry k (from 1), instead of the back-off above.
  std::function<Duration(int retry)> schedule{};
};

// The back-off before retry `retry` (1 for the first retry): min_wait * 2^retry, at most
// max_wait, never negative; computed without overflow.
Duration Backoff(const Policy& p, int retry);

// The wait before a retry: the peer's own wait when it gave one (cut to max_peer_wait),
// else the policy's schedule, else the back-off.
Duration WaitBefore(const Policy& p, int retry, std::optional<Duration> peer_wait);

template <typename T>
class Outcome {
 public:
  static Outcome Done(Result<T> r) { return Outcome(Kind::kDone, std::move(r)); }
  static Outcome Retry(std::optional<Error> cause = std::nullopt,
                       std::optional<Duration> peer_wait = std::nullopt) {
    Outcome o(Kind::kRetry, std::nullopt);
    o.cause_ = std::move(cause);
    o.peer_wait_ = peer_wait;
    return o;
  }
  static Outcome GiveUp(std::optional<Error> cause = std::nullopt) {
    Outcome o(Kind::kGiveUp, std::nullopt);
    o.cause_ = std::move(cause);
    return o;
  }

 private:
  enum class Kind { kDone, kRetry, kGiveUp };
  Outcome(Kind k, std::optional<Result<T>> r) : kind_(k), result_(std::move(r)) {}

  template <typename U, typename Attempt, typename GiveUpError>
  friend Result<U> Run(const Context&, const Policy&, Attempt&&, GiveUpError&&);

  Kind kind_;
  std::optional<Result<T>> result_;
  std::optional<Error> cause_;
  std::optional<Duration> peer_wait_;
};

// The error for a wait that would outlast the context's deadline; nullopt when it fits.
std::optional<Error> WaitPastDeadline(const Context& ctx, Duration wait);

// Calls attempt(n) for n = 1, 2, ... until it is Done, gives up, or has asked for a retry
// max_retries + 1 times; the last two end with give_up(attempts made, cause).
template <typename T, typename Attempt, typename GiveUpError>
Result<T> Run(const Context& ctx, const Policy& policy, Attempt&& attempt, GiveUpError&& give_up) {
  for (int n = 1;; ++n) {
    Outcome<T> o = attempt(n);
    if (o.kind_ == Outcome<T>::Kind::kDone) return std::move(*o.result_);
    if (o.kind_ == Outcome<T>::Kind::kGiveUp || n > policy.max_retries) {
      return give_up(n, o.cause_);
    }
    const Duration wait = WaitBefore(policy, n, o.peer_wait_);
    if (auto late = WaitPastDeadline(ctx, wait)) return give_up(n, late);
    DV_TRY(ctx.SleepFor(wait));
  }
}

}  // namespace dv::common::retry
