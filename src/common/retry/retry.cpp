/*
 * Works out how long to wait before a retry and whether that wait still fits the context's
 * deadline.
 */
#include "common/retry/retry.h"

#include <algorithm>

#include <fmt/format.h>

namespace dv::common::retry {

Duration Backoff(const Policy& p, int retry) {
  if (p.min_wait <= Duration::zero() || p.max_wait <= Duration::zero()) return Duration::zero();
  Duration wait = p.min_wait;
  // With 1s and a maximum of 30s, retries 1 to 5 wait 2s, 4s, 8s, 16s and 30s.
  for (int k = 0; k < retry && wait < p.max_wait; ++k) {
    // Doubling past half the maximum reaches it anyway; stopping there keeps clear of overflow.
    wait = wait > p.max_wait / 2 ? p.max_wait : wait * 2;
  }
  return std::min(wait, p.max_wait);
}

Duration WaitBefore(const Policy& p, int retry, std::optional<Duration> peer_wait) {
  if (!peer_wait) return p.schedule ? p.schedule(retry) : Backoff(p, retry);
  // The inner max keeps the upper bound from falling below zero, which std::clamp does not allow.
  return std::clamp(*peer_wait, Duration::zero(), std::max(Duration::zero(), p.max_peer_wait));
}

std::optional<Error> WaitPastDeadline(const Context& ctx, Duration wait) {
  const auto left = ctx.Remaining();
  if (!left || wait <= *left) return std::nullopt;
  return Errorf(ErrorKind::kDeadlineExceeded,
                "waiting {} before the next attempt would pass the time limit",
                FormatDurationMs(wait));
}

}  // namespace dv::common::retry
