#include "dns/zone_text_cutter.h"

#include <array>

namespace dv::dns {
namespace {

// The bytes that change the cutter's state; everything else is skipped.
constexpr std::array<bool, 256> MakeSpecial() {
  std::array<bool, 256> t{};
  for (const unsigned char c : {'\\', '"', ';', '(', ')', '\n'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = MakeSpecial();

}  // namespace

std::size_t ZoneTextCutter::Scan(std::string_view text) {
  std::size_t cut = std::string_view::npos;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (escaped_) {
      escaped_ = false;
      continue;
    }
    if (comment_) {
      if (c != '\n') continue;
      comment_ = false;
      if (depth_ == 0) cut = i + 1;
      continue;
    }
    if (!kSpecial[c]) continue;
    switch (c) {
      case '\\':
        escaped_ = true;
        break;
      case '"':
        quoted_ = !quoted_;
        break;
      case ';':
        comment_ = !quoted_;
        break;
      case '(':
        if (!quoted_) ++depth_;
        break;
      case ')':
        if (!quoted_ && depth_ > 0) --depth_;
        break;
      default:  // line feed; a quote cannot span lines (the scanner refuses that line)
        quoted_ = false;
        if (depth_ == 0) cut = i + 1;
    }
  }
  return cut;
}

}  // namespace dv::dns
