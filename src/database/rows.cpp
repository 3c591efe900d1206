/*
 * Turns the text that libpq returns for a column into C++ values, and answers questions about a
 * result's rows and columns. Row::ScanColumn checks the column number and NULL first, then calls
 * the ScanValue overload for the target's type, so the parsers here get non-NULL text from it.
 * They rely on the text result format that the session asks for. A parser's error speaks only of
 * the value; Row::WrapColumn adds the column name. A Row is a bare pointer and a row number, so it
 * must not outlive the result it points into.
 */
#include "database/rows.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "common/text.h"
#include "common/timestamp.h"

namespace dv::database {
namespace detail {

void ResultDeleter::operator()(pg_result* r) const noexcept { PQclear(r); }

namespace {

// Reads the whole of s in base 10 and writes out only on success. std::from_chars accepts no
// leading space or plus sign, and the p != end test refuses trailing text, so "12x" fails although
// 12 was read. The range is that of T: "40000" fits an int32 but is out of range for an int16.
template <typename T>
Status ParseInt(std::string_view s, T& out) {
  T v{};
  const auto* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  if (ec == std::errc::result_out_of_range) {
    return Errorf("value {} is out of range", common::Quote(s));
  }
  if (ec != std::errc() || p != end || s.empty()) {
    return Errorf("value {} is not an integer", common::Quote(s));
  }
  out = v;
  return {};
}

// NaN and the infinities are matched first, in the server's own spelling. A number beyond the
// range of T, such as "1e300" for a float, fails as "not a number" because any from_chars error
// ends there.
template <typename T>
Status ParseFloat(std::string_view s, T& out) {
  if (s == "NaN") {
    out = std::numeric_limits<T>::quiet_NaN();
    return {};
  }
  if (s == "Infinity" || s == "-Infinity") {
    out = s[0] == '-' ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    return {};
  }
  T v{};
  const auto* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  if (ec != std::errc() || p != end || s.empty()) {
    return Errorf("value {} is not a number", common::Quote(s));
  }
  out = v;
  return {};
}

}  // namespace

Status ScanValue(std::string_view s, std::string& out) {
  out.assign(s);
  return {};
}
// Copies nothing: the view points into the result's memory and dies with it.
Status ScanValue(std::string_view s, std::string_view& out) {
  out = s;
  return {};
}
Status ScanValue(std::string_view s, std::int64_t& out) { return ParseInt(s, out); }
Status ScanValue(std::string_view s, std::int32_t& out) { return ParseInt(s, out); }
Status ScanValue(std::string_view s, std::int16_t& out) { return ParseInt(s, out); }
Status ScanValue(std::string_view s, std::uint64_t& out) { return ParseInt(s, out); }
Status ScanValue(std::string_view s, std::uint32_t& out) { return ParseInt(s, out); }
Status ScanValue(std::string_view s, double& out) { return ParseFloat(s, out); }
Status ScanValue(std::string_view s, float& out) { return ParseFloat(s, out); }

Status ScanValue(std::string_view s, bool& out) {
  // A boolean column arrives as t or f; the long words are what a boolean cast to text gives.
  if (s == "t" || s == "true") {
    out = true;
  } else if (s == "f" || s == "false") {
    out = false;
  } else {
    return Errorf("value {} is not a boolean", common::Quote(s));
  }
  return {};
}

// ISO dates and times as the server writes them with DateStyle ISO:
// "2024-01-02", "2024-01-02 03:04:05", "2024-01-02 03:04:05.123456+01", "...+05:30",
// "...+01:00:12" (old local mean times). A value without an offset is UTC.
Status ScanValue(std::string_view s, TimePoint& out) {
  auto bad = [&] { return Errorf("value {} is not a time", common::Quote(s)); };
  const auto space = s.find(' ');
  std::optional<common::Timestamp> t;
  std::int64_t offset = 0;  // seconds east of UTC
  if (space == std::string_view::npos) {
    t = common::ParseDate(s);
  } else {
    std::string_view clock = s.substr(space + 1);
    // The search covers only the part after the space, so the dashes of the date are not taken for
    // a sign.
    const auto sign_at = clock.find_first_of("+-");
    if (sign_at != std::string_view::npos) {
      // "+HH", "+HH:MM" or "+HH:MM:SS"
      std::string_view off = clock.substr(sign_at + 1);
      if (off.empty()) return bad();
      std::int64_t unit = 3600;
      // The unit goes 3600, 60, 1 as the fields go by. "+05:30" gives 5 * 3600 + 30 * 60 = 19800
      // seconds.
      for (int part = 0; part < 3 && !off.empty(); ++part, unit /= 60) {
        int v = 0;
        const auto field = off.substr(0, off.find(':'));
        auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
        if (ec != std::errc() || p != field.data() + field.size() || field.size() != 2) {
          return bad();
        }
        offset += v * unit;
        // The extra 1 takes the colon along; the last field has none, hence the min.
        off.remove_prefix(std::min(off.size(), field.size() + 1));
      }
      if (!off.empty()) return bad();
      // The sign applies to the sum of all fields, so it is handled after the loop.
      if (clock[sign_at] == '-') offset = -offset;
      clock = clock.substr(0, sign_at);
    }
    // The clock is parsed as if it were UTC; the offset is taken off at the end.
    t = common::ParseRfc3339(std::string(s.substr(0, space)) + "T" + std::string(clock) + "Z");
  }
  if (!t) return bad();
  auto tp = t->ToTimePoint();
  if (!tp) return Errorf("value {} cannot be read as a time", common::Quote(s));
  // East of UTC is ahead of it, so the offset is subtracted: "2024-01-02 03:04:05+05:30" becomes
  // 2024-01-01 21:34:05 UTC.
  out = *tp - std::chrono::seconds(offset);
  return {};
}

Status ScanValue(std::string_view s, Bytes& out) {
  // The even length guarantees that s[i + 1] exists in the loop below. "\x" alone is a valid empty
  // value, and "\x4a" gives one byte, 4 * 16 + 10 = 74. The server's older escape format is
  // refused.
  if (s.substr(0, 2) != "\\x" || s.size() % 2 != 0) {
    return MakeError("value is not a bytea in hex form");
  }
  out.data.clear();
  out.data.reserve((s.size() - 2) / 2);
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 2; i < s.size(); i += 2) {
    const int hi = nib(s[i]), lo = nib(s[i + 1]);
    if (hi < 0 || lo < 0) return MakeError("value is not a bytea in hex form");
    out.data.push_back(static_cast<char>(hi * 16 + lo));
  }
  return {};
}

namespace {

// The elements of a one-dimensional array literal; NULL elements are refused.
Result<std::vector<std::string>> ArrayElements(std::string_view s) {
  // A literal with explicit bounds, such as "[0:1]={a,b}", does not start with a brace and is
  // refused too.
  auto bad = [&] { return Errorf("value {} is not a one-dimensional array", common::Quote(s)); };
  if (s.size() < 2 || s.front() != '{' || s.back() != '}') return bad();
  std::vector<std::string> out;
  std::size_t i = 1;
  const std::size_t end = s.size() - 1;
  if (i == end) return out;
  // For {a,"b,c"} end is 8: the bare item stops at the comma at 2, the quoted one runs from 4 to
  // the quote at 7, and i then equals end, which ends the loop. The comma inside the quotes stays
  // part of the item.
  while (i <= end) {
    std::string item;
    bool quoted = false;
    if (i < end && s[i] == '"') {
      quoted = true;
      ++i;
      while (i < end && s[i] != '"') {
        // A backslash makes the next character literal, so an escaped quote does not end the item.
        if (s[i] == '\\' && i + 1 < end) ++i;
        item.push_back(s[i++]);
      }
      if (i >= end) return bad();
      ++i;
    } else {
      while (i < end && s[i] != ',') {
        // An unescaped brace here means a nested array.
        if (s[i] == '{' || s[i] == '"') return bad();
        if (s[i] == '\\' && i + 1 < end) ++i;
        item.push_back(s[i++]);
      }
    }
    // Only the bare word means NULL; a quoted "NULL" is the four-letter text.
    if (!quoted && item == "NULL") return MakeError("array holds a NULL element");
    out.push_back(std::move(item));
    if (i == end) break;
    if (s[i] != ',') return bad();
    ++i;
  }
  return out;
}

}  // namespace

Status ScanValue(std::string_view s, std::vector<std::string>& out) {
  DV_ASSIGN(out, ArrayElements(s));
  return {};
}

Status ScanValue(std::string_view s, std::vector<std::int64_t>& out) {
  DV_ASSIGN(auto items, ArrayElements(s));
  // The target is emptied before parsing, so after an error it holds the elements before the bad
  // one.
  out.clear();
  out.reserve(items.size());
  for (const auto& item : items) {
    std::int64_t v = 0;
    DV_TRY(ParseInt(std::string_view(item), v));
    out.push_back(v);
  }
  return {};
}

}  // namespace detail

