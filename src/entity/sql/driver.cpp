#include "entity/sql/driver.h"

#include <cmath>

#include <fmt/core.h>

namespace dv::entity::sql {
namespace {

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  return fmt::format("{}", v);  // the shortest text that reads back to the same number
}

}  // namespace

std::optional<std::string> Arg::PostgresText() const {
  switch (type_) {
    case Type::Null:
      return std::nullopt;
    case Type::Bool:
      return boolean() ? "true" : "false";
    case Type::Int:
      return fmt::format("{}", integer());
    case Type::Float:
      return float_text(real());
    case Type::Text:
    case Type::JSON:
      return text();
    case Type::Time: {
      common::Timestamp utc = time();
      utc.offset = 0;
      return common::format_rfc3339(utc, true);
    }
  }
  return std::nullopt;
}

std::string Arg::Display() const {
  switch (type_) {
    case Type::Null:
      return "<nil>";
    case Type::Time:
      return common::format_rfc3339(time(), true);
    default:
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
