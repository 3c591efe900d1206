#include "database/entity_driver.h"

#include <string>

namespace dv::database {
namespace {

namespace esql = entity::sql;

esql::ColumnType column_type(std::uint32_t oid) {
  switch (oid) {
    case 16:  // boolean
      return esql::ColumnType::Bool;
    case 20:  // bigint
    case 21:  // smallint
    case 23:  // integer
    case 26:  // oid
      return esql::ColumnType::Int;
    case 700:  // real
    case 701:  // double precision
      return esql::ColumnType::Float;
    case 19:    // name
    case 25:    // text
    case 1042:  // character
    case 1043:  // character varying
      return esql::ColumnType::Text;
    case 1082:  // date
    case 1114:  // timestamp
    case 1184:  // timestamp with time zone
      return esql::ColumnType::Time;
    default:
      return esql::ColumnType::Other;
  }
}

// A row of the pool's result as the data-access layer reads rows.
class RowView : public esql::Row {
 public:
  explicit RowView(const database::Row& row) : row_(row) {}
  int Columns() const override { return row_.columns(); }
  std::string_view ColumnName(int col) const override { return row_.column_name(col); }
  esql::ColumnType Type(int col) const override { return column_type(row_.type_oid(col)); }
  bool IsNull(int col) const override { return row_.is_null(col); }
  std::string_view Text(int col) const override { return row_.text(col); }

 private:
  const database::Row& row_;
};

Status query_rows(Executor& ex, const Context& ctx, const std::string& query,
                  const esql::Args& args, const esql::RowFunc& fn) {
  return ex.query_each(ctx, query, ToParams(args),
                       [&fn](const database::Row& row) { return fn(RowView(row)); });
}

class PgTx : public esql::Tx {
 public:
  explicit PgTx(database::Tx tx) : tx_(std::move(tx)) {}

  Result<std::int64_t> Exec(const Context& ctx, const std::string& query,
                            const esql::Args& args) override {
    return tx_.exec(ctx, query, ToParams(args));
  }
  Status Query(const Context& ctx, const std::string& query, const esql::Args& args,
               const esql::RowFunc& fn) override {
    return query_rows(tx_, ctx, query, args, fn);
  }
  Status Commit() override { return tx_.commit(); }
  Status Rollback() override { return tx_.rollback(); }

 private:
  database::Tx tx_;
};

std::string set_transaction(const esql::TxOptions& opts) {
  std::string sql;
  switch (opts.isolation) {
    case esql::IsolationLevel::Default:
      break;
    case esql::IsolationLevel::ReadUncommitted:
      sql = "ISOLATION LEVEL READ UNCOMMITTED";
      break;
    case esql::IsolationLevel::ReadCommitted:
      sql = "ISOLATION LEVEL READ COMMITTED";
      break;
    case esql::IsolationLevel::RepeatableRead:
      sql = "ISOLATION LEVEL REPEATABLE READ";
      break;
    case esql::IsolationLevel::Serializable:
      sql = "ISOLATION LEVEL SERIALIZABLE";
      break;
  }
  if (opts.read_only) sql += sql.empty() ? "READ ONLY" : ", READ ONLY";
  return sql.empty() ? sql : "SET TRANSACTION " + sql;
}

}  // namespace

Params ToParams(const esql::Args& args) {
  Params out;
  out.reserve(args.size());
  for (const auto& a : args) {
    auto text = a.PostgresText();
    if (text) {
      out.emplace_back(std::move(*text));
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

Result<std::int64_t> EntityDriver::Exec(const Context& ctx, const std::string& query,
                                        const esql::Args& args) {
  return pool_.exec(ctx, query, ToParams(args));
}

Status EntityDriver::Query(const Context& ctx, const std::string& query, const esql::Args& args,
                           const esql::RowFunc& fn) {
  return query_rows(pool_, ctx, query, args, fn);
}

Result<std::shared_ptr<esql::Tx>> EntityDriver::Tx(const Context& ctx) {
  DV_ASSIGN(database::Tx tx, pool_.begin(ctx));
  return std::shared_ptr<esql::Tx>(std::make_shared<PgTx>(std::move(tx)));
}

Result<std::shared_ptr<esql::Tx>> EntityDriver::BeginTx(const Context& ctx,
                                                        const esql::TxOptions& opts) {
  DV_ASSIGN(database::Tx tx, pool_.begin(ctx));
  const std::string set = set_transaction(opts);
  if (!set.empty()) DV_TRY(tx.exec(ctx, set));
  return std::shared_ptr<esql::Tx>(std::make_shared<PgTx>(std::move(tx)));
}

Status EntityDriver::Close() { return pool_.close(); }

}  // namespace dv::database
