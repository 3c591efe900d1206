// A block of terminal lines redrawn in place: the first draw writes the lines, every later
// draw moves the cursor up over the block and rewrites each line after erasing it. Nothing
// else may write to the same stream between two draws. No lock: the caller serialises draws.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace dv::cli::progress {

class MultiLineWriter {
 public:
  MultiLineWriter(std::ostream& w, int lines) : w_(&w), lines_(lines) {}

  // Writes each text and a newline; the block then has that many lines.
  void Init(const std::vector<std::string>& texts);
  // Redraws the block (the first call on a fresh writer draws it like Init). Callers pass the
  // same number of texts every time; the cursor moves up by the count of the first draw.
  void Update(const std::vector<std::string>& texts);

  bool Initialized() const { return initialized_; }
  int Lines() const { return lines_; }

 private:
  std::ostream* w_;
  int lines_ = 0;
  bool initialized_ = false;
};

MultiLineWriter NewMultiLineWriter(std::ostream& writer, int line_count);

}  // namespace dv::cli::progress
