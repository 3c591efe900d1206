// Keeps the starts of one API client's requests at least a minimum interval apart, and lets
// the server push the next start further out through its response headers.
//
// Wait holds the limiter's lock while it sleeps, so concurrent callers are let through one at
// a time, each at least the interval after the one before. The time of the last start may lie
// in the future after the server asked for a pause.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/context.h"
#include "common/duration.h"
#include "common/error.h"

namespace dv::scbapi {

using namespace std::chrono_literals;

// The interval used when none (0 or less) is given.
inline constexpr common::Duration kFallbackRateLimit = 1010ms;
// Longer intervals are held to this, which keeps every sum of times far from overflow.
inline constexpr common::Duration kMaxInterval = 24h;

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // An interval of 0 or less becomes kFallbackRateLimit; one above kMaxInterval is cut to it.
  explicit RateLimiter(common::Duration min_interval);

  // Returns when a request may start, or with the context's error when it ends first (the
  // last start then stays as it was). A wait that would outlast the context's deadline is not
  // begun: it fails at once with the deadline error.
  Status Wait(const Context& ctx);

  // Feeds the values of "X-RateLimit-Remaining" and "Retry-After" of a successful response
  // (empty when absent). Retry-After n > 0 (whole seconds) moves the last start to now + n;
  // otherwise fewer than 3 remaining requests move it to now + twice the interval. Anything
  // but a plain decimal integer counts as absent.
  void UpdateFromHeaders(std::string_view remaining, std::string_view retry_after);

  common::Duration MinInterval() const { return min_interval_; }

 private:
  const common::Duration min_interval_;
  std::mutex mu_;
  std::optional<Clock::time_point> last_request_;  // none before the first request
};

}  // namespace dv::scbapi
