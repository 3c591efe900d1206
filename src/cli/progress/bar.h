// A text progress bar whose every fill level is rendered once when it is built, so a draw is
// two lookups and a concatenation. A bar never changes after construction and may be drawn
// from any number of threads.
#pragma once

#include <string>
#include <vector>

namespace dv::cli::progress {

class Bar {
 public:
  // "[" + filled cells + empty cells + "]", width + 2 characters in all. The fill is
  // percent * width / 100 cells (truncated), kept between 0 and width.
  std::string RenderPercent(int percent) const;

  int Width() const { return width_; }

 private:
  friend Bar NewBarWithChars(int width, char32_t filled_char, char32_t empty_char);
  Bar() = default;
  int width_ = 0;
  char32_t filled_char_ = 0;
  char32_t empty_char_ = 0;
  std::vector<std::string> filled_;  // filled[i]: i filled cells
  std::vector<std::string> empty_;   // empty[i]: width - i empty cells
};

// A bar of `width` cells drawn with U+2588 (full block) and U+2591 (light shade).
Bar NewBar(int width);
// A bar of `width` cells (0 when negative) with the given characters.
Bar NewBarWithChars(int width, char32_t filled_char, char32_t empty_char);

// The two bars the commands share: 40 and 20 cells, built once.
const Bar& DefaultBar();
const Bar& SmallBar();

}  // namespace dv::cli::progress
