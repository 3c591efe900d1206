#include "cli/progress/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace dv::cli::progress {
namespace {

TEST(FormatBytes, Table) {
  struct Case {
    std::int64_t n;
    const char* want;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {-1, "-1 B"},
      {-5000, "-5000 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // 1.25: an exact half goes to the even digit
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},  // the quotient is still below 1024
      {1048576, "1.0 MB"},
      {3435973837, "3.2 GB"},
      {1099511627776, "1.0 TB"},
      {1125899906842624, "1.0 PB"},
      {std::numeric_limits<std::int64_t>::max(), "8.0 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatBytes(c.n), c.want) << c.n;
}

TEST(FormatBytesShort, Table) {
  struct Case {
    std::int64_t n;
    const char* want;
  };
  const Case cases[] = {
      {512, "512B"},    {1000, "1000B"},     {-7, "-7B"},
      {1024, "1KB"},    {2560, "2KB"},  // 2.5 to the even digit
      {3584, "4KB"},                    // 3.5 to the even digit
      {2097152, "2MB"}, {1048575, "1024KB"}, {std::numeric_limits<std::int64_t>::max(), "8EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatBytesShort(c.n), c.want) << c.n;
}

TEST(FormatDuration, Table) {
  using namespace std::chrono;
  struct Case {
    common::Duration d;
    const char* want;
  };
  const Case cases[] = {
      {milliseconds(0), "<1s"}, {milliseconds(999), "<1s"},      {seconds(-5), "<1s"},
      {seconds(1), "1s"},       {milliseconds(59900), "59s"},    {seconds(60), "1m"},
      {seconds(61), "1m1s"},    {milliseconds(119999), "1m59s"}, {seconds(3599), "59m59s"},
      {seconds(3600), "1h"},    {seconds(3659), "1h"},           {seconds(3661), "1h1m"},
      {seconds(7199), "1h59m"}, {seconds(90000), "25h"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace dv::cli::progress
