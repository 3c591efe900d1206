/*
 * Checks that durations are printed, rounded and parsed in the compact form with units, such as
 * 1m2.345s. Tables pair inputs with expected results, from single nanoseconds out to both ends of
 * the 64-bit count.
 */
#include "common/duration.h"

#include <gtest/gtest.h>

namespace dv::common {
namespace {

using namespace std::chrono_literals;

TEST(FormatDuration, MatchesThePrintedForms) {
  struct Case {
    Duration d;
    const char* want;
  };
  // Below one second the largest fitting unit is used, with a fraction if needed. From one minute
  // on the smaller parts stay even when they are zero: 1h0m0s.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1500ns, "1.5\xC2\xB5s"},
      {1us, "1\xC2\xB5s"},
      {850ms, "850ms"},
      {1234567ns, "1.234567ms"},
      {1s, "1s"},
      {12300ms, "12.3s"},
      {62345ms, "1m2.345s"},
      {1h, "1h0m0s"},
      {1h + 1ns, "1h0m0.000000001s"},
      {-1500ms, "-1.5s"},
      {-2us, "-2\xC2\xB5s"},
      {Duration(INT64_MIN), "-2562047h47m16.854775808s"},
      {Duration(INT64_MAX), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

TEST(RoundDuration, RoundsHalfAwayFromZero) {
  EXPECT_EQ(RoundDuration(1499us, 1ms), 1ms);
  EXPECT_EQ(RoundDuration(1500us, 1ms), 2ms);
  EXPECT_EQ(RoundDuration(-1500us, 1ms), -2ms);
  EXPECT_EQ(RoundDuration(-1499us, 1ms), -1ms);
  // A unit of 0 leaves the value as it is.
  EXPECT_EQ(RoundDuration(1234567ns, 0ns), 1234567ns);
  EXPECT_EQ(FormatDurationMs(1234567890ns), "1.235s");
  // The maximum is 9223372036.854775807 s; rounding up to 9223372037 s would overflow, so the
  // result stays at the maximum.
  EXPECT_EQ(RoundDuration(Duration(INT64_MAX), 1s), Duration(INT64_MAX));
}

TEST(ParseDuration, AcceptsUnitsAndRejectsGarbage) {
  struct Case {
    const char* in;
    Duration want;
  };
  const Case ok[] = {
      {"0", 0ns},       {"5s", 5s},           {"30m", 30min},      {"1.1s", 1100ms},
      {"-1.5h", -90min}, {"2h45m", 165min},   {"1ms", 1ms},        {"7us", 7us},
      {"7\xC2\xB5s", 7us}, {"100ns", 100ns},  {".5s", 500ms},      {"+3s", 3s},
      {"1.000000001s", 1000000001ns},
  };
  for (const auto& c : ok) {
    auto r = ParseDuration(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(*r, c.want) << c.in;
  }
  // A bare 0 passes above, but 1 needs a unit. The long hour count does not fit in 64-bit
  // nanoseconds.
  for (const char* bad : {"", "s", "1", "1x", ".s", "-", "9999999999999999999h", "1.1.1s"}) {
    auto r = ParseDuration(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
  EXPECT_EQ(ParseDuration("abc").error().Message(), "time: invalid duration \"abc\"");
  EXPECT_EQ(ParseDuration("12").error().Message(), "time: missing unit in duration \"12\"");
  EXPECT_EQ(ParseDuration("3d").error().Message(), "time: unknown unit \"d\" in duration \"3d\"");
}

}  // namespace
}  // namespace dv::common
