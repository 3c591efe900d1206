/*
 * Turns classified records into database writes, each committing its rows and their change rows
 * together. Insert, update and softDelete open a transaction through withRowFallback, which tries
 * whole-batch array statements first and then the row-by-row form; the COPY path of insert has no
 * second attempt. Records are referred to by position in the record set, and their values are read
 * again for each attempt. The last value of a record is its source file, which is why change rows
 * take values.back(). What carries over between calls is whether the staging table already exists
 * on the connection.
 */
#include "importer/lantmateriet/writer.h"

#include <fmt/format.h>

#include "database/copy.h"

namespace dv::importer::lantmateriet {
namespace {

using database::Param;
using database::Params;

// One array parameter per value position, over the given rows.
Params columnArrays(const std::vector<Params>& rows, const std::vector<std::size_t>& positions) {
  // Transposes rows into columns: rows {a1, b1} and {a2, b2} with positions {1} give the single
  // array {b1, b2}. Each row must hold a value at every requested position, as r[p] is not
  // checked.
  Params out;
  out.reserve(positions.size());
  std::vector<Param> column;
  column.reserve(rows.size());
  for (std::size_t p : positions) {
    column.clear();
    for (const auto& r : rows) column.push_back(r[p]);
    out.emplace_back(column);
  }
  return out;
}

// "step: cause", or the cause alone for no step.
Error wrapIf(Error e, std::string_view step) { return step.empty() ? e : e.wrap(step); }

std::vector<std::size_t> allPositions(std::size_t n) {
  std::vector<std::size_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = i;
  return out;
}

}  // namespace

// Several rows with the same absent key each become a candidate. The set holds views, so the texts
// behind them must outlive the call. A failing keyOf or id scan ends the whole call, so no partial
// list is returned.
Result<std::vector<Candidate>> missingRows(
    const Context& ctx, database::Executor& ex, std::string_view sql,
    const database::Params& params, const std::unordered_set<std::string_view>& keys,
    const std::function<Result<std::string>(const database::Row&)>& keyOf) {
  std::vector<Candidate> out;
  DV_ASSIGN(const auto rows, ex.query(ctx, sql, params));
  for (const auto& row : rows) {
    DV_ASSIGN(std::string key, keyOf(row));
    if (keys.count(key) != 0) continue;
    Candidate c;
    DV_TRY(row.scan_column(0, c.id));
    c.key = std::move(key);
    out.push_back(std::move(c));
  }
  return out;
}

// attempt may run twice, so whatever it changes must live inside the transaction it opens itself.
// A first attempt that failed to begin is retried too.
Status withRowFallback(const Context& ctx,
                       const std::function<Status(bool perRow, bool& began)>& attempt) {
  bool began = false;
  auto first = attempt(false, began);
  // Once the context is done a retry could not finish either, so the first error stands.
  if (first.ok() || ctx.done()) return first;
  // Cleared so that the flag tells about the second attempt alone.
  began = false;
  auto second = attempt(true, began);
  if (!second.ok() && !began) return first;
  return second;
}

Error TableWriter::step(Error e, std::string_view what) const {
  return opt_.messages.stepMessages ? e.wrap(what) : e;
}

// Keys without a row are simply absent from the result. Rows arrive oldest first, and the choice
// between several rows of one key depends on that order.
Result<ExistingMap> TableWriter::fetchByKeys(const Context& ctx,
                                             const std::vector<std::size_t>& at) {
  ExistingMap out;
  if (at.empty()) return out;
  std::vector<std::string> keys;
  keys.reserve(at.size());
  for (std::size_t i : at) keys.push_back(set_.key(i));
  DV_ASSIGN(auto rows, db_.ex().query(ctx, sql_.selectByKeys(), {keys}));
  out.reserve(rows.size());
  for (const auto& row : rows) {
    std::string key;
    Existing e;
    DV_TRY(row.scan(e.id, key, e.hash, e.active));
    // try_emplace leaves the stored entry alone when the key is present, and e is passed by copy
    // so it can still be compared below. With id 1 active and id 2 deleted, 1 stays; with both
    // deleted, 2 replaces it.
    auto [it, added] = out.try_emplace(std::move(key), e);
    // The active row wins over soft-deleted ones; among equals the latest.
    if (!added && (e.active || !it->second.active)) it->second = std::move(e);
  }
  return out;
}

Status TableWriter::insert(const Context& ctx, const Classified& c) {
  if (c.fresh.empty() && c.revive.empty()) return {};
  if (opt_.copy) {
    auto tx = db_.begin(ctx);
    if (!tx.ok()) return wrapIf(std::move(tx).error(), opt_.messages.copyBegin);
    // Set by copyRows if it creates the staging table in this transaction.
    stagedNow_ = false;
    DV_TRY(setAll(ctx, *tx, c.revive, ChangeOp::Insert));
    if (!c.fresh.empty()) DV_TRY(copyRows(ctx, *tx, c.fresh));
    // The staging flag may change only after this succeeds: a rollback also removes a table
    // created in the transaction, and the next batch must then create it again.
    DV_TRY(tx->commit());
    staged_ = staged_ || stagedNow_;  // the staging table outlives the transaction that made it
    return {};
  }
  return withRowFallback(ctx, [&](bool perRow, bool& began) -> Status {
    DV_ASSIGN(auto tx, db_.begin(ctx));
    // Set only after begin has succeeded, so withRowFallback can tell a failed write from a
    // transaction that never started.
    began = true;
    DV_TRY(setAll(ctx, tx, c.revive, ChangeOp::Insert));
    if (!c.fresh.empty()) {
      DV_TRY(perRow ? insertRows(ctx, tx, c.fresh) : insertMany(ctx, tx, c.fresh));
    }
    return tx.commit();
  });
}

// Uses the reviving form of the update whatever op is; op selects the change row and the error
// wording. Insert passes revived rows and update passes adopted ones, in both cases row by row
// even on the batch attempt.
Status TableWriter::setAll(const Context& ctx, database::Tx& tx,
                           const std::vector<std::pair<std::size_t, std::int64_t>>& rows,
                           ChangeOp op) {
  const auto& upd = sql_.updateRow(true);
  const auto& change = sql_.changeRow(op);
  for (const auto& [i, id] : rows) {
    const Params values = set_.values(i);
    const auto& key = set_.changeKey(i);
    auto r = tx.exec(ctx, upd, sql_.updateParams(values, id, true));
    if (!r.ok()) {
      const char* what = op == ChangeOp::Insert ? "reviving record" : "updating record";
      return step(std::move(r).error(), fmt::format("{} {}", what, key));
    }
    r = tx.exec(ctx, change, {id, key, values.back()});
    if (!r.ok()) return step(std::move(r).error(), fmt::format("inserting changelog for {}", key));
  }
  return {};
}

Status TableWriter::insertMany(const Context& ctx, database::Tx& tx,
                               const std::vector<std::size_t>& at) {
  std::vector<Params> rows;
  rows.reserve(at.size());
  Params keys;
  keys.reserve(at.size());
  for (std::size_t i : at) {
    rows.push_back(set_.values(i));
    keys.emplace_back(set_.changeKey(i));
  }
  // The value arrays come first and the keys last, in the same row order, so that element k of
  // every array belongs to one record. Ten data columns and a point make 14 arrays, with the keys
  // as $15.
  Params params = columnArrays(rows, allPositions(sql_.values()));
  params.emplace_back(keys);
  DV_TRY(tx.exec(ctx, sql_.insertMany(), params));
  return {};
}

Status TableWriter::insertRows(const Context& ctx, database::Tx& tx,
                               const std::vector<std::size_t>& at) {
  const auto& ins = sql_.insertRow();
  const auto& change = sql_.changeRow(ChangeOp::Insert);
  // Preparing both statements before the loop reports a bad statement as such, not as the failure
  // of the first record.
  if (auto st = tx.prepare(ctx, ins); !st.ok()) {
    return step(std::move(st).error(), "preparing insert statement");
  }
  if (auto st = tx.prepare(ctx, change); !st.ok()) {
    return step(std::move(st).error(), "preparing changelog statement");
  }
  for (std::size_t i : at) {
    const Params values = set_.values(i);
    const auto& key = set_.changeKey(i);
    auto rows = tx.query(ctx, ins, values);
    std::int64_t id = 0;
    Status st = rows.ok() ? Status() : Status(std::move(rows).error());
    if (st.ok()) {
      // The change row below needs the new id, so anything but exactly one returned row counts as
      // a failure of this record.
      if (rows->size() != 1) {
        st = make_error("the insert returned no id");
      } else {
        st = (*rows)[0].scan(id);
      }
    }
    if (!st.ok()) {
      return std::move(st).error().wrap(fmt::format("{} {}", opt_.messages.insertFailure, key));
    }
    auto r = tx.exec(ctx, change, {id, key, values.back()});
    if (!r.ok()) return step(std::move(r).error(), fmt::format("inserting changelog for {}", key));
  }
  return {};
}

// The new rows by COPY. With change rows they go into a staging table first and from there
// into the table with one statement that gives each its INSERT change row with the id it was
// given; without, straight into the table.
Status TableWriter::copyRows(const Context& ctx, database::Tx& tx,
                             const std::vector<std::size_t>& at) {
  const bool staging = opt_.copyChanges;
  // The staging table is created once per connection and emptied at each commit, so later batches
  // reuse it.
  if (staging && !staged_) {
    auto r = tx.exec(ctx, sql_.createStage());
    if (!r.ok()) return wrapIf(std::move(r).error(), opt_.messages.copyStart);
    stagedNow_ = true;
  }
  auto w = tx.copy_from(ctx, staging ? sql_.stageTable() : sql_.table(), sql_.copyColumns());
  if (!w.ok()) return wrapIf(std::move(w).error(), opt_.messages.copyStart);
  // A record may hold its geometry as two values, while COPY takes one column. With 5 data columns
  // and a point, g is 5, gn 2 and n 9: positions 0 to 4 are sent, then the single geometry, then 7
  // and 8, making 8 columns.
  const std::size_t g = sql_.geomAt(), n = sql_.values(), gn = sql_.geomValues();
  Params row;
  for (std::size_t i : at) {
    Params values = set_.values(i);
    row.clear();
    for (std::size_t p = 0; p < g; ++p) row.push_back(std::move(values[p]));
    row.push_back(set_.copyGeometry(i));
    for (std::size_t p = g + gn; p < n; ++p) row.push_back(std::move(values[p]));
    if (auto st = w->row(row); !st.ok()) {
      return std::move(st).error().wrap(
          fmt::format("{} {}", opt_.messages.copyRow, set_.changeKey(i)));
    }
  }
  // The COPY has to be closed before the connection can run the next statement. A failure here
  // belongs to no particular row, so the message names just the step.
  if (auto done = w->finish(); !done.ok()) {
    return wrapIf(std::move(done).error(), opt_.messages.copyEnd);
  }
  if (staging) {
    // One source file is used for all the change rows, taken from the first record, so a batch
    // must come from a single file. It also needs at to be non-empty, which insert checks.
    const Param source = set_.values(at.front()).back();
    auto r = tx.exec(ctx, sql_.insertStaged(), {source});
    if (!r.ok()) return std::move(r).error().wrap("insert changelog");
  }
  return {};
}

// Changed rows keep the columns an in-place update leaves alone, while adopted rows go through
// setAll, which also makes them active again.
Status TableWriter::update(const Context& ctx, const Classified& c) {
  if (c.changed.empty() && c.adopt.empty()) return {};
  return withRowFallback(ctx, [&](bool perRow, bool& began) -> Status {
    DV_ASSIGN(auto tx, db_.begin(ctx));
    began = true;
    if (!c.changed.empty()) DV_TRY(perRow ? updateRows(ctx, tx, c) : updateMany(ctx, tx, c));
    DV_TRY(setAll(ctx, tx, c.adopt, ChangeOp::Update));
    return tx.commit();
  });
}

Status TableWriter::updateMany(const Context& ctx, database::Tx& tx, const Classified& c) {
  std::vector<Params> rows;
  rows.reserve(c.changed.size());
  std::vector<std::int64_t> ids;
  Params keys;
  for (const auto& [i, id] : c.changed) {
    rows.push_back(set_.values(i));
    ids.push_back(id);
    keys.emplace_back(set_.changeKey(i));
  }
  std::vector<std::size_t> positions;
  // The arrays must match the columns the statement sets, in ascending position. If 1 of 9 values
  // is kept, 8 arrays follow the ids and keys, 10 parameters in all.
  for (std::size_t p = 0; p < sql_.values(); ++p) {
    if (sql_.setsValue(p, false)) positions.push_back(p);
  }
  Params params = {Param(ids), Param(keys)};
  for (auto& a : columnArrays(rows, positions)) params.push_back(std::move(a));
  DV_TRY(tx.exec(ctx, sql_.updateMany(), params));
  return {};
}

Status TableWriter::updateRows(const Context& ctx, database::Tx& tx, const Classified& c) {
  const auto& upd = sql_.updateRow(false);
  const auto& change = sql_.changeRow(ChangeOp::Update);
  if (auto st = tx.prepare(ctx, upd); !st.ok()) {
    return step(std::move(st).error(), "preparing update statement");
  }
  if (auto st = tx.prepare(ctx, change); !st.ok()) {
    return step(std::move(st).error(), "preparing changelog statement");
  }
  for (const auto& [i, id] : c.changed) {
    const Params values = set_.values(i);
    const auto& key = set_.changeKey(i);
    // updateParams picks the values this form sets and adds the row id, so the full record can be
    // passed.
    auto r = tx.exec(ctx, upd, sql_.updateParams(values, id, false));
    if (!r.ok()) return step(std::move(r).error(), fmt::format("updating record {}", key));
    r = tx.exec(ctx, change, {id, key, values.back()});
    if (!r.ok()) return step(std::move(r).error(), fmt::format("inserting changelog for {}", key));
  }
  return {};
}

Status TableWriter::softDelete(const Context& ctx, const std::vector<Candidate>& cands,
                               const std::string& sourceFile) {
  if (cands.empty()) return {};
  return withRowFallback(ctx, [&](bool perRow, bool& began) -> Status {
    DV_ASSIGN(auto tx, db_.begin(ctx));
    began = true;
    DV_TRY(writeDeletes(ctx, tx, cands, sourceFile, perRow));
    return tx.commit();
  });
}

Status TableWriter::writeDeletes(const Context& ctx, database::Tx& tx,
                                 const std::vector<Candidate>& cands, const std::string& sourceFile,
                                 bool perRow) {
  // Row-by-row deletion applies only to archived tables; without an archive, both attempts use the
  // array statements.
  if (!perRow || !sql_.archived()) {
    std::vector<std::int64_t> ids;
    std::vector<std::string> keys;
    ids.reserve(cands.size());
    keys.reserve(cands.size());
    for (const auto& c : cands) {
      ids.push_back(c.id);
      keys.push_back(c.key);
    }
    // Archiving comes before the soft delete, so the copy is taken from the row as it was.
    if (sql_.archived()) DV_TRY(tx.exec(ctx, sql_.archiveRows(true), {ids, sourceFile}));
    DV_TRY(tx.exec(ctx, sql_.deleteRows(true), {ids}));
    DV_TRY(tx.exec(ctx, sql_.deleteChanges(), {ids, keys, sourceFile}));
    return {};
  }
  const auto& archive = sql_.archiveRows(false);
  const auto& del = sql_.deleteRows(false);
  const auto& change = sql_.changeRow(ChangeOp::Delete);
  // Same order as the batch form, but each failure is tied to the id of its row.
  for (const auto& c : cands) {
    auto r = tx.exec(ctx, archive, {c.id, sourceFile});
    if (!r.ok()) return std::move(r).error().wrap(fmt::format("archiving record {}", c.id));
    r = tx.exec(ctx, del, {c.id});
    if (!r.ok()) return std::move(r).error().wrap(fmt::format("soft-deleting record {}", c.id));
    r = tx.exec(ctx, change, {c.id, c.key, sourceFile});
    if (!r.ok()) return std::move(r).error().wrap(fmt::format("inserting changelog for {}", c.id));
  }
  return {};
}

}  // namespace dv::importer::lantmateriet
