// Statement parameters, prepared statements and quoted identifiers.
//
// Values always travel as bound parameters ($1, $2, ...), never inside the SQL text. A Param
// is NULL or a value in PostgreSQL's text form; vectors become array values, so a list is
// matched with `col = ANY($1)`. Bytes travel in binary form (bytea).
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace dv::database {

using TimePoint = std::chrono::system_clock::time_point;

// Raw bytes for a bytea column.
struct Bytes {
  std::string data;
};

class Param;
namespace detail {
std::string IntText(std::int64_t v);
std::string UintText(std::uint64_t v);
std::string FloatText(double v);
std::string TimeText(TimePoint t);
// Appends one array element: quoted (strings) or bare (numbers), or NULL.
void AppendArrayElement(std::string& out, const Param& p, bool quoted);
}  // namespace detail

class Param {
 public:
  // NULL.
  Param(std::nullopt_t) {}                               // NOLINT(implicit)
  Param(std::string v) : value_(std::move(v)) {}         // NOLINT(implicit)
  Param(std::string_view v) : value_(std::string(v)) {}  // NOLINT(implicit)
  Param(const char* v) {                                 // NOLINT(implicit)
    if (v) value_ = std::string(v);
  }
  Param(bool v) : value_(v ? "true" : "false") {}  // NOLINT(implicit)
  template <std::signed_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Param(T v)
      : value_(detail::IntText(v)) {}  // NOLINT(implicit)
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Param(T v)
      : value_(detail::UintText(v)) {}  // NOLINT(implicit)
  template <std::floating_point T>
  Param(T v) : value_(detail::FloatText(static_cast<double>(v))) {}  // NOLINT(implicit)
  Param(TimePoint t) : value_(detail::TimeText(t)) {}                // NOLINT(implicit)
  Param(Bytes b) : value_(std::move(b.data)), binary_(true) {}        // NOLINT(implicit)
  template <typename T>
  Param(const std::optional<T>& v) {  // NOLINT(implicit)
    if (v) *this = Param(*v);
  }
  // An array value ("{...}"); elements may be std::optional for NULL elements.
  template <typename T>
  Param(const std::vector<T>& items) : value_(std::string("{")) {  // NOLINT(implicit)
    bool first = true;
    for (const auto& item : items) {
      if (!first) value_->push_back(',');
      first = false;
      detail::AppendArrayElement(*value_, Param(item), QuotedElement<T>());
    }
    value_->push_back('}');
  }

  bool IsNull() const noexcept { return !value_.has_value(); }
  // The text (or, for Bytes, the raw bytes); empty for NULL.
  const std::string& Text() const noexcept;
  bool Binary() const noexcept { return binary_; }

 private:
  template <typename T>
  struct Unwrap {
    using Type = T;
  };
  template <typename T>
  struct Unwrap<std::optional<T>> {
    using Type = T;
  };
  // Numbers and booleans stand bare in an array literal; everything else is quoted.
  template <typename T>
  static constexpr bool QuotedElement() {
    return !std::is_arithmetic_v<typename Unwrap<std::remove_cvref_t<T>>::Type>;
  }

  std::optional<std::string> value_;
  bool binary_ = false;
};

using Params = std::vector<Param>;

// A statement that is prepared on each connection the first time it runs there and then
// executed by name. Its name is unique in the process, so rooms never collide.
class Statement {
 public:
  explicit Statement(std::string sql);
  const std::string& Sql() const noexcept { return sql_; }
  const std::string& Name() const noexcept { return name_; }

 private:
  std::string sql_;
  std::string name_;
};

// A double-quoted SQL identifier ("my ""table""").
std::string QuoteIdent(std::string_view name);

// A schema-qualified table name.
struct TableName {
  std::string schema;  // empty: unqualified
  std::string name;
  // "schema"."name"
  std::string Quoted() const;
  // schema.name, for messages
  std::string Display() const;
};

}  // namespace dv::database
