#include "common/timestamp.h"

#include <gtest/gtest.h>

namespace dv::common {
namespace {

TEST(Timestamp, ZeroTimeIsYearOne) {
  const Timestamp zero;
  EXPECT_TRUE(zero.is_zero());
  EXPECT_EQ(format_rfc3339(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero, Timestamp::from_date(1, 1, 1));
  EXPECT_FALSE(zero.to_time_point().has_value());
}

TEST(Timestamp, ParsesRfc3339KeepingTheOffset) {
  struct Case {
    const char* in;
    std::int64_t unix_seconds;
    std::int32_t nanos;
    std::int32_t offset;
    const char* seconds_form;   // format_rfc3339(t)
    const char* fraction_form;  // format_rfc3339(t, true)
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
    auto t = parse_rfc3339(c.in);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->seconds, c.unix_seconds);
    EXPECT_EQ(t->nanos, c.nanos);
    EXPECT_EQ(t->offset, c.offset);
    EXPECT_EQ(format_rfc3339(*t), c.seconds_form);
    EXPECT_EQ(format_rfc3339(*t, true), c.fraction_form);
  }
}

TEST(Timestamp, RefusesWhatIsNotRfc3339) {
  for (const char* bad :
       {"", "2021-03-04", "2021-03-04T05:06:07", "2021-03-04 05:06:07Z", "2021-03-04T05:06Z",
        "2021-02-29T00:00:00Z", "2021-13-01T00:00:00Z", "2021-03-04T24:00:00Z",
        "2021-03-04T05:60:00Z", "2021-03-04T05:06:60Z", "2021-03-04T05:06:07.Z",
        "2021-03-04T05:06:07+0100", "2021-03-04T05:06:07+24:00", "2021-03-04T05:06:07+01:60",
        "2021-03-04T05:06:07Z ", " 2021-03-04T05:06:07Z", "21-03-04T05:06:07Z",
        "2021-3-04T05:06:07Z", "2021-03-04T05:06:07.5"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
}

TEST(Timestamp, DatesAreMidnightUtc) {
  auto d = parse_date("2020-02-29");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(format_rfc3339(*d), "2020-02-29T00:00:00Z");
  EXPECT_EQ(d->seconds, 1582934400);
  const auto tp = d->to_time_point();
  ASSERT_TRUE(tp.has_value());
  EXPECT_EQ(format_rfc3339_utc(*tp), "2020-02-29T00:00:00Z");
  for (const char* bad : {"2021-02-29", "2020-02-29T00:00:00Z", "2020-2-29", "20200229", ""}) {
    EXPECT_FALSE(parse_date(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace dv::common
