/*
 * Rewrites one terminal line in place and shortens text to a byte limit.
 */
#include "cli/progress/inplace.h"

#include "common/text.h"

namespace dv::cli::progress {

void WriteInPlace(std::ostream& out, std::string_view text, bool newline) {
  out << kEraseLine << text;
  if (newline) out << '\n';
  out.flush();
}

std::string Truncate(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  if (n < 3) return std::string(n, '.');
  // With n = 25, at most 22 bytes of text precede the dots.
  std::string out(common::Utf8Prefix(text, n - 3));
  out += "...";
  return out;
}

}  // namespace dv::cli::progress
