// What a failed attempt calls for, judged by the error's kind and HTTP status alone, never by
// its text, so that every client of a flaky peer (the catalogue client, the download manager,
// the API clients) tells a passing failure from a final one alike. Each client keeps its own
// back-off.
#pragma once

#include "common/error.h"

namespace dv::common::retry {

// A failure no later attempt cures: marked kNonRetryable, a missing file or directory
// (kNotFound), a denied permission (kPermission).
bool Final(const Error& err);

// A failure a later attempt may cure: the peer could not be reached or broke the exchange
// off (kUnavailable), the attempt ran out of its own time (kDeadlineExceeded), the peer asked
// to slow down (kRateLimit or HTTP 429) or failed on its side (HTTP 5xx). Never a final one
// or a cancellation.
bool Transient(const Error& err);

// An HTTP status a later attempt may cure: 429 (slow down) or 5xx (the peer's side failed).
bool TransientStatus(int status);

}  // namespace dv::common::retry
