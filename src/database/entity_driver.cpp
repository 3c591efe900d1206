/*
 * Adapts the pool's rows, statements and transactions to the interfaces of the data-access layer.
 * Arguments go through ToParams on the way in, and rows come back one at a time through RowView,
 * which classifies each column by its type OID. Statements outside a transaction run directly on
 * the pool, while Tx and BeginTx start a transaction there and hand it out wrapped in PgTx.
 * QueryRows serves both routes, because it takes whichever Executor it is given.
 */
#include "database/entity_driver.h"

#include <string>

namespace dv::database {
namespace {

namespace esql = entity::sql;

// Several server types share one kind, so 21 and 20 both read as kInt. A type that is not listed
// is no error: it reads as kOther, and its text is still available through RowView::Text.
esql::ColumnType ColumnType(std::uint32_t oid) {
  switch (oid) {
    case 16:  // boolean
      return esql::ColumnType::kBool;
    case 20:  // bigint
    case 21:  // smallint
    case 23:  // integer
    case 26:  // oid
      return esql::ColumnType::kInt;
    case 700:  // real
    case 701:  // double precision
      return esql::ColumnType::kFloat;
    case 19:    // name
    case 25:    // text
    case 1042:  // character
    case 1043:  // character varying
      return esql::ColumnType::kText;
    case 1082:  // date
    case 1114:  // timestamp
    case 1184:  // timestamp with time zone
      return esql::ColumnType::kTime;
    default:
      return esql::ColumnType::kOther;
  }
}

// A row of the pool's result as the data-access layer reads rows.
class RowView : public esql::Row {
 public:
  explicit RowView(const database::Row& row) : row_(row) {}
  int Columns() const override { return row_.Columns(); }
  std::string_view ColumnName(int col) const override { return row_.ColumnName(col); }
  esql::ColumnType Type(int col) const override { return ColumnType(row_.TypeOid(col)); }
  bool IsNull(int col) const override { return row_.IsNull(col); }
  std::string_view Text(int col) const override { return row_.Text(col); }

 private:
  // Only a reference: the view must not outlive the row it was built from.
  const database::Row& row_;
};

Status QueryRows(Executor& ex, const Context& ctx, const std::string& query,
                  const esql::Args& args, const esql::RowFunc& fn) {
  // The RowView is a temporary that lives for one call of fn, so fn must not keep a reference to
  // it. The Status that fn returns is handed on to QueryEach.
  return ex.QueryEach(ctx, query, ToParams(args),
                       [&fn](const database::Row& row) { return fn(RowView(row)); });
}

class PgTx : public esql::Tx {
 public:
  explicit PgTx(database::Tx tx) : tx_(std::move(tx)) {}

  Result<std::int64_t> Exec(const Context& ctx, const std::string& query,
                            const esql::Args& args) override {
    return tx_.Exec(ctx, query, ToParams(args));
  }
  Status Query(const Context& ctx, const std::string& query, const esql::Args& args,
               const esql::RowFunc& fn) override {
    return QueryRows(tx_, ctx, query, args, fn);
  }
  Status Commit() override { return tx_.Commit(); }
  Status Rollback() override { return tx_.Rollback(); }

 private:
  database::Tx tx_;
};

// Builds one statement from the options: kSerializable with read_only gives "SET TRANSACTION
// ISOLATION LEVEL SERIALIZABLE, READ ONLY". With kDefault and no read_only the result is empty,
// which tells BeginTx to send nothing.
std::string SetTransaction(const esql::TxOptions& opts) {
  std::string sql;
  switch (opts.isolation) {
    case esql::IsolationLevel::kDefault:
      break;
    case esql::IsolationLevel::kReadUncommitted:
      sql = "ISOLATION LEVEL READ UNCOMMITTED";
      break;
    case esql::IsolationLevel::kReadCommitted:
      sql = "ISOLATION LEVEL READ COMMITTED";
      break;
    case esql::IsolationLevel::kRepeatableRead:
      sql = "ISOLATION LEVEL REPEATABLE READ";
      break;
    case esql::IsolationLevel::kSerializable:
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
    // An argument without a text becomes NULL, not an empty string. It still takes its place in
    // the list, so the numbering of $1, $2 and so on holds.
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
  return pool_.Exec(ctx, query, ToParams(args));
}

Status EntityDriver::Query(const Context& ctx, const std::string& query, const esql::Args& args,
                           const esql::RowFunc& fn) {
  return QueryRows(pool_, ctx, query, args, fn);
}

Result<std::shared_ptr<esql::Tx>> EntityDriver::Tx(const Context& ctx) {
  DV_ASSIGN(database::Tx tx, pool_.Begin(ctx));
  return std::shared_ptr<esql::Tx>(std::make_shared<PgTx>(std::move(tx)));
}

Result<std::shared_ptr<esql::Tx>> EntityDriver::BeginTx(const Context& ctx,
                                                        const esql::TxOptions& opts) {
  DV_ASSIGN(database::Tx tx, pool_.Begin(ctx));
  const std::string set = SetTransaction(opts);
  // PostgreSQL accepts a change of isolation level only before the first query of a transaction,
  // so this runs before the caller gets the handle. If it fails, the early return destroys tx,
  // which rolls back.
  if (!set.empty()) DV_TRY(tx.Exec(ctx, set));
  return std::shared_ptr<esql::Tx>(std::make_shared<PgTx>(std::move(tx)));
}

Status EntityDriver::Close() { return pool_.Close(); }

}  // namespace dv::database
