/*
 * Checks a timestamp made of seconds since 1970, nanoseconds and an offset in seconds, together
 * with its parsers and formatters. Text enters through the RFC 3339, date or PostgreSQL parser,
 * and the fields are then compared or printed again. The seconds count in UTC, so the offset
 * changes how an instant is shown and not which instant it is. Refused text comes back as an empty
 * optional.
 */
#include "common/timestamp.h"

#include <gtest/gtest.h>

namespace dv::common {
namespace {

TEST(Timestamp, ZeroTimeIsYearOne) {
  const Timestamp zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(FormatRfc3339(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero, Timestamp::FromDate(1, 1, 1));
  // Year 1 is reported as having no TimePoint, so callers must check the optional before they use
  // it.
  EXPECT_FALSE(zero.ToTimePoint().has_value());
}

// An offset is subtracted to reach UTC: 05:06:07+01:00 is 1614834367 - 3600 = 1614830767. Digits
// after the ninth are cut off, since rounding .9999999999 up would carry into the next second.
TEST(Timestamp, ParsesRfc3339KeepingTheOffset) {
  struct Case {
    const char* in;
    std::int64_t unix_seconds;
    std::int32_t nanos;
    std::int32_t offset;
    const char* seconds_form;   // FormatRfc3339(t)
    const char* fraction_form;  // FormatRfc3339(t, true)
  };
  const Case cases[] = {
      {"2021-03-04T05:06:07.89+01:00", 1614830767, 890000000, 3600, "2021-03-04T05:06:07+01:00",
       "2021-03-04T05:06:07.89+01:00"},
      {"2021-03-04T05:06:07+00:00", 1614834367, 0, 0, "2021-03-04T05:06:07Z",
       "2021-03-04T05:06:07Z"},
      {"2021-03-04t05:06:07z", 1614834367, 0, 0, "2021-03-04T05:06:07Z", "2021-03-04T05:06:07Z"},
      {"1970-01-01T00:00:00.000000001Z", 0, 1, 0, "1970-01-01T00:00:00Z",
       "1970-01-01T00:00:00.000000001Z"},
      {"1969-12-31T23:59:59.9999999999-05:30", -1 + 19800, 999999999, -19800,
       "1969-12-31T23:59:59-05:30", "1969-12-31T23:59:59.999999999-05:30"},
      {"2024-02-29T23:59:59+23:59", 1709251199 - 86340, 0, 86340, "2024-02-29T23:59:59+23:59",
       "2024-02-29T23:59:59+23:59"},
      {"0001-01-01T00:30:00+00:30", Timestamp::kZeroSeconds, 0, 1800, "0001-01-01T00:30:00+00:30",
       "0001-01-01T00:30:00+00:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = ParseRfc3339(c.in);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->seconds, c.unix_seconds);
    EXPECT_EQ(t->nanos, c.nanos);
    EXPECT_EQ(t->offset, c.offset);
    EXPECT_EQ(FormatRfc3339(*t), c.seconds_form);
    EXPECT_EQ(FormatRfc3339(*t, true), c.fraction_form);
  }
}

// Values out of range, such as 29 February 2021, hour 24 or second 60, are refused and not rolled
// over. Blanks at either end are not trimmed.
TEST(Timestamp, RefusesWhatIsNotRfc3339) {
  for (const char* bad :
       {"", "2021-03-04", "2021-03-04T05:06:07", "2021-03-04 05:06:07Z", "2021-03-04T05:06Z",
        "2021-02-29T00:00:00Z", "2021-13-01T00:00:00Z", "2021-03-04T24:00:00Z",
        "2021-03-04T05:60:00Z", "2021-03-04T05:06:60Z", "2021-03-04T05:06:07.Z",
        "2021-03-04T05:06:07+0100", "2021-03-04T05:06:07+24:00", "2021-03-04T05:06:07+01:60",
        "2021-03-04T05:06:07Z ", " 2021-03-04T05:06:07Z", "21-03-04T05:06:07Z",
        "2021-3-04T05:06:07Z", "2021-03-04T05:06:07.5"}) {
    EXPECT_FALSE(ParseRfc3339(bad).has_value()) << bad;
  }
}

TEST(Timestamp, DatesAreMidnightUtc) {
  auto d = ParseDate("2020-02-29");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(FormatRfc3339(*d), "2020-02-29T00:00:00Z");
  EXPECT_EQ(d->seconds, 1582934400);
  const auto tp = d->ToTimePoint();
  ASSERT_TRUE(tp.has_value());
  EXPECT_EQ(FormatRfc3339Utc(*tp), "2020-02-29T00:00:00Z");
  // A full timestamp is refused too, not cut down to its date.
  for (const char* bad : {"2021-02-29", "2020-02-29T00:00:00Z", "2020-2-29", "20200229", ""}) {
    EXPECT_FALSE(ParseDate(bad).has_value()) << bad;
  }
}

// A blank stands between date and time, and an offset may be hours only, so +01 prints as +01:00.
// Without an offset the text is taken as UTC, and a date alone as midnight.
TEST(Timestamp, PostgresOutputKeepsItsOffset) {
  struct Case {
    const char* in;
    const char* rfc3339;  // with fraction; nullptr: refused
  };
  const Case cases[] = {
      {"2024-03-05 12:34:56.789+01", "2024-03-05T12:34:56.789+01:00"},
      {"2024-03-05 12:34:56+05:30", "2024-03-05T12:34:56+05:30"},
      {"1900-01-01 00:00:00-00:25:21", "1900-01-01T00:00:00-00:25"},
      {"2024-03-05 12:34:56", "2024-03-05T12:34:56Z"},
      {"0001-01-01 00:00:00+00", "0001-01-01T00:00:00Z"},
      {"2024-03-05", "2024-03-05T00:00:00Z"},
      {"2024-03-05T12:34:56+01", nullptr},
      {"2024-02-30 00:00:00+00", nullptr},
      {"2024-03-05 12:34:56.+01", nullptr},
      {"infinity", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto t = ParsePostgresTimestamp(c.in);
    if (!c.rfc3339) {
      EXPECT_FALSE(t.has_value()) << c.in;
      continue;
    }
    ASSERT_TRUE(t.has_value()) << c.in;
    EXPECT_EQ(FormatRfc3339(*t, true), c.rfc3339) << c.in;
  }
  // 44 BC is the astronomical year -43.
  auto bc = ParsePostgresTimestamp("0044-03-15 12:00:00+00 BC");
  ASSERT_TRUE(bc.has_value());
  // Year 0 is 1 BC, so 44 BC is 1 - 44 = -43; noon adds 43200 seconds.
  EXPECT_EQ(bc->seconds, Timestamp::FromDate(-43, 3, 15).seconds + 12 * 3600);
  // The offset with seconds keeps the exact instant.
  auto lmt = ParsePostgresTimestamp("1900-01-01 00:00:00-00:25:21");
  // The offset is -(25 * 60 + 21) = -1521 seconds, though the RFC 3339 form above shows only its
  // whole minutes.
  EXPECT_EQ(lmt->offset, -1521);
  EXPECT_TRUE(lmt->SameInstant(*ParseRfc3339("1900-01-01T00:25:21Z")));
}

TEST(Timestamp, ListingAndRecordLayoutsUseTheOwnOffset) {
  const Timestamp t = *ParsePostgresTimestamp("2024-03-05 07:04:05.5+01");
  EXPECT_EQ(FormatDatetime(t), "2024-03-05 07:04:05");
  EXPECT_EQ(FormatAnsic(t), "Tue Mar  5 07:04:05 2024");
  EXPECT_EQ(FormatAnsic(Timestamp{}), "Mon Jan  1 00:00:00 0001");
  EXPECT_EQ(FormatAnsic(*ParseRfc3339("2023-12-25T23:59:59Z")), "Mon Dec 25 23:59:59 2023");
  EXPECT_EQ(FormatDate(t), "2024-03-05");
  // In UTC this is already 00:30 on 6 March; the date printed is the one at the timestamp's own
  // offset.
  EXPECT_EQ(FormatDate(*ParseRfc3339("2024-03-05T23:30:00-01:00")), "2024-03-05");
  // The last column is a zone name: the offset is repeated there, except that a zero offset gives
  // UTC.
  EXPECT_EQ(FormatTimeZoned(t), "2024-03-05 07:04:05.5 +0100 +0100");
  EXPECT_EQ(FormatTimeZoned(Timestamp::FromDate(2021, 3, 4)), "2021-03-04 00:00:00 +0000 UTC");
  EXPECT_EQ(FormatTimeZoned(Timestamp{}), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(FormatTimeZoned(*ParseRfc3339("1999-12-31T23:59:59.000000120-05:30")),
            "1999-12-31 23:59:59.00000012 -0530 -0530");
  const auto now = std::chrono::system_clock::now();
  const Timestamp n = Timestamp::FromTimePoint(now, 3600);
  EXPECT_EQ(n.offset, 3600);
  // The offset of 3600 given above must not shift the instant on the way back.
  EXPECT_EQ(n.ToTimePoint(), std::optional<TimePoint>(now));
  EXPECT_TRUE(Timestamp{}.Before(n));
  EXPECT_FALSE(n.Before(n));
}

}  // namespace
}  // namespace dv::common
