// The rows of one statement and typed, NULL-aware scanning of their values.
//
//   DV_ASSIGN(auto rows, pool.query(ctx, "SELECT id, name, deleted_at FROM t WHERE k = $1", {k}));
//   for (const auto& row : rows) {
//     std::int64_t id; std::string name; std::optional<TimePoint> deleted;
//     DV_TRY(row.scan(id, name, deleted));
//   }
//
// Scannable types: std::string, std::string_view (valid while the Rows live), the integer
// types, double, float, bool, TimePoint (timestamp, timestamptz and date; values without a
// zone are read as UTC), Bytes (bytea), std::vector<std::string> and
// std::vector<std::int64_t> (one-dimensional arrays), and std::optional of any of them for
// NULL-able columns. A NULL scanned into a non-optional target is an error naming the column.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "database/param.h"

struct pg_result;  // the client library's result, kept out of this header

namespace dv::database {

namespace detail {
struct ResultDeleter {
  void operator()(pg_result* r) const noexcept;
};
using ResultHandle = std::unique_ptr<pg_result, ResultDeleter>;

Status ScanValue(std::string_view s, std::string& out);
Status ScanValue(std::string_view s, std::string_view& out);
Status ScanValue(std::string_view s, std::int64_t& out);
Status ScanValue(std::string_view s, std::int32_t& out);
Status ScanValue(std::string_view s, std::int16_t& out);
Status ScanValue(std::string_view s, std::uint64_t& out);
Status ScanValue(std::string_view s, std::uint32_t& out);
Status ScanValue(std::string_view s, double& out);
Status ScanValue(std::string_view s, float& out);
Status ScanValue(std::string_view s, bool& out);
Status ScanValue(std::string_view s, TimePoint& out);
Status ScanValue(std::string_view s, Bytes& out);
Status ScanValue(std::string_view s, std::vector<std::string>& out);
Status ScanValue(std::string_view s, std::vector<std::int64_t>& out);

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

class Row {
 public:
  Row(const pg_result* res, int row) : res_(res), row_(row) {}

  int Columns() const;
  std::string_view ColumnName(int col) const;
  // The server's type of the column (its OID: 16 boolean, 20 bigint, 25 text, 1184 timestamp
  // with time zone, ...).
  std::uint32_t TypeOid(int col) const;
  bool IsNull(int col) const;
  // The value in text form; empty for NULL.
  std::string_view Text(int col) const;

  // One column, converted.
  template <typename T>
  Result<T> Get(int col) const {
    T v{};
    DV_TRY(ScanColumn(col, v));
    return v;
  }

  // Every column in order into the given targets; their number must match the columns.
  template <typename... T>
  Status Scan(T&... out) const {
    if (static_cast<int>(sizeof...(T)) != Columns()) return CountMismatch(sizeof...(T));
    int col = 0;
    Status st;
    ((st.ok() ? (st = ScanColumn(col++, out), 0) : 0), ...);
    return st;
  }

  template <typename T>
  Status ScanColumn(int col, T& out) const {
    if constexpr (detail::IsOptional<T>::value) {
      if (col < 0 || col >= Columns()) return BadColumn(col);
      if (IsNull(col)) {
        out.reset();
        return {};
      }
      typename T::value_type v{};
      auto st = detail::ScanValue(Text(col), v);
      if (!st.ok()) return WrapColumn(col, st.error());
      out = std::move(v);
      return {};
    } else {
      if (col < 0 || col >= Columns()) return BadColumn(col);
      if (IsNull(col)) return NullColumn(col);
      auto st = detail::ScanValue(Text(col), out);
      if (!st.ok()) return WrapColumn(col, st.error());
      return {};
    }
  }

 private:
  Error CountMismatch(std::size_t targets) const;
  Error BadColumn(int col) const;
  Error NullColumn(int col) const;
  Error WrapColumn(int col, const Error& e) const;

  const pg_result* res_;
  int row_;
};

class Rows {
 public:
  Rows() = default;
  explicit Rows(detail::ResultHandle r);

  int size() const;
  bool empty() const { return size() == 0; }
  int Columns() const;
  std::string_view ColumnName(int col) const;
  Row operator[](int i) const { return Row(res_.get(), i); }
  // Rows changed by an INSERT, UPDATE, DELETE, COPY or similar command (0 when none).
  std::int64_t Affected() const;

  class Iterator {
   public:
    Iterator(const pg_result* r, int i) : r_(r), i_(i) {}
    Row operator*() const { return Row(r_, i_); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return i_ != o.i_; }

   private:
    const pg_result* r_;
    int i_;
  };
  Iterator begin() const { return Iterator(res_.get(), 0); }
  Iterator end() const { return Iterator(res_.get(), size()); }

 private:
  detail::ResultHandle res_;
};

}  // namespace dv::database
