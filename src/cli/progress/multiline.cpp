#include "cli/progress/multiline.h"

namespace dv::cli::progress {

MultiLineWriter NewMultiLineWriter(std::ostream& writer, int lineCount) {
  return MultiLineWriter(writer, lineCount);
}

void MultiLineWriter::Init(const std::vector<std::string>& texts) {
  lines = static_cast<int>(texts.size());
  for (const auto& t : texts) *w << t << '\n';
  w->flush();
  initialized = true;
}

void MultiLineWriter::Update(const std::vector<std::string>& texts) {
  if (!initialized) {
    Init(texts);
    return;
  }
  // "ESC[0A" would still move one line up on a terminal, over output that is not ours.
  if (lines > 0) *w << "\x1b[" << lines << 'A';
  for (const auto& t : texts) *w << "\x1b[2K" << t << '\n';
  w->flush();
}

}  // namespace dv::cli::progress
