/*
 * Turns arguments into text in two forms, one for PostgreSQL parameters and one for log lines; the
 * log form reuses the first except for NULL and times.
 */
#include "entity/sql/driver.h"

#include <cmath>

#include <fmt/core.h>

namespace dv::entity::sql {
namespace {

std::string FloatText(double v) {
  // PostgreSQL's own spellings of the special values are returned before the formatter is reached,
  // as it would write nan and inf.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  return fmt::format("{}", v);  // the shortest text that reads back to the same number
}

}  // namespace

std::optional<std::string> Arg::PostgresText() const {
  switch (type_) {
    case Type::kNull:
      return std::nullopt;
    case Type::kBool:
      return Boolean() ? "true" : "false";
    case Type::kInt:
      return fmt::format("{}", Integer());
    case Type::kFloat:
      return FloatText(Real());
    case Type::kText:
    case Type::kJSON:
      return Text();
    case Type::kTime: {
      common::Timestamp utc = Time();
      // Only the local copy is changed, so the argument keeps its offset and Display still shows
      // the time with it.
      utc.offset = 0;
      return common::FormatRfc3339(utc, true);
    }
  }
  return std::nullopt;
}

std::string Arg::Display() const {
  switch (type_) {
    case Type::kNull:
      return "<nil>";
    case Type::kTime:
      return common::FormatRfc3339(Time(), true);
    default:
      // Dereferencing is valid because NULL, the one type for which PostgresText gives nullopt,
      // was handled above.
      return *PostgresText();
  }
}

std::string FormatArgs(const Args& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i].Display();
  }
  out += ']';
  return out;
}

}  // namespace dv::entity::sql
