// The course of one source's run over one table, once the source is read and its records are
// built: the run's lock (one run per table and scope at a time, see LockScope), fast mode on (every lane's connection pinned with the table's settings, its indexes
// dropped), the batches on parallel lanes, the soft deletion of what the source no longer
// holds, fast mode off (indexes re-created, ANALYZE, settings reset), on every way out.
//
//   const sync::Records<ZoneRecord> set(records, &ZoneRecord::name);
//   const auto keys = set.Keys();
//   sync::RunSpec spec{.table = &Zones(), .fast = fast, .batch_size = 1000,
//                      .soft_delete = sync::SoftDeleteOfScope(Zones(), tld, keys, source)};
//   DV_ASSIGN(auto stats, sync::Run(ctx, pool, spec, set, stats, start, partial));
//
// What a register prints along the way it says through the run's notes; the engine prints
// nothing itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"
#include "importer/stats.h"
#include "sync/known.h"
#include "sync/lanes.h"
#include "sync/records.h"
#include "sync/tablesql.h"
#include "sync/writer.h"

namespace dv::sync {

class StoredRowsAhead;

// The stored rows of the keys of the records at the given positions.
using FetchRows = BatchRunner::Fetch;

// The soft deletion of the rows the source no longer holds. Finding them reads only rows whose
// keys the source lacks, which no batch touches, so it runs beside the batches, on a connection
// of its own; they are written (see TableWriter::SoftDelete) once every batch is done.
struct SoftDeletion {
  std::function<Result<std::vector<Candidate>>(const Context& ctx, database::Executor& ex)> find{};
  // With the stored rows held in memory (RunSpec::in_memory): the rows to soft-delete found
  // among them instead of by find; empty: find.
  std::function<Result<std::vector<Candidate>>(const KnownRows& known)> find_known{};
  database::Param source = std::nullopt;  // the source named by archive and change rows
};

// The moments of a run a register may want to tell; each may be left empty.
struct Notes {
  std::function<void()> fast_mode_on{};    // before the lanes pin their connections
  // Another run holds the lock of the table's scope (what names both): this run waits for it.
  std::function<void(std::string_view what)> waiting{};
  std::function<void()> before_batches{};  // once fast mode is on, before the first batch
  // After each batch written, in source order: its end position and the number of records.
  std::function<void(std::size_t end, std::size_t total)> progress{};
  std::function<void(std::size_t rows)> soft_deleting{};  // before n rows are soft-deleted
  // When the run succeeded: its counts, processing time included; fast mode is still on.
  std::function<void(const Stats&)> completed{};
  std::function<void()> fast_mode_off{};  // before fast mode is undone
  // A fast-mode index that could not be dropped or re-created; the run goes on.
  std::function<void(std::string_view index, const Error& err, bool creating)> index_failed{};
  // Before a fast-mode index is dropped or re-created.
  std::function<void(std::string_view index, bool creating)> index_changing{};
  // RunWindows: after each window written, the counts so far.
  std::function<void(const Stats&)> window_done{};
};

struct RunSpec {
  const TableSql* table = nullptr;
  // The part of the table the run writes, for its lock: the value of the table's scope
  // column its soft deletion covers; none: the whole table.
  std::optional<std::string> scope{};
  bool fast = false;  // the table's fast mode
  std::size_t batch_size = 1000;
  // At most this many lanes (e.g. CoreLanes()); 0: as many as LaneCount gives.
  std::size_t lanes = 0;
  FetchRows fetch{};  // empty: FetchByKeys
  SoftDeletion soft_delete{};
  Notes notes{};
  // The active rows of the run's scope read into memory once before the first batch (see
  // known.h): a record whose row is there and unchanged costs no statement, a changed one is
  // updated without a lookup, only the others are fetched; the soft deletion uses
  // soft_delete.find_known when given. Needs scope for a table with a scope column (else
  // off).
  bool in_memory = false;
  // The run's lock and its scope's stored rows, taken while the source was read (see
  // ahead.h): the run takes neither itself, and holds its rows in memory as in_memory does.
  // Made for this run's table and scope.
  StoredRowsAhead* ahead = nullptr;
  // Look up and count only: nothing is written, nothing soft-deleted, fast mode not entered.
  // Inserted and Updated count what would have been written.
  bool dry_run = false;
};

// Runs the records and returns stats with the counts of the batches and the soft deletion and
// the processing time since start. A failure is wrapped "enabling fast mode" (nothing was
// written), "processing batch" or "soft-deleting missing records"; for the last two,
// *partial (when given) receives the counts so far.
Result<Stats> Run(const Context& ctx, database::Pool pool, const RunSpec& spec,
                  const RecordSet& set, Stats stats, std::chrono::steady_clock::time_point start,
                  Stats* partial);

// Refills a window's record set with the source's next records; false when none are left.
using NextWindow = std::function<Result<bool>()>;

// Run for a source too large to hold at once: the records come window by window into one
// set (which the run's writers keep referring to), next refilling it between windows once
// every batch of the window before is written; the first window is loaded by the first call
// of next. A key repeated in a later window is compared with the row the earlier one left.
// The soft deletion's keys must be complete once next said false: the rows to soft-delete are
// found after the last window. A failure of next ends the run with that error (unwrapped)
// after the windows before it, with *partial as for a failed batch.
Result<Stats> RunWindows(const Context& ctx, database::Pool pool, const RunSpec& spec,
                         const RecordSet& set, const NextWindow& next, Stats stats,
                         std::chrono::steady_clock::time_point start, Stats* partial);

// Takes the lock that lets one run at a time write a table's scope (none: the whole table),
// on a pinned session, before anything of the table is looked up; it is held until the
// session's connection goes back to the pool. A run of a scope shares the table's lock with
// the runs of other scopes and holds its scope's alone; a run of the whole table holds the
// table's alone. When another run holds what this one needs, waiting (when given) is told
// once, and the lock is waited for until the context ends.
Status LockScope(const Context& ctx, database::PinnedSession& db, const TableSql& table,
                 const std::optional<std::string>& scope,
                 const std::function<void(std::string_view what)>& waiting);

// The lookup by the table's one key column: active and soft-deleted rows.
FetchRows FetchByKeys();

// The soft deletion of the active rows of a scope (the table's scope column equal to scope;
// the whole table for a table without a scope column) whose natural key is not among keys:
// every such row is read and compared with the keys in memory. keys must outlive the value.
SoftDeletion SoftDeleteOfScope(const TableSql& table, database::Param scope,
                               const std::vector<std::string_view>& keys, database::Param source);

}  // namespace dv::sync
