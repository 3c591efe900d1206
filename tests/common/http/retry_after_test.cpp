/*
 * Checks how a peer's requested pause is read, from plain integers up to full header values.
 * ParseRetryAfter takes either seconds or an HTTP date, and measures a date against the `now`
 * passed in, which keeps the results independent of the real clock. Long pauses are cut to
 * kMaxPeerWait.
 */
#include "common/http/retry_after.h"

#include <gtest/gtest.h>

namespace dv::common::http {
namespace {

using namespace std::chrono;

TEST(ParseDecimal, PlainIntegersOnly) {
  EXPECT_EQ(ParseDecimal("0"), 0);
  EXPECT_EQ(ParseDecimal("-3"), -3);
  EXPECT_EQ(ParseDecimal("+12"), 12);
  // Numbers too large for 64 bits saturate instead of being refused, which lets an absurdly long
  // pause still end up as the cap.
  EXPECT_EQ(ParseDecimal("99999999999999999999"), INT64_MAX);
  EXPECT_EQ(ParseDecimal("-99999999999999999999"), INT64_MIN);
  for (std::string_view s : {"", "-", "1.5", " 1", "1 ", "0x10", "1e3", "abc"}) {
    EXPECT_FALSE(ParseDecimal(s).has_value()) << s;
  }
}

TEST(RetryAfter, SecondsAreCappedAndZeroOrLessIsNoPause) {
  EXPECT_EQ(ParseRetryAfterSeconds("5"), seconds(5));
  EXPECT_EQ(ParseRetryAfterSeconds("86400"), kMaxPeerWait);
  EXPECT_EQ(ParseRetryAfterSeconds("99999999999999999999999"), kMaxPeerWait);
  for (std::string_view s : {"0", "-1", "", "2.5", "Wed, 21 Oct 2015 07:28:00 GMT"}) {
    EXPECT_FALSE(ParseRetryAfterSeconds(s).has_value()) << s;
  }
}

TEST(RetryAfter, DatesInAllThreeForms) {
  const auto at = sys_days{year{1994} / November / 6} + hours(8) + minutes(49) + seconds(37);
  for (std::string_view s : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(ParseHTTPDate(s), at) << s;
  }
  // Refused in turn: a zone other than GMT, a day that does not exist, hour 25, a date without a
  // time, and plain text.
  for (std::string_view s : {"Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 31 Feb 1994 08:49:37 GMT",
                             "Sun, 06 Nov 1994 25:49:37 GMT", "06 Nov 1994", "soon"}) {
    EXPECT_FALSE(ParseHTTPDate(s).has_value()) << s;
  }

  const system_clock::time_point now = sys_days{year{2024} / June / 1} + hours(12);
  EXPECT_EQ(ParseRetryAfter("Sat, 01 Jun 2024 12:00:30 GMT", now), seconds(30));
  // A date already past means no waiting, which is a value of zero and not an empty result. "0"
  // below does the same, although ParseRetryAfterSeconds returns nothing for it.
  EXPECT_EQ(ParseRetryAfter("Sat, 01 Jun 2024 11:00:00 GMT", now), Duration::zero());
  EXPECT_EQ(ParseRetryAfter("Fri, 31 Dec 9999 23:59:59 GMT", now), kMaxPeerWait);
  EXPECT_EQ(ParseRetryAfter("0", now), Duration::zero());
  EXPECT_EQ(ParseRetryAfter("120", now), seconds(120));
  EXPECT_FALSE(ParseRetryAfter("-1", now).has_value());
  EXPECT_FALSE(ParseRetryAfter("", now).has_value());
}

}  // namespace
}  // namespace dv::common::http
