// What the data-access layer needs of a database: run a statement that changes rows, run a
// query and hand its rows over one at a time, start a transaction (also with options), close,
// and name its SQL dialect. The PostgreSQL driver over the program's connection pool
// (database/entity_driver.h) is the one the program uses; LoggingDriver and RecordingDriver wrap
// any driver to report or keep the statements that pass.
//
// Statements carry their values as arguments ($1, $2, ...); an argument never becomes part of
// the statement's text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/timestamp.h"

namespace dv::entity::sql {

// One statement argument: NULL or a value of one of the kinds the layer writes.
class Arg {
 public:
  enum class Type : std::uint8_t { kNull, kBool, kInt, kFloat, kText, kTime, kJSON };

  Arg() = default;  // NULL
  static Arg Bool(bool v) { return Arg(Type::kBool, v); }
  static Arg Int(std::int64_t v) { return Arg(Type::kInt, v); }
  static Arg Float(double v) { return Arg(Type::kFloat, v); }
  static Arg Text(std::string v) { return Arg(Type::kText, std::move(v)); }
  static Arg Time(const common::Timestamp& v) { return Arg(Type::kTime, v); }
  // A JSON document in its text form.
  static Arg JSON(std::string v) { return Arg(Type::kJSON, std::move(v)); }

  Type GetType() const noexcept { return type_; }
  bool IsNull() const noexcept { return type_ == Type::kNull; }
  bool Boolean() const { return std::get<bool>(v_); }
  std::int64_t Integer() const { return std::get<std::int64_t>(v_); }
  double Real() const { return std::get<double>(v_); }
  // Text and JSON.
  const std::string& Text() const { return std::get<std::string>(v_); }
  const common::Timestamp& Time() const { return std::get<common::Timestamp>(v_); }

  // The value as PostgreSQL reads a parameter in text form; nullopt for NULL. Times are written
  // in UTC with their fraction, so the instant travels exactly.
  std::optional<std::string> PostgresText() const;
  // The value as a log line shows it ("<nil>" for NULL).
  std::string Display() const;

  friend bool operator==(const Arg&, const Arg&) = default;

 private:
  using Storage =
      std::variant<std::monostate, bool, std::int64_t, double, std::string, common::Timestamp>;
  template <typename T>
  Arg(Type t, T v) : type_(t), v_(std::move(v)) {}
  Type type_ = Type::kNull;
  Storage v_;
};

using Args = std::vector<Arg>;

// "[v1 v2 ...]": an argument list as the debug log prints it.
std::string FormatArgs(const Args& args);

// The type a column of a result has, as far as the layer tells types apart.
enum class ColumnType : std::uint8_t { kUnknown, kBool, kInt, kFloat, kText, kTime, kOther };

// One row of a result, valid only during the call that hands it over. Values are in
// PostgreSQL's text form.
class Row {
 public:
  virtual ~Row() = default;
  virtual int Columns() const = 0;
  virtual std::string_view ColumnName(int col) const = 0;
  virtual ColumnType Type(int col) const = 0;
  virtual bool IsNull(int col) const = 0;
  virtual std::string_view Text(int col) const = 0;
};

// Receives the rows of a query in order; an error stops the query and is returned by it.
using RowFunc = std::function<Status(const Row&)>;

// Run statements: the common part of drivers and transactions.
class ExecQuerier {
 public:
  virtual ~ExecQuerier() = default;
  // Runs a statement; the result is the number of rows it changed.
  virtual Result<std::int64_t> Exec(const Context& ctx, const std::string& query,
                                    const Args& args) = 0;
  // Runs a query and hands every row to fn.
  virtual Status Query(const Context& ctx, const std::string& query, const Args& args,
                       const RowFunc& fn) = 0;
};

// An open transaction. Commit or Rollback ends it.
class Tx : public ExecQuerier {
 public:
  virtual Status Commit() = 0;
  virtual Status Rollback() = 0;
};

enum class IsolationLevel : std::uint8_t {
  kDefault,
  kReadUncommitted,
  kReadCommitted,
  kRepeatableRead,
  kSerializable,
};

struct TxOptions {
  IsolationLevel isolation = IsolationLevel::kDefault;
  bool read_only = false;
};

inline constexpr std::string_view kPostgres = "postgres";

class Driver : public ExecQuerier {
 public:
  virtual Result<std::shared_ptr<sql::Tx>> Tx(const Context& ctx) = 0;
  virtual Result<std::shared_ptr<sql::Tx>> BeginTx(const Context& ctx, const TxOptions& opts) = 0;
  virtual Status Close() = 0;
  virtual std::string_view Dialect() const = 0;
};

}  // namespace dv::entity::sql
