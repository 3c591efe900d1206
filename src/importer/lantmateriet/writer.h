// The writes of the land-survey importers on one table family: new rows, revived rows and
// in-place updates with their change rows, and soft deletion with archive and change rows.
//
// Each write is one transaction. Normally a batch is written with one statement per kind of
// write (see tablesql.h); should that fail with an error of the data, the transaction is
// rolled back and the batch written once more row by row, which either succeeds or fails on
// the record at fault and names it. In fast mode new rows go by COPY, their change rows
// following in the same transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"
#include "database/pinned.h"
#include "importer/lantmateriet/recordset.h"
#include "importer/lantmateriet/tablesql.h"

namespace dv::importer::lantmateriet {

// A row to soft-delete.
struct Candidate {
  std::int64_t id = 0;
  std::string key;
};

// How a table's write failures read.
struct WriteMessages {
  // Put before the key of a record whose insert failed ("inserting record <key>: ...").
  std::string_view insert_failure = "inserting record";
  // Whether the row-by-row steps say which step failed (preparing, the change row); when
  // off, only the insert names its record and every other failure is the cause alone.
  bool step_messages = true;
  // The steps of a COPY of new rows; an empty text leaves the failure as it is.
  std::string_view copy_begin = "begin transaction";
  std::string_view copy_start = "prepare COPY";
  std::string_view copy_row = "COPY exec for";  // followed by the key
  std::string_view copy_end = "COPY flush";
};

class TableWriter {
 public:
  struct Options {
    bool copy = false;        // fast mode: new rows by COPY
    bool copy_changes = true;  // with copy: INSERT change rows for the copied rows
    WriteMessages messages{};
  };

  TableWriter(const TableSql& sql, database::PinnedSession& db, const RecordSet& set, Options options)
      : sql_(sql), db_(db), set_(set), opt_(options) {}

  const TableSql& Table() const { return sql_; }

  // The rows of the keys of the records at the given positions, found by objekt_identitet:
  // active and soft-deleted ones.
  Result<ExistingMap> FetchByKeys(const Context& ctx, const std::vector<std::size_t>& at);

  // The new and revived records of c with their INSERT change rows, in one transaction.
  Status Insert(const Context& ctx, const Classified& c);
  // The changed and adopted records of c with their UPDATE change rows, in one transaction.
  Status Update(const Context& ctx, const Classified& c);
  // Archives (where the table has an archive), soft-deletes and gives a DELETE change row to
  // each candidate, in one transaction.
  Status SoftDelete(const Context& ctx, const std::vector<Candidate>& cands,
                    const std::string& source_file);
  // The same inside a transaction of the caller's, all rows at once or one by one.
  Status WriteDeletes(const Context& ctx, database::Tx& tx, const std::vector<Candidate>& cands,
                      const std::string& source_file, bool per_row);

 private:
  // Rows brought back or taken over: every value set, one by one, each with a change row.
  Status SetAll(const Context& ctx, database::Tx& tx,
                const std::vector<std::pair<std::size_t, std::int64_t>>& rows, ChangeOp op);
  Status InsertMany(const Context& ctx, database::Tx& tx, const std::vector<std::size_t>& at);
  Status InsertRows(const Context& ctx, database::Tx& tx, const std::vector<std::size_t>& at);
  Status CopyRows(const Context& ctx, database::Tx& tx, const std::vector<std::size_t>& at);
  Status UpdateMany(const Context& ctx, database::Tx& tx, const Classified& c);
  Status UpdateRows(const Context& ctx, database::Tx& tx, const Classified& c);
  Error Step(Error e, std::string_view what) const;

  const TableSql& sql_;
  database::PinnedSession& db_;
  const RecordSet& set_;
  Options opt_;
  bool staged_ = false;     // the staging table exists on the pinned connection
  bool staged_now_ = false;  // ...once the transaction that made it commits
};

// Reads every row of a query whose first column is a row id, and keeps, in order, those
// whose key (keyOf the row) is not among keys: the rows a file no longer holds. Every row is
// read before the caller writes anything.
Result<std::vector<Candidate>> MissingRows(
    const Context& ctx, database::Executor& ex, std::string_view sql,
    const database::Params& params, const std::unordered_set<std::string_view>& keys,
    const std::function<Result<std::string>(const database::Row&)>& key_of);

// Runs a write as attempt(false) and, when that fails while the context is still live, once
// more as attempt(true) (row by row). attempt sets began once its transaction has begun; a
// second attempt that cannot even begin returns the first attempt's error.
Status WithRowFallback(const Context& ctx,
                       const std::function<Status(bool per_row, bool& began)>& attempt);

}  // namespace dv::importer::lantmateriet
