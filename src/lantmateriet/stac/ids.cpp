/*
 * Decides whether an id may be used as a path segment or file name, returning at the first rule it
 * breaks with the id quoted in the message. The UTF-8 check has to come before the last loop,
 * which decodes the id.
 */
#include "lantmateriet/stac/ids.h"

#include <fmt/format.h>

#include "common/text.h"

namespace dv::lantmateriet::stac {

namespace {
constexpr std::size_t kMaxIDBytes = 200;
}

Status ValidateID(std::string_view what, std::string_view id) {
  auto bad = [&](std::string_view why) {
    return Errorf(ErrorKind::kValidation, "invalid {} id {}: {}", what, common::Quote(id), why);
  };
  if (id.empty()) return bad("empty");
  // Counts bytes, not characters: 100 letters such as "ö", two bytes each, just fit.
  if (id.size() > kMaxIDBytes) return bad(fmt::format("longer than {} bytes", kMaxIDBytes));
  if (!common::ValidUtf8(id)) return bad("not valid UTF-8");
  if (id.front() == '.') return bad("begins with \".\"");
  if (id.find_first_of("/\\") != std::string_view::npos) return bad("holds a path separator");
  if (id.find("..") != std::string_view::npos) return bad("holds \"..\"");
  for (char c : id) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return bad("holds a control character");
  }
  // Controls beyond ASCII (C1, U+0080..U+009F) as well.
  for (std::size_t i = 0; i < id.size();) {
    const char32_t cp = common::DecodeUtf8(id, i);
    if (cp >= 0x80 && cp <= 0x9F) return bad("holds a control character");
  }
  return {};
}

}  // namespace dv::lantmateriet::stac
