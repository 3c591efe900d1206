#include "database/param.h"

#include <atomic>
#include <cmath>

#include <fmt/format.h>

#include "common/text.h"

namespace dv::database {
namespace detail {

std::string int_text(std::int64_t v) { return std::to_string(v); }
std::string uint_text(std::uint64_t v) { return std::to_string(v); }

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return fmt::format("{}", v);  // shortest text that reads back as the same value
}

std::string time_text(TimePoint t) { return common::format_rfc3339_utc(t, true); }

void append_array_element(std::string& out, const Param& p, bool quoted) {
  if (p.is_null()) {
    out += "NULL";
    return;
  }
  if (!quoted) {
    out += p.text();
    return;
  }
  out.push_back('"');
  for (char c : p.text()) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace detail

const std::string& Param::text() const noexcept {
  static const std::string empty;
  return value_ ? *value_ : empty;
}

Statement::Statement(std::string sql) : sql_(std::move(sql)) {
  static std::atomic<std::uint64_t> counter{0};
  name_ = fmt::format("dv_stmt_{}", ++counter);
}

std::string quote_ident(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string TableName::quoted() const {
  return schema.empty() ? quote_ident(name) : quote_ident(schema) + "." + quote_ident(name);
}

std::string TableName::display() const { return schema.empty() ? name : schema + "." + name; }

}  // namespace dv::database
