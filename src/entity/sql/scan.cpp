/*
 * Turns the text of one result column into a typed value, or into an error that quotes the text.
 * The number parsers accept a text only when they consume all of it, and the boolean parser knows
 * four exact spellings.
 */
#include "entity/sql/scan.h"

#include <charconv>
#include <limits>

#include "common/text.h"

namespace dv::entity::sql {

Result<std::int64_t> ParseInt(std::string_view text) {
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The pointer check refuses leftovers: "12a" parses as 12 but stops at the "a". Overflow is
  // reported through ec, and from_chars skips no leading space and takes no plus sign.
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) {
    return Errorf("invalid integer {}", common::Quote(text));
  }
  return v;
}

Result<double> ParseFloat(std::string_view text) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) {
    return Errorf("invalid number {}", common::Quote(text));
  }
  return v;
}

Result<bool> ParseBool(std::string_view text) {
  if (text == "t" || text == "true") return true;
  if (text == "f" || text == "false") return false;
  return Errorf("invalid boolean {}", common::Quote(text));
}

Result<common::Timestamp> ParseTime(std::string_view text) {
  auto t = common::ParsePostgresTimestamp(text);
  if (!t) return Errorf("invalid timestamp {}", common::Quote(text));
  return *t;
}

}  // namespace dv::entity::sql