namespace {
// PQcmdTuples is declared with a non-const parameter.
pg_result* Mut(const pg_result* r) { return const_cast<pg_result*>(r); }
}  // namespace

int Row::Columns() const { return PQnfields(res_); }
// The column number must be in range: PQfname returns null for any other, and a string_view cannot
// be made from null.
std::string_view Row::ColumnName(int col) const { return PQfname(res_, col); }
std::uint32_t Row::TypeOid(int col) const { return PQftype(res_, col); }
bool Row::IsNull(int col) const { return PQgetisnull(res_, row_, col) != 0; }
// The length comes from the result, not from a search for a terminator. The view is valid as long
// as the result.
std::string_view Row::Text(int col) const {
  return {PQgetvalue(res_, row_, col), static_cast<std::size_t>(PQgetlength(res_, row_, col))};
}

Error Row::CountMismatch(std::size_t targets) const {
  return Errorf("scanning row: {} targets for {} columns", targets, Columns());
}
Error Row::BadColumn(int col) const {
  return Errorf("scanning row: no column {} (the row has {})", col, Columns());
}
Error Row::NullColumn(int col) const {
  return Errorf("scanning column {}: value is NULL", common::Quote(ColumnName(col)));
}
Error Row::WrapColumn(int col, const Error& e) const {
  return e.Wrap(fmt::format("scanning column {}", common::Quote(ColumnName(col))));
}

Rows::Rows(detail::ResultHandle r) : res_(std::move(r)) {}

// A default-made Rows has no result and counts as empty, so iterating over it does nothing.
int Rows::size() const { return res_ ? PQntuples(res_.get()) : 0; }
int Rows::Columns() const { return res_ ? PQnfields(res_.get()) : 0; }
std::string_view Rows::ColumnName(int col) const { return PQfname(res_.get(), col); }

// The count is read from the command's tag, which is empty text for commands that carry none. A
// SELECT's tag has a count as well, the number of rows returned.
std::int64_t Rows::Affected() const {
  if (!res_) return 0;
  const char* t = PQcmdTuples(Mut(res_.get()));
  if (!t || !*t) return 0;
  return std::strtoll(t, nullptr, 10);
}

}  // namespace dv::database
