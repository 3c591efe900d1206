/*
 * Sorts errors into final and passing ones by kind first and HTTP status last.
 */
#include "common/retry/verdict.h"

namespace dv::common::retry {

bool Final(const Error& err) {
  return err.Is(ErrorKind::kNonRetryable) || err.Is(ErrorKind::kNotFound) ||
         err.Is(ErrorKind::kPermission);
}

bool Transient(const Error& err) {
  // Tested first, so an error marked kNonRetryable is not retried even when it carries status 503.
  if (Final(err) || err.Is(ErrorKind::kCanceled)) return false;
  if (err.Is(ErrorKind::kUnavailable) || err.Is(ErrorKind::kDeadlineExceeded) ||
      err.Is(ErrorKind::kRateLimit)) {
    return true;
  }
  return TransientStatus(err.Status());
}

bool TransientStatus(int status) { return status == 429 || (status >= 500 && status <= 599); }

}  // namespace dv::common::retry
