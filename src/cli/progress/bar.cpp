/*
 * Draws a text progress bar from strings built in advance: NewBarWithChars fills two tables with
 * one entry per fill level, and RenderPercent picks one entry from each and puts them between
 * brackets.
 */
#include "cli/progress/bar.h"

#include <cstdint>

#include "common/text.h"

namespace dv::cli::progress {

namespace {
constexpr char32_t kFullBlock = U'\u2588';
constexpr char32_t kLightShade = U'\u2591';
}  // namespace

Bar NewBar(int width) { return NewBarWithChars(width, kFullBlock, kLightShade); }

Bar NewBarWithChars(int width, char32_t filled_char, char32_t empty_char) {
  Bar b;
  b.width_ = width > 0 ? width : 0;
  b.filled_char_ = filled_char;
  b.empty_char_ = empty_char;
  std::string one_filled, one_empty;
  common::AppendUtf8(one_filled, filled_char);
  common::AppendUtf8(one_empty, empty_char);
  b.filled_.resize(static_cast<std::size_t>(b.width_) + 1);
  b.empty_.resize(static_cast<std::size_t>(b.width_) + 1);
  // Entries filled_[i] and empty_[i] together make width_ cells; width 0 still has entry 0, which
  // renders as [].
  for (int i = 0; i <= b.width_; ++i) {
    for (int k = 0; k < i; ++k) b.filled_[i] += one_filled;
    for (int k = 0; k < b.width_ - i; ++k) b.empty_[i] += one_empty;
  }
  return b;
}

std::string Bar::RenderPercent(int percent) const {
  // 64-bit arithmetic keeps percent * width_ from overflowing int. At width 40, 33 percent gives
  // 1320 / 100 = 13 cells.
  std::int64_t n = static_cast<std::int64_t>(percent) * width_ / 100;
  if (n > width_) n = width_;
  if (n < 0) n = 0;
  const auto i = static_cast<std::size_t>(n);
  std::string out;
  out.reserve(2 + filled_[i].size() + empty_[i].size());
  out += '[';
  out += filled_[i];
  out += empty_[i];
  out += ']';
  return out;
}

const Bar& DefaultBar() {
  static const Bar kBar = NewBar(40);
  return kBar;
}

const Bar& SmallBar() {
  static const Bar kBar = NewBar(20);
  return kBar;
}

}  // namespace dv::cli::progress
