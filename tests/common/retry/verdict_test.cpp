// Failures are told apart by kind and status, whatever their text says.
#include "common/retry/verdict.h"

#include <gtest/gtest.h>

namespace dv::common::retry {
namespace {

TEST(Verdict, ByKindAndStatusNeverByText) {
  // Final and Transient are separate questions, and an error may be neither: a plain 404 is not
  // transient, yet not final either.
  struct Case {
    Error err;
    bool final;
    bool transient;
  };
  // Some texts contradict the kind or status on purpose, such as the 404 that says "connection
  // refused". Wrapping must not hide either of them. kNonRetryable makes an error final even if it
  // began as kUnavailable, and a cancelled error is not transient despite its status 503. An error
  // with neither kind nor status gets false twice, whatever its text suggests.
  const Case cases[] = {
      {MakeError("connection refused", ErrorKind::kUnavailable).Wrap("executing request"), false,
       true},
      {MakeError("operation timed out", ErrorKind::kDeadlineExceeded), false, true},
      {MakeError("rate limited (429)", ErrorKind::kRateLimit).WithStatus(429), false, true},
      {Errorf(ErrorKind::kAPI, "HTTP 503: busy").WithStatus(503), false, true},
      {Errorf(ErrorKind::kAPI, "HTTP 500").WithStatus(500).Wrap("getting items"), false, true},
      {Errorf(ErrorKind::kAPI, "HTTP 404: connection refused").WithStatus(404), false, false},
      {Errorf(ErrorKind::kAPI, "HTTP 304").WithStatus(304), false, false},
      {MakeError("HTTP 500 ... i/o timeout ... unexpected EOF"), false, false},
      {MakeError("file not found (404)", ErrorKind::kNotFound)
           .WithKind(ErrorKind::kNonRetryable)
           .WithStatus(404),
       true, false},
      {MakeError("server error", ErrorKind::kUnavailable).WithKind(ErrorKind::kNonRetryable), true,
       false},
      {MakeError("open /x: no such file or directory", ErrorKind::kNotFound), true, false},
      {MakeError("rename /x: permission denied", ErrorKind::kPermission), true, false},
      {MakeError("context canceled", ErrorKind::kCanceled).WithStatus(503), false, false},
      {MakeError("incomplete download: got 3 bytes, expected 9"), false, false},
  };
  for (const auto& c : cases) {
    // The message is printed on failure because it is what tells the rows apart.
    EXPECT_EQ(Final(c.err), c.final) << c.err.Message();
    EXPECT_EQ(Transient(c.err), c.transient) << c.err.Message();
  }
}

}  // namespace
}  // namespace dv::common::retry
