#include "dns/zone_text_cutter.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace dv::dns {
namespace {

// The bytes that change the cutter's state; everything else is skipped.
constexpr std::array<bool, 256> MakeSpecial() {
  std::array<bool, 256> t{};
  for (const unsigned char c : {'\\', '"', ';', '(', ')', '\n'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = MakeSpecial();

// Whether any byte of the word equals c (the classic zero-byte test on word ^ c...c).
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
inline std::uint64_t HasByte(std::uint64_t word, unsigned char c) {
  const std::uint64_t x = word ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}
inline bool HasSpecial(std::uint64_t w) {
  return (HasByte(w, '\n') | HasByte(w, '\\') | HasByte(w, '"') | HasByte(w, ';') |
          HasByte(w, '(') | HasByte(w, ')')) != 0;
}

}  // namespace

std::size_t ZoneTextCutter::Scan(std::string_view text) {
  std::size_t cut = std::string_view::npos;
  const char* const data = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (comment_) {
      const void* nl = std::memchr(data + i, '\n', n - i);
      if (nl == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
      comment_ = false;
      if (depth_ == 0) cut = i;
      continue;
    }
    if (escaped_) {
      escaped_ = false;
      ++i;
      continue;
    }
    // Most of a zone is plain text: skip it eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, data + i, 8);
      if (HasSpecial(w)) break;
      i += 8;
    }
    while (i < n && !kSpecial[static_cast<unsigned char>(data[i])]) ++i;
    if (i == n) break;
    switch (data[i++]) {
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
        if (depth_ == 0) cut = i;
    }
  }
  return cut;
}

}  // namespace dv::dns
