/*
 * Runs a SQLite statement and turns its columns into typed values. ForEachRow prepares the
 * statement, steps it and hands on_row the same Row after every step; the Row holds only the
 * statement pointer, so its methods read whichever row the last step reached. The integer and real
 * conversions look at the column's storage class first, then take the stored number or parse the
 * text, and a value that does not fit becomes a validation error naming the column.
 */
#include "lantmateriet/gpkg/rows.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <memory>

#include "common/text.h"

namespace dv::lantmateriet::gpkg {
namespace {

std::string_view ColumnText(sqlite3_stmt* st, int col) {
  // The text is asked for before the byte count, so that the count is that of the UTF-8 form. The
  // view points into SQLite's memory and ends with the next step, so callers copy or parse it at
  // once.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  if (p == nullptr) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(st, col))};
}

// Drops a leading "+" when a digit or "." follows it; false for a "+" before anything else.
bool StripPlus(std::string_view& s) {
  // std::from_chars takes "-" but not "+", hence this step. The check on what follows keeps "+-5"
  // from passing as -5.
  if (s.empty() || s.front() != '+') return true;
  s.remove_prefix(1);
  return !s.empty() && ((s.front() >= '0' && s.front() <= '9') || s.front() == '.');
}

// Decimal digits with an optional leading sign, nothing else.
std::optional<std::int64_t> ParseInteger(std::string_view s) {
  if (!StripPlus(s)) return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Comparing end refuses trailing characters ("12a"); ec refuses "" and numbers beyond 64 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A finite decimal number (an exponent allowed); no words such as "inf" or "nan".
std::optional<double> ParseReal(std::string_view s) {
  if (!StripPlus(s)) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars itself accepts "inf" and "nan", so the finite check is what refuses them.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A stored real that is a whole number within the 64-bit range converts to an integer.
std::optional<std::int64_t> Integral(double d) {
  if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
  // The bounds are -2^63 and 2^63. The upper one is excluded because 2^63 - 1 has no exact double,
  // and casting a value outside the range is undefined.
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// Reads an integer from any storage class; nullopt when it is no integer (or NULL).
std::optional<std::int64_t> AnyInteger(sqlite3_stmt* st, int col) {
  // The storage class decides what counts: a real 12.0 gives 12, but the text "12.0" gives
  // nullopt, since ParseInteger stops at the point.
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(st, col);
    case SQLITE_FLOAT:
      return Integral(sqlite3_column_double(st, col));
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      return ParseInteger(ColumnText(st, col));
    default:
      return std::nullopt;
  }
}

}  // namespace

Error Row::ConversionError(int col, std::string_view name, int type, std::string_view want) const {
  std::string value;
  switch (type) {
    case SQLITE_NULL:
      value = "NULL";
      break;
    case SQLITE_BLOB:
      value = fmt::format("<blob of {} bytes>", sqlite3_column_bytes(st_, col));
      break;
    case SQLITE_TEXT:
      value = common::Quote(ColumnText(st_, col));
      break;
    default:
      // SQLite renders the number as text: a real 2.5 read by Identifier is reported as "value 2.5
      // is not an integer".
      value = std::string(ColumnText(st_, col));
      break;
  }
  return Errorf(ErrorKind::kValidation, "converting column index {} ({}): value {} is not {}", col,
                name, value, want);
}

Result<std::int64_t> Row::Identifier(int col, std::string_view name) const {
  const int type = sqlite3_column_type(st_, col);
  if (auto v = AnyInteger(st_, col)) return *v;
  return ConversionError(col, name, type, "an integer");
}

std::string Row::Text(int col) const { return std::string(ColumnText(st_, col)); }

void Row::TextInto(int col, std::string& out) const { out.assign(ColumnText(st_, col)); }

Result<OptInt> Row::OptionalInteger(int col, std::string_view name) const {
  const int type = sqlite3_column_type(st_, col);
  // Tested first because AnyInteger gives nullopt both for NULL and for an unreadable value, and
  // only the latter is an error.
  if (type == SQLITE_NULL) return OptInt{};
  if (auto v = AnyInteger(st_, col)) return OptInt{*v};
  return ConversionError(col, name, type, "an integer");
}

Result<OptReal> Row::OptionalReal(int col, std::string_view name) const {
  const int type = sqlite3_column_type(st_, col);
  switch (type) {
    case SQLITE_NULL:
      return OptReal{};
    case SQLITE_INTEGER:
      return OptReal{static_cast<double>(sqlite3_column_int64(st_, col))};
    case SQLITE_FLOAT:
      return OptReal{sqlite3_column_double(st_, col)};
    default:
      if (auto v = ParseReal(ColumnText(st_, col))) return OptReal{*v};
      return ConversionError(col, name, type, "a number");
  }
}

Result<bool> Row::Flag(int col, std::string_view name) const {
  const int type = sqlite3_column_type(st_, col);
  switch (type) {
    case SQLITE_NULL:
      return false;
    case SQLITE_FLOAT:
      // Compared directly, so a stored 0.5 is true; through AnyInteger it would be an error.
      return sqlite3_column_double(st_, col) != 0;
    default:
      if (auto v = AnyInteger(st_, col)) return *v != 0;
      return ConversionError(col, name, type, "an integer");
  }
}

Timestamp Row::Timestamp(int col) const {
  if (sqlite3_column_type(st_, col) == SQLITE_NULL) return {};
  return common::ParseRfc3339(ColumnText(st_, col)).value_or(common::Timestamp{});
}

Timestamp Row::Date(int col) const {
  if (sqlite3_column_type(st_, col) == SQLITE_NULL) return {};
  return common::ParseDate(ColumnText(st_, col)).value_or(common::Timestamp{});
}

Bytes Row::Blob(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  // SQLite returns a null pointer for a zero-length blob too, so that and NULL both come out
  // empty.
  if (p == nullptr) return {};
  return {static_cast<const std::uint8_t*>(p),
          static_cast<std::size_t>(sqlite3_column_bytes(st_, col))};
}

Status ForEachRow(sqlite3* db, const Context& ctx, const std::string& sql,
                  const std::function<Status(const Row&)>& on_row) {
  DV_TRY(ctx.Err());
  // An interrupt makes the running step fail; SQLite clears it when the next statement
  // starts, so a later read on the same handle is not affected.
  const auto interrupt = ctx.OnDone([db] { sqlite3_interrupt(db); });
  // After a cancellation SQLite would only report an interrupted statement, so the context's own
  // error takes precedence.
  auto sqlite_error = [&]() -> Error {
    if (ctx.Done()) return ctx.Err().error();
    return MakeError(sqlite3_errmsg(db));
  };

  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    return sqlite_error();
  }
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> st(raw, &sqlite3_finalize);
  const Row row(st.get());
  for (;;) {
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return sqlite_error();
    // Checked for each row, so a cancelled run stops here even when the step still delivered a
    // row.
    DV_TRY(ctx.Err());
    DV_TRY(on_row(row));
  }
}

}  // namespace dv::lantmateriet::gpkg
