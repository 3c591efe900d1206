/*
 * Writes a set of source records, already classified by the caller, into one table family.
 * FetchByKeys and FetchScope map stored keys to id and hash, MissingRows finds the stored rows to
 * remove, and Insert, Update and SoftDelete do the writing. WithRowFallback runs a failed batch
 * again in row mode, in a new transaction, so that an error can name its record; the load by COPY
 * has no second try. Record values travel by position, content hash and source last, and several
 * steps count on that order.
 */
#include "sync/writer.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "database/copy.h"

namespace dv::sync {
namespace {

using database::Param;
using database::Params;

// One array parameter per value position, over the given rows.
Params ColumnArrays(const std::vector<Params>& rows, const std::vector<std::size_t>& positions) {
  // Turns rows into columns: {a1, b1, c1} and {a2, b2, c2} with positions {0, 2} give the arrays
  // {a1, a2} and {c1, c2}. The order of positions has to be the parameter order of the statement,
  // and each row needs a value at every position.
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
Error WrapIf(Error e, std::string_view step) { return step.empty() ? e : e.Wrap(step); }

std::vector<std::size_t> AllPositions(std::size_t n) {
  std::vector<std::size_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = i;
  return out;
}

// The rows whose key is not among keys, and of several rows of a key that is, all but the
// latest (the one a lookup finds; see ReadExisting): left by runs that once wrote side by
// side, they would otherwise stay active beside it for good. In order.
Result<std::vector<Candidate>> KeptRows(const database::Rows& rows,
                                        const std::unordered_set<std::string_view>& keys,
                                        const KeyOfRow& key_of) {
  std::vector<Candidate> out;
  // The latest row so far of each key the source holds, by its position in rows.
  std::unordered_map<std::string_view, std::size_t> latest;
  std::vector<std::size_t> extra;
  const auto n = static_cast<std::size_t>(rows.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& row = rows[static_cast<int>(i)];
    DV_ASSIGN(std::string key, key_of(row));
    if (const auto k = keys.find(key); k != keys.end()) {
      // The map is keyed by the view held in the caller's set, because key itself dies at the end
      // of this turn. Rows must come oldest first: for one key at positions 0, 3 and 5, position 3
      // pushes 0 into extra, 5 pushes 3, and 5 remains as the row to keep.
      const auto [it, first] = latest.try_emplace(*k, i);
      if (!first) {
        extra.push_back(it->second);
        it->second = i;
      }
      continue;
    }
    Candidate c;
    DV_TRY(row.ScanColumn(0, c.id));
    c.key = std::move(key);
    out.push_back(std::move(c));
  }
  // Without duplicates out is still in the order of the query and needs no sort.
  if (extra.empty()) return out;
  for (std::size_t i : extra) {
    Candidate c;
    DV_TRY(rows[static_cast<int>(i)].ScanColumn(0, c.id));
    DV_ASSIGN(c.key, key_of(rows[static_cast<int>(i)]));
    out.push_back(std::move(c));
  }
  // The extras stand behind the missing rows, so ordering by id merges the two groups: missing ids
  // 4 and 9 with extra 6 become 4, 6, 9.
  std::sort(out.begin(), out.end(),
            [](const Candidate& a, const Candidate& b) { return a.id < b.id; });
  return out;
}

}  // namespace

// The comparison with keys happens in memory, on all rows the query returns. With keys empty every
// one of them becomes a candidate for deletion. Column 0 of the query must be the id, and the
// strings behind the views in keys must outlive the call.
Result<std::vector<Candidate>> MissingRows(const Context& ctx, database::Executor& ex,
                                           std::string_view sql, const database::Params& params,
                                           const std::unordered_set<std::string_view>& keys,
                                           const KeyOfRow& key_of) {
  DV_ASSIGN(const auto rows, ex.Query(ctx, sql, params));
  return KeptRows(rows, keys, key_of);
}

Result<std::vector<Candidate>> MissingRows(const Context& ctx, database::Executor& ex,
                                           const database::Statement& st,
                                           const database::Params& params,
                                           const std::unordered_set<std::string_view>& keys,
                                           const KeyOfRow& key_of) {
  DV_ASSIGN(const auto rows, ex.Query(ctx, st, params));
  return KeptRows(rows, keys, key_of);
}

// Runs attempt in batch form and, if that fails while ctx is still live, once more in row form. An
// attempt must open its own transaction, set began once it is open and commit as its last step, so
// that a batch that failed on its way leaves no rows for the second run to write twice.
Status WithRowFallback(const Context& ctx,
                       const std::function<Status(bool per_row, bool& began)>& attempt) {
  bool began = false;
  auto first = attempt(false, began);
  if (first.ok() || ctx.Done()) return first;
  began = false;
  auto second = attempt(true, began);
  // If the second run could not even open its transaction, its error says nothing about the data,
  // so the batch error is returned instead.
  if (!second.ok() && !began) return first;
  return second;
}

// Whether the change row has to precede the row's UPDATE. Where change rows record hashes, it is
// written while the stored row still holds its old hash, and WriteChange adds the new one as a
// fourth parameter.
bool TableWriter::HashesBefore(ChangeOp op) const {
  return op == ChangeOp::kUpdate && sql_.Desc().hash_values;
}

// Writes one change row in the caller's transaction. values must be a complete record: with {a, b,
// hash, src}, back() is src and position size - 2, here 2, is the hash.
Status TableWriter::WriteChange(const Context& ctx, database::Tx& tx,
                                const database::Statement& change, ChangeOp op, std::int64_t id,
                                const std::string& key, const database::Params& values) {
  Params params = {id, key, values.back()};
  // The new hash, for a change row that records the hashes (the one before the source).
  if (HashesBefore(op)) params.push_back(values[values.size() - 2]);
  auto r = tx.Exec(ctx, change, params);
  if (!r.ok()) return Step(std::move(r).error(), fmt::format("inserting changelog for {}", key));
  return {};
}

// Whether an error names its step depends on the table's messages; without step messages the bare
// cause goes up.
Error TableWriter::Step(Error e, std::string_view what) const {
  return Msg().step_messages ? e.Wrap(what) : e;
}

// Looks up the records at the given positions of set_ by natural key; an empty list costs no round
// trip. Soft-deleted rows are found too, so the active column is read as well.
Result<ExistingMap> TableWriter::FetchByKeys(const Context& ctx,
                                             const std::vector<std::size_t>& at) {
  if (at.empty()) return ExistingMap{};
  std::vector<std::string> keys;
  keys.reserve(at.size());
  for (std::size_t i : at) keys.push_back(set_.Key(i));
  return ReadExisting(ctx, sql_.SelectByKeys(), {keys}, true);
}

// The scope is passed only when the table has a scope column, since the statement has no $1
// otherwise. It returns active rows without a column saying so, hence with_active is false.
Result<ExistingMap> TableWriter::FetchScope(const Context& ctx, const database::Param& scope) {
  database::Params params;
  if (!sql_.Desc().scope_column.empty()) params.push_back(scope);
  return ReadExisting(ctx, sql_.SelectScope(), params, false);
}

Result<ExistingMap> TableWriter::ReadExisting(const Context& ctx, const database::Statement& st,
                                              const database::Params& params, bool with_active) {
  ExistingMap out;
  DV_ASSIGN(auto rows, db_.Ex().Query(ctx, st, params));
  out.reserve(rows.size());
  for (const auto& row : rows) {
    std::string key;
    Existing e;
    DV_TRY(row.ScanColumn(0, e.id));
    DV_TRY(row.ScanColumn(1, key));
    DV_TRY(row.ScanColumn(2, e.hash));
    if (with_active) DV_TRY(row.ScanColumn(3, e.active));
    // e goes in as a copy because it may still have to replace the entry. With rows oldest first,
    // an active id 4 stays when a soft-deleted id 9 follows, while of two soft-deleted rows 4 and
    // 9 the later 9 wins.
    auto [it, added] = out.try_emplace(std::move(key), e);
    // The active row wins over soft-deleted ones; among equals the latest.
    if (!added && (e.active || !it->second.active)) it->second = std::move(e);
  }
  return out;
}

// Revived and new rows share one transaction, so both groups are written or neither. In copy mode
// a failure is final; otherwise the batch is tried first and single rows after it.
Status TableWriter::Insert(const Context& ctx, const Classified& c) {
  if (c.fresh.empty() && c.revive.empty()) return {};
  if (copy_) {
    auto tx = db_.Begin(ctx);
    if (!tx.ok()) return WrapIf(std::move(tx).error(), Msg().copy_begin);
    // CopyRows sets this when it creates the staging table. It is carried into staged_ after the
    // commit and not before, because a rollback takes the new table with it and the next load must
    // create it again.
    staged_now_ = false;
    DV_TRY(SetAll(ctx, *tx, c.revive, ReviveOp()));
    if (!c.fresh.empty()) DV_TRY(CopyRows(ctx, *tx, c.fresh));
    DV_TRY(tx->Commit());
    staged_ = staged_ || staged_now_;  // the staging table outlives the transaction that made it
    return {};
  }
  return WithRowFallback(ctx, [&](bool per_row, bool& began) -> Status {
    DV_ASSIGN(auto tx, db_.Begin(ctx));
    began = true;
    DV_TRY(SetAll(ctx, tx, c.revive, ReviveOp()));
    if (!c.fresh.empty()) {
      DV_TRY(per_row ? InsertRows(ctx, tx, c.fresh) : InsertMany(ctx, tx, c.fresh));
    }
    return tx.Commit();
  });
}

// Updates stored rows one at a time, each with its change row: revived ones for Insert, adopted
// ones for Update. rows pairs a position in set_ with the id of the stored row. Both cases use the
// reviving UPDATE, which clears deleted_at; op decides the change row and the wording of an error.
Status TableWriter::SetAll(const Context& ctx, database::Tx& tx,
                           const std::vector<std::pair<std::size_t, std::int64_t>>& rows,
                           ChangeOp op) {
  const auto& upd = sql_.UpdateRow(true);
  const auto& change = sql_.ChangeRow(op);
  for (const auto& [i, id] : rows) {
    const Params values = set_.Values(i);
    const auto& key = set_.ChangeKey(i);
    const bool before = HashesBefore(op);
    if (before) DV_TRY(WriteChange(ctx, tx, change, op, id, key, values));
    auto r = tx.Exec(ctx, upd, sql_.UpdateParams(values, id, true));
    if (!r.ok()) {
      const char* what = op == ChangeOp::kInsert ? "reviving record" : "updating record";
      return Step(std::move(r).error(), fmt::format("{} {}", what, key));
    }
    if (!before) DV_TRY(WriteChange(ctx, tx, change, op, id, key, values));
  }
  return {};
}

// One statement writes the rows and their change rows. For 3 records of 5 values the parameters
// are 5 arrays of 3 entries and a sixth with the 3 change keys, all listing the records in the
// order of at.
Status TableWriter::InsertMany(const Context& ctx, database::Tx& tx,
                               const std::vector<std::size_t>& at) {
  std::vector<Params> rows;
  rows.reserve(at.size());
  Params keys;
  keys.reserve(at.size());
  for (std::size_t i : at) {
    rows.push_back(set_.Values(i));
    keys.emplace_back(set_.ChangeKey(i));
  }
  Params params = ColumnArrays(rows, AllPositions(sql_.Values()));
  params.emplace_back(keys);
  DV_TRY(tx.Exec(ctx, sql_.InsertMany(), params));
  return {};
}

// The row form of InsertMany: insert, take the returned id, write the change row with it. A failed
// row is reported with its key.
Status TableWriter::InsertRows(const Context& ctx, database::Tx& tx,
                               const std::vector<std::size_t>& at) {
  const auto& ins = sql_.InsertRow();
  const auto& change = sql_.ChangeRow(ChangeOp::kInsert);
  if (auto st = tx.Prepare(ctx, ins); !st.ok()) {
    return Step(std::move(st).error(), "preparing insert statement");
  }
  if (auto st = tx.Prepare(ctx, change); !st.ok()) {
    return Step(std::move(st).error(), "preparing changelog statement");
  }
  for (std::size_t i : at) {
    const Params values = set_.Values(i);
    const auto& key = set_.ChangeKey(i);
    auto rows = tx.Query(ctx, ins, values);
    std::int64_t id = 0;
    Status st = rows.ok() ? Status() : Status(std::move(rows).error());
    if (st.ok()) {
      // The change row needs the new id, so anything but exactly one returned row counts as a
      // failure.
      if (rows->size() != 1) {
        st = MakeError("the insert returned no id");
      } else {
        st = (*rows)[0].Scan(id);
      }
    }
    if (!st.ok()) {
      return std::move(st).error().Wrap(fmt::format("{} {}", Msg().insert_failure, key));
    }
    auto r = tx.Exec(ctx, change, {id, key, values.back()});
    if (!r.ok()) return Step(std::move(r).error(), fmt::format("inserting changelog for {}", key));
  }
  return {};
}

// The rows at the given positions by one COPY into target, in the table's copy columns: with
// ids, each row's id (one per position) first. source, when given, gets the first row's source
// value.
Status TableWriter::CopyValues(const Context& ctx, database::Tx& tx,
                               const database::TableName& target,
                               const std::vector<std::size_t>& at,
                               std::span<const std::int64_t> ids, Param* source) {
  std::vector<std::string> columns = sql_.CopyColumns();
  // The id leads the column list here and each row below; the two must stay in step.
  if (!ids.empty()) columns.insert(columns.begin(), "id");
  auto w = tx.CopyFrom(ctx, target, columns);
  if (!w.ok()) return WrapIf(std::move(w).error(), Msg().copy_start);
  // A point takes two values but one COPY column. With 3 data columns and a point, g is 3, gn 2
  // and n 7: values 0 to 2 are copied, 3 and 4 give way to the single CopyGeometry value, and 5
  // and 6 (hash and source) follow.
  const std::size_t g = sql_.GeomAt(), n = sql_.Values(), gn = sql_.GeomValues();
  Params row;
  for (std::size_t k = 0; k < at.size(); ++k) {
    const std::size_t i = at[k];
    Params values = set_.Values(i);
    // Taken here because the last loop below moves the source out of values.
    if (k == 0 && source != nullptr) *source = values.back();
    row.clear();
    if (!ids.empty()) row.emplace_back(ids[k]);
    for (std::size_t p = 0; p < g; ++p) row.push_back(std::move(values[p]));
    if (gn > 0) row.push_back(set_.CopyGeometry(i));  // a table without one has no column
    for (std::size_t p = g + gn; p < n; ++p) row.push_back(std::move(values[p]));
    if (auto st = w->Row(row); !st.ok()) {
      return std::move(st).error().Wrap(fmt::format("{} {}", Msg().copy_row, set_.ChangeKey(i)));
    }
  }
  if (auto done = w->Finish(); !done.ok()) {
    return WrapIf(std::move(done).error(), Msg().copy_end);
  }
  return {};
}

// The new rows by COPY. With change rows they go into a staging table first and from there
// into the table with one statement that gives each its INSERT change row with the id it was
// given; without, straight into the table.
Status TableWriter::CopyRows(const Context& ctx, database::Tx& tx,
                             const std::vector<std::size_t>& at) {
  // copy_ids counts only together with copy_changes; alone it leaves the plain COPY into the
  // table, which sends no ids and writes no change rows.
  if (sql_.Desc().fast.copy_changes && sql_.Desc().fast.copy_ids) return CopyWithIds(ctx, tx, at);
  const bool staging = sql_.Desc().fast.copy_changes;
  // A temporary table belongs to its connection, so one made by an earlier committed load is used
  // again.
  if (staging && !staged_) {
    auto r = tx.Exec(ctx, sql_.CreateStage());
    if (!r.ok()) return WrapIf(std::move(r).error(), Msg().copy_start);
    staged_now_ = true;
  }
  // InsertStaged takes a single source for all its change rows, so the first record's value stands
  // for the whole load.
  Param source = std::nullopt;
  DV_TRY(CopyValues(ctx, tx, staging ? sql_.StageTable() : sql_.Table(), at, {}, &source));
  if (staging) {
    auto r = tx.Exec(ctx, sql_.InsertStaged(), {source});
    if (!r.ok()) return std::move(r).error().Wrap("insert changelog");
  }
  return {};
}

// The new rows by COPY straight into the table, with ids drawn from its sequence beforehand,
// and their INSERT change rows by a second COPY: no row is written twice.
Status TableWriter::CopyWithIds(const Context& ctx, database::Tx& tx,
                                const std::vector<std::size_t>& at) {
  // ids[k] belongs to the record at at[k], both in the table's COPY and in the change rows. Having
  // the ids beforehand means none has to be read back.
  std::vector<std::int64_t> ids;
  ids.reserve(at.size());
  {
    auto rows = tx.Query(ctx, sql_.NextIds(), {static_cast<std::int64_t>(at.size())});
    if (!rows.ok()) return WrapIf(std::move(rows).error(), Msg().copy_start);
    for (const auto& r : *rows) {
      auto id = r.Get<std::int64_t>(0);
      if (!id.ok()) return WrapIf(std::move(id).error(), Msg().copy_start);
      ids.push_back(*id);
    }
    // CopyValues and the loop below index ids by row, so a short answer has to stop here.
    if (ids.size() != at.size()) {
      return WrapIf(Errorf("the id sequence gave {} ids for {} rows", ids.size(), at.size()),
                    Msg().copy_start);
    }
  }
  Param source = std::nullopt;
  DV_TRY(CopyValues(ctx, tx, sql_.Table(), at, ids, &source));
  // CopyValues has finished its COPY by now, which it must: a connection carries one at a time.
  auto changes = tx.CopyFrom(ctx, sql_.ChangelogTable(), sql_.ChangeCopyColumns());
  if (!changes.ok()) return std::move(changes).error().Wrap("insert changelog");
  const Param op = std::string("INSERT"), by = std::string(sql_.Desc().changed_by);
  for (std::size_t k = 0; k < at.size(); ++k) {
    const auto& key = set_.ChangeKey(at[k]);
    if (auto st = changes->Row({ids[k], key, op, source, by}); !st.ok()) {
      return std::move(st).error().Wrap("insert changelog");
    }
  }
  if (auto done = changes->Finish(); !done.ok()) {
    return std::move(done).error().Wrap("insert changelog");
  }
  return {};
}

// Changed and adopted rows share one transaction. The changed ones have a batch form; the adopted
// ones go through SetAll row by row in either run.
Status TableWriter::Update(const Context& ctx, const Classified& c) {
  if (c.changed.empty() && c.adopt.empty()) return {};
  return WithRowFallback(ctx, [&](bool per_row, bool& began) -> Status {
    DV_ASSIGN(auto tx, db_.Begin(ctx));
    began = true;
    if (!c.changed.empty()) DV_TRY(per_row ? UpdateRows(ctx, tx, c) : UpdateMany(ctx, tx, c));
    DV_TRY(SetAll(ctx, tx, c.adopt, ChangeOp::kUpdate));
    return tx.Commit();
  });
}

Status TableWriter::UpdateMany(const Context& ctx, database::Tx& tx, const Classified& c) {
  std::vector<Params> rows;
  rows.reserve(c.changed.size());
  std::vector<std::int64_t> ids;
  Params keys;
  for (const auto& [i, id] : c.changed) {
    rows.push_back(set_.Values(i));
    ids.push_back(id);
    keys.emplace_back(set_.ChangeKey(i));
  }
  std::vector<std::size_t> positions;
  // The statement has parameters just for the values an update sets. If of 5 values position 1 is
  // not set, positions become 0, 2, 3, 4 and their arrays $3 to $6, behind ids and keys.
  for (std::size_t p = 0; p < sql_.Values(); ++p) {
    if (sql_.SetsValue(p, false)) positions.push_back(p);
  }
  Params params = {Param(ids), Param(keys)};
  for (auto& a : ColumnArrays(rows, positions)) params.push_back(std::move(a));
  DV_TRY(tx.Exec(ctx, sql_.UpdateMany(), params));
  return {};
}

Status TableWriter::UpdateRows(const Context& ctx, database::Tx& tx, const Classified& c) {
  const auto& upd = sql_.UpdateRow(false);
  const auto& change = sql_.ChangeRow(ChangeOp::kUpdate);
  if (auto st = tx.Prepare(ctx, upd); !st.ok()) {
    return Step(std::move(st).error(), "preparing update statement");
  }
  if (auto st = tx.Prepare(ctx, change); !st.ok()) {
    return Step(std::move(st).error(), "preparing changelog statement");
  }
  // Decided once for the loop: the change row goes out either before or after each UPDATE.
  const bool before = HashesBefore(ChangeOp::kUpdate);
  for (const auto& [i, id] : c.changed) {
    const Params values = set_.Values(i);
    const auto& key = set_.ChangeKey(i);
    if (before) DV_TRY(WriteChange(ctx, tx, change, ChangeOp::kUpdate, id, key, values));
    auto r = tx.Exec(ctx, upd, sql_.UpdateParams(values, id, false));
    if (!r.ok()) return Step(std::move(r).error(), fmt::format("updating record {}", key));
    if (!before) DV_TRY(WriteChange(ctx, tx, change, ChangeOp::kUpdate, id, key, values));
  }
  return {};
}

// Returns how many rows were removed. With an archive function this counts the rows the function
// reports as deleted; otherwise it is the number of candidates handled, not of rows the statements
// touched.
Result<std::int64_t> TableWriter::SoftDelete(const Context& ctx,
                                             const std::vector<Candidate>& cands,
                                             const database::Param& source) {
  if (cands.empty()) return std::int64_t{0};
  if (sql_.Desc().archive_rule == Archive::kFunction) return CallArchive(ctx, cands, source);
  // Zero means one chunk for everything; as a step it would keep the loop from advancing.
  const std::size_t chunk = sql_.Desc().delete_chunk == 0 ? cands.size() : sql_.Desc().delete_chunk;
  std::int64_t done = 0;
  for (std::size_t from = 0; from < cands.size(); from += chunk) {
    const std::span<const Candidate> part(cands.data() + from,
                                          std::min(chunk, cands.size() - from));
    // Each chunk commits on its own. 2500 candidates in chunks of 1000 make parts of 1000, 1000
    // and 500; if the third fails, the first two stay deleted and the caller gets the error
    // without a count.
    DV_TRY(WithRowFallback(ctx, [&](bool per_row, bool& began) -> Status {
      DV_ASSIGN(auto tx, db_.Begin(ctx));
      began = true;
      DV_TRY(WriteDeletes(ctx, tx, part, source, per_row));
      return tx.Commit();
    }));
    done += static_cast<std::int64_t>(part.size());
  }
  return done;
}

Result<std::int64_t> TableWriter::CallArchive(const Context& ctx,
                                              const std::vector<Candidate>& cands,
                                              const database::Param& source) {
  const std::string reason(sql_.Desc().archive_reason);
  const bool by_id = !sql_.Desc().archive_args.empty();
  // One call per key...
  auto one_by_one = [&](database::Executor& ex,
                        std::span<const Candidate> part) -> Result<std::int64_t> {
    std::int64_t done = 0;
    for (const auto& c : part) {
      auto rows =
          ex.Query(ctx, sql_.ArchiveCall(), {by_id ? Param(c.id) : Param(c.key), reason, source});
      // No row: the row read by its id is gone since it was found; nothing to soft-delete.
      Result<bool> deleted = !rows.ok()       ? Result<bool>(rows.error())
                             : rows->empty() ? Result<bool>(false)
                                             : (*rows)[0].Get<bool>(0);
      if (!deleted.ok()) {
        return std::move(deleted).error().Wrap(fmt::format("soft-deleting {}", c.key));
      }
      if (*deleted) ++done;
    }
    return done;
  };
  // With all calls in one transaction, the first error returns before the commit and none of the
  // deletions stays.
  if (sql_.Desc().archive_calls_in_tx) {
    DV_ASSIGN_WRAP(auto tx, db_.Begin(ctx), "begin transaction");
    DV_ASSIGN(const std::int64_t done, one_by_one(tx, cands));
    DV_TRY_WRAP(tx.Commit(), "commit");
    return done;
  }
  // Without a chunk size the calls run one by one outside any transaction opened here, so nothing
  // here takes back those made before a failure.
  const std::size_t chunk = sql_.Desc().delete_chunk;
  if (chunk == 0) return one_by_one(db_.Ex(), cands);
  // ...or, with a chunk size, one statement per chunk of keys, which stands or falls as a
  // whole; a chunk that fails is done again key by key, so that the failure names its key.
  std::int64_t done = 0;
  for (std::size_t from = 0; from < cands.size(); from += chunk) {
    const std::span<const Candidate> part(cands.data() + from,
                                          std::min(chunk, cands.size() - from));
    // The rows by their ids, or by their keys.
    std::vector<std::int64_t> ids;
    std::vector<std::string> keys;
    for (const auto& c : part) {
      if (by_id) {
        ids.push_back(c.id);
      } else {
        keys.push_back(c.key);
      }
    }
    auto rows = db_.Ex().Query(ctx, sql_.ArchiveCall(true),
                               {by_id ? Param(ids) : Param(keys), reason, source});
    if (!rows.ok()) {
      if (ctx.Done()) return std::move(rows).error().Wrap("soft-deleting");
      DV_ASSIGN(const std::int64_t step, one_by_one(db_.Ex(), part));
      done += step;
      continue;
    }
    std::int64_t step = 0;
    // Walks the candidates and not the answers, so that a missing answer is an error instead of a
    // smaller count. Answer r is taken for part[r], which relies on the statement keeping the
    // order of its input.
    for (std::size_t r = 0; r < part.size(); ++r) {
      auto deleted = r < rows->size() ? (*rows)[r].Get<bool>(0)
                                      : Result<bool>(MakeError("no answer from the function"));
      if (!deleted.ok()) {
        return std::move(deleted).error().Wrap(fmt::format("soft-deleting {}", part[r].key));
      }
      if (*deleted) ++step;
    }
    done += step;
  }
  return done;
}

// Removes one chunk in the caller's transaction. The archive copy comes first, so that it is taken
// before the soft delete touches the row.
Status TableWriter::WriteDeletes(const Context& ctx, database::Tx& tx,
                                 std::span<const Candidate> cands, const database::Param& source,
                                 bool per_row) {
  // Without an archive there is no row form: the second run of WithRowFallback repeats the same
  // two array statements.
  if (!per_row || !sql_.Archived()) {
    std::vector<std::int64_t> ids;
    std::vector<std::string> keys;
    ids.reserve(cands.size());
    keys.reserve(cands.size());
    for (const auto& c : cands) {
      ids.push_back(c.id);
      keys.push_back(c.key);
    }
    if (sql_.Archived()) DV_TRY(tx.Exec(ctx, sql_.ArchiveRows(true), {ids, source}));
    DV_TRY(tx.Exec(ctx, sql_.DeleteRows(true), {ids}));
    DV_TRY(tx.Exec(ctx, sql_.DeleteChanges(), {ids, keys, source}));
    return {};
  }
  const auto& archive = sql_.ArchiveRows(false);
  const auto& del = sql_.DeleteRows(false);
  const auto& change = sql_.ChangeRow(ChangeOp::kDelete);
  for (const auto& c : cands) {
    auto r = tx.Exec(ctx, archive, {c.id, source});
    if (!r.ok()) return std::move(r).error().Wrap(fmt::format("archiving record {}", c.id));
    r = tx.Exec(ctx, del, {c.id});
    if (!r.ok()) return std::move(r).error().Wrap(fmt::format("soft-deleting record {}", c.id));
    r = tx.Exec(ctx, change, {c.id, c.key, source});
    if (!r.ok()) return std::move(r).error().Wrap(fmt::format("inserting changelog for {}", c.id));
  }
  return {};
}

}  // namespace dv::sync
