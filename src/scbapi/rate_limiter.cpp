/*
 * Spaces request starts by one stored time, which Wait compares with the steady clock and
 * UpdateFromHeaders may set ahead of it under the same mutex.
 */
#include "scbapi/rate_limiter.h"

#include <algorithm>

#include "common/http/retry_after.h"

namespace dv::scbapi {

RateLimiter::RateLimiter(common::Duration min_interval)
    : min_interval_(min_interval <= common::Duration::zero()
                        ? kFallbackRateLimit
                        : std::min(min_interval, kMaxInterval)) {}

Status RateLimiter::Wait(const Context& ctx) {
  std::lock_guard lk(mu_);
  if (last_request_) {
    const common::Duration since = Clock::now() - *last_request_;
    if (since < min_interval_) {
      // When last_request_ lies ahead, since is negative and the wait exceeds the interval: at
      // 1010 ms, Retry-After 5 holds an immediate next call for 6.01 s.
      const common::Duration wait = min_interval_ - since;
      if (const auto left = ctx.Remaining(); left && wait > *left) {
        return common::DeadlineError();
      }
      DV_TRY(ctx.SleepFor(wait));
    }
  }
  // Read anew after the sleep, so the next interval counts from the actual start.
  last_request_ = Clock::now();
  return {};
}

void RateLimiter::UpdateFromHeaders(std::string_view remaining, std::string_view retry_after) {
  std::lock_guard lk(mu_);
  if (const auto pause = common::http::ParseRetryAfterSeconds(retry_after)) {
    last_request_ = Clock::now() + *pause;
    return;
  }
  if (const auto left = common::http::ParseDecimal(remaining); left && *left < 3) {
    last_request_ = Clock::now() + 2 * min_interval_;
  }
}

}  // namespace dv::scbapi
