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

Status scan_value(std::string_view s, std::string& out);
Status scan_value(std::string_view s, std::string_view& out);
Status scan_value(std::string_view s, std::int64_t& out);
Status scan_value(std::string_view s, std::int32_t& out);
Status scan_value(std::string_view s, std::int16_t& out);
Status scan_value(std::string_view s, std::uint64_t& out);
Status scan_value(std::string_view s, std::uint32_t& out);
Status scan_value(std::string_view s, double& out);
Status scan_value(std::string_view s, float& out);
Status scan_value(std::string_view s, bool& out);
Status scan_value(std::string_view s, TimePoint& out);
Status scan_value(std::string_view s, Bytes& out);
Status scan_value(std::string_view s, std::vector<std::string>& out);
Status scan_value(std::string_view s, std::vector<std::int64_t>& out);

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

class Row {
 public:
  Row(const pg_result* res, int row) : res_(res), row_(row) {}

  int columns() const;
  std::string_view column_name(int col) const;
  // The server's type of the column (its OID: 16 boolean, 20 bigint, 25 text, 1184 timestamp
  // with time zone, ...).
  std::uint32_t type_oid(int col) const;
  bool is_null(int col) const;
  // The value in text form; empty for NULL.
  std::string_view text(int col) const;

  // One column, converted.
  template <typename T>
  Result<T> get(int col) const {
    T v{};
    DV_TRY(scan_column(col, v));
    return v;
  }

  // Every column in order into the given targets; their number must match the columns.
  template <typename... T>
  Status scan(T&... out) const {
    if (static_cast<int>(sizeof...(T)) != columns()) return count_mismatch(sizeof...(T));
    int col = 0;
    Status st;
    ((st.ok() ? (st = scan_column(col++, out), 0) : 0), ...);
    return st;
  }

  template <typename T>
  Status scan_column(int col, T& out) const {
    if constexpr (detail::is_optional<T>::value) {
      if (col < 0 || col >= columns()) return bad_column(col);
      if (is_null(col)) {
        out.reset();
        return {};
      }
      typename T::value_type v{};
      auto st = detail::scan_value(text(col), v);
      if (!st.ok()) return wrap_column(col, st.error());
      out = std::move(v);
      return {};
    } else {
      if (col < 0 || col >= columns()) return bad_column(col);
      if (is_null(col)) return null_column(col);
      auto st = detail::scan_value(text(col), out);
      if (!st.ok()) return wrap_column(col, st.error());
      return {};
    }
  }

 private:
  Error count_mismatch(std::size_t targets) const;
  Error bad_column(int col) const;
  Error null_column(int col) const;
  Error wrap_column(int col, const Error& e) const;

  const pg_result* res_;
  int row_;
};

class Rows {
 public:
  Rows() = default;
  explicit Rows(detail::ResultHandle r);

  int size() const;
  bool empty() const { return size() == 0; }
  int columns() const;
  std::string_view column_name(int col) const;
  Row operator[](int i) const { return Row(res_.get(), i); }
  // Rows changed by an INSERT, UPDATE, DELETE, COPY or similar command (0 when none).
  std::int64_t affected() const;

  class iterator {
   public:
    iterator(const pg_result* r, int i) : r_(r), i_(i) {}
    Row operator*() const { return Row(r_, i_); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return i_ != o.i_; }

   private:
    const pg_result* r_;
    int i_;
  };
  iterator begin() const { return iterator(res_.get(), 0); }
  iterator end() const { return iterator(res_.get(), size()); }

 private:
  detail::ResultHandle res_;
};

}  // namespace dv::database
