// The writes on one table family: new rows, revived rows and in-place updates with their
// change rows, and soft deletion with archive and change rows.
//
// Each write is one transaction. Normally a batch is written with one statement per kind of
// write (see tablesql.h); should that fail with an error of the data, the transaction is
// rolled back and the batch written once more row by row, which either succeeds or fails on
// the record at fault and names it. In fast mode new rows go by COPY, their change rows
// following in the same transaction. Failures read as the table's messages say (desc.h).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pinned.h"
#include "database/pool.h"
#include "sync/records.h"
#include "sync/tablesql.h"

namespace dv::sync {

// A row to soft-delete.
struct Candidate {
  std::int64_t id = 0;
  std::string key;
};

class TableWriter {
 public:
  // fast: new rows by COPY, with or without their change rows as the table's fast mode says.
  TableWriter(const TableSql& sql, database::PinnedSession& db, const RecordSet& set, bool fast)
      : sql_(sql), db_(db), set_(set), copy_(fast && sql.Desc().fast.copy) {}

  const TableSql& Table() const { return sql_; }

  // The rows of the keys of the records at the given positions, found by the table's one key
  // column: active and soft-deleted ones; of several rows of a key the active one, among
  // equals the latest.
  Result<ExistingMap> FetchByKeys(const Context& ctx, const std::vector<std::size_t>& at);
  // The active rows of a scope (its value; the whole table for a table without a scope
  // column), by natural key; of several rows of a key the latest.
  Result<ExistingMap> FetchScope(const Context& ctx, const database::Param& scope);

  // The new and revived records of c with their INSERT change rows, in one transaction.
  Status Insert(const Context& ctx, const Classified& c);
  // The changed and adopted records of c with their UPDATE change rows, in one transaction.
  Status Update(const Context& ctx, const Classified& c);
  // Soft-deletes the candidates as the table's archive rule says; returns how many rows it
  // soft-deleted. kNone and kCopy: archived (kCopy), soft-deleted and given a DELETE change
  // row, in one transaction per chunk of the table's delete_chunk rows (all of them when 0).
  // kFunction: one call of the function per candidate, each a statement of its own, or with
  // delete_chunk one statement per chunk of candidates; a failing call ends it with
  // "soft-deleting <key>: ...".
  Result<std::int64_t> SoftDelete(const Context& ctx, const std::vector<Candidate>& cands,
                                  const database::Param& source);

 private:
  // Rows brought back or taken over: every value set, one by one, each with a change row.
  Status SetAll(const Context& ctx, database::Tx& tx,
                const std::vector<std::pair<std::size_t, std::int64_t>>& rows, ChangeOp op);
  Status InsertMany(const Context& ctx, database::Tx& tx, const std::vector<std::size_t>& at);
  Status InsertRows(const Context& ctx, database::Tx& tx, const std::vector<std::size_t>& at);
  Status CopyRows(const Context& ctx, database::Tx& tx, const std::vector<std::size_t>& at);
  Status CopyWithIds(const Context& ctx, database::Tx& tx, const std::vector<std::size_t>& at);
  Status CopyValues(const Context& ctx, database::Tx& tx, const database::TableName& target,
                    const std::vector<std::size_t>& at, std::span<const std::int64_t> ids,
                    database::Param* source = nullptr);
  Status UpdateMany(const Context& ctx, database::Tx& tx, const Classified& c);
  Status UpdateRows(const Context& ctx, database::Tx& tx, const Classified& c);
  // Inside a transaction of the caller's, all rows at once or one by one.
  Status WriteDeletes(const Context& ctx, database::Tx& tx, std::span<const Candidate> cands,
                      const database::Param& source, bool per_row);
  Result<std::int64_t> CallArchive(const Context& ctx, const std::vector<Candidate>& cands,
                                   const database::Param& source);
  Result<ExistingMap> ReadExisting(const Context& ctx, const database::Statement& st,
                                   const database::Params& params, bool with_active);
  // Whether the change row of op records the hashes, and so is written before the row's
  // update (it reads the stored hash).
  bool HashesBefore(ChangeOp op) const;
  Status WriteChange(const Context& ctx, database::Tx& tx, const database::Statement& change,
                     ChangeOp op, std::int64_t id, const std::string& key,
                     const database::Params& values);
  Error Step(Error e, std::string_view what) const;
  // The change row of a revived row.
  ChangeOp ReviveOp() const {
    return sql_.Desc().revive_as_update ? ChangeOp::kUpdate : ChangeOp::kInsert;
  }
  const Messages& Msg() const { return sql_.Desc().messages; }

  const TableSql& sql_;
  database::PinnedSession& db_;
  const RecordSet& set_;
  bool copy_;
  bool staged_ = false;      // the staging table exists on the pinned connection
  bool staged_now_ = false;  // ...once the transaction that made it commits
};

// Reads every row of a query whose first column is a row id, oldest first, and keeps, in
// order, those whose key (key_of the row) is not among keys: the rows a source no longer
// holds; and of several rows of one of its keys, all but the latest: they are extra rows of
// that key (left by runs that once wrote side by side) and go the way of a removed row.
// Every row is read before the caller writes anything.
using KeyOfRow = std::function<Result<std::string>(const database::Row&)>;
Result<std::vector<Candidate>> MissingRows(const Context& ctx, database::Executor& ex,
                                           std::string_view sql, const database::Params& params,
                                           const std::unordered_set<std::string_view>& keys,
                                           const KeyOfRow& key_of);
Result<std::vector<Candidate>> MissingRows(const Context& ctx, database::Executor& ex,
                                           const database::Statement& st,
                                           const database::Params& params,
                                           const std::unordered_set<std::string_view>& keys,
                                           const KeyOfRow& key_of);

// Runs a write as attempt(false) and, when that fails while the context is still live, once
// more as attempt(true) (row by row). attempt sets began once its transaction has begun; a
// second attempt that cannot even begin returns the first attempt's error.
Status WithRowFallback(const Context& ctx,
                       const std::function<Status(bool per_row, bool& began)>& attempt);

}  // namespace dv::sync
