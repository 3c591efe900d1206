/*
 * Turns C++ values into the text PostgreSQL reads, names prepared statements and quotes
 * identifiers. The helpers in detail supply the text for Param's constructors, and array
 * parameters are put together one element at a time by AppendArrayElement.
 */
#include "database/param.h"

#include <atomic>
#include <cmath>

#include <fmt/format.h>

#include "common/text.h"

namespace dv::database {
namespace detail {

std::string IntText(std::int64_t v) { return std::to_string(v); }
std::string UintText(std::uint64_t v) { return std::to_string(v); }

std::string FloatText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return fmt::format("{}", v);  // shortest text that reads back as the same value
}

std::string TimeText(TimePoint t) { return common::FormatRfc3339Utc(t, true); }

// A NULL element stays unquoted, since "NULL" in quotes would be the four-letter string. In a
// quoted element, a"b becomes "a\"b".
void AppendArrayElement(std::string& out, const Param& p, bool quoted) {
  if (p.IsNull()) {
    out += "NULL";
    return;
  }
  if (!quoted) {
    out += p.Text();
    return;
  }
  out.push_back('"');
  for (char c : p.Text()) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace detail

const std::string& Param::Text() const noexcept {
  // A static string lets NULL return a valid reference too; only IsNull tells NULL from an empty
  // value.
  static const std::string kEmpty;
  return value_ ? *value_ : kEmpty;
}

Statement::Statement(std::string sql) : sql_(std::move(sql)) {
  static std::atomic<std::uint64_t> counter{0};
  name_ = fmt::format("dv_stmt_{}", ++counter);
}

std::string QuoteIdent(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    // A quote inside the name is doubled, so it cannot end the identifier early.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string TableName::Quoted() const {
  return schema.empty() ? QuoteIdent(name) : QuoteIdent(schema) + "." + QuoteIdent(name);
}

std::string TableName::Display() const { return schema.empty() ? name : schema + "." + name; }

}  // namespace dv::database
