#include "cli/progress/bar.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace dv::cli::progress {
namespace {

std::string Repeat(const char* cell, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += cell;
  return out;
}

constexpr const char* kFull = "\xE2\x96\x88";   // U+2588
constexpr const char* kLight = "\xE2\x96\x91";  // U+2591

TEST(Bar, RenderPercent) {
  struct Case {
    int width;
    int percent;
    int filled;
  };
  const Case cases[] = {
      {40, 0, 0},    {40, 50, 20},  {40, 2, 0},  {40, 3, 1},   {40, 100, 40},
      {40, 101, 40}, {40, 250, 40}, {40, -5, 0}, {20, 99, 19}, {20, 100, 20},
      {20, 5, 1},    {20, 4, 0},    {1, 99, 0},  {1, 100, 1},  {0, 50, 0},
  };
  for (const auto& c : cases) {
    const Bar b = NewBar(c.width);
    const std::string want =
        "[" + Repeat(kFull, c.filled) + Repeat(kLight, c.width - c.filled) + "]";
    const std::string got = b.RenderPercent(c.percent);
    EXPECT_EQ(got, want) << c.width << " cells at " << c.percent;
    EXPECT_EQ(common::CharCount(got), static_cast<std::size_t>(c.width) + 2);
  }
}

TEST(Bar, OwnCharacters) {
  const Bar b = NewBarWithChars(4, U'#', U'.');
  EXPECT_EQ(b.RenderPercent(50), "[##..]");
  EXPECT_EQ(b.RenderPercent(0), "[....]");
  EXPECT_EQ(b.RenderPercent(100), "[####]");
  const Bar wide = NewBarWithChars(3, U'\u00e5', U'-');
  EXPECT_EQ(wide.RenderPercent(67), "[\xC3\xA5\xC3\xA5-]");
}

TEST(Bar, NegativeWidthIsEmpty) {
  const Bar b = NewBarWithChars(-4, U'#', U'.');
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.RenderPercent(50), "[]");
}

TEST(Bar, PackageBars) {
  EXPECT_EQ(DefaultBar().Width(), 40);
  EXPECT_EQ(SmallBar().Width(), 20);
  EXPECT_EQ(DefaultBar().RenderPercent(50), "[" + Repeat(kFull, 20) + Repeat(kLight, 20) + "]");
  EXPECT_EQ(&DefaultBar(), &DefaultBar());  // built once
}

}  // namespace
}  // namespace dv::cli::progress
