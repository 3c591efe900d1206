#include "cli/progress/bar.h"

#include <cstdint>

#include "common/text.h"

namespace dv::cli::progress {

namespace {
constexpr char32_t kFullBlock = U'\u2588';
constexpr char32_t kLightShade = U'\u2591';
}  // namespace

Bar NewBar(int width) { return NewBarWithChars(width, kFullBlock, kLightShade); }

Bar NewBarWithChars(int width, char32_t filledChar, char32_t emptyChar) {
  Bar b;
  b.width = width > 0 ? width : 0;
  b.filledChar = filledChar;
  b.emptyChar = emptyChar;
  std::string one_filled, one_empty;
  common::AppendUtf8(one_filled, filledChar);
  common::AppendUtf8(one_empty, emptyChar);
  b.filled.resize(static_cast<std::size_t>(b.width) + 1);
  b.empty.resize(static_cast<std::size_t>(b.width) + 1);
  for (int i = 0; i <= b.width; ++i) {
    for (int k = 0; k < i; ++k) b.filled[i] += one_filled;
    for (int k = 0; k < b.width - i; ++k) b.empty[i] += one_empty;
  }
  return b;
}

std::string Bar::RenderPercent(int percent) const {
  std::int64_t n = static_cast<std::int64_t>(percent) * width / 100;
  if (n > width) n = width;
  if (n < 0) n = 0;
  const auto i = static_cast<std::size_t>(n);
  std::string out;
  out.reserve(2 + filled[i].size() + empty[i].size());
  out += '[';
  out += filled[i];
  out += empty[i];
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
