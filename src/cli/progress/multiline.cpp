#include "cli/progress/multiline.h"

namespace dv::cli::progress {

MultiLineWriter NewMultiLineWriter(std::ostream& writer, int line_count) {
  return MultiLineWriter(writer, line_count);
}

void MultiLineWriter::Init(const std::vector<std::string>& texts) {
  lines_ = static_cast<int>(texts.size());
  for (const auto& t : texts) *w_ << t << '\n';
  w_->flush();
  initialized_ = true;
}

void MultiLineWriter::Update(const std::vector<std::string>& texts) {
  if (!initialized_) {
    Init(texts);
    return;
  }
  // "ESC[0A" would still move one line up on a terminal, over output that is not ours.
  if (lines_ > 0) *w_ << "\x1b[" << lines_ << 'A';
  for (const auto& t : texts) *w_ << "\x1b[2K" << t << '\n';
  w_->flush();
}

}  // namespace dv::cli::progress
