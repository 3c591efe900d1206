// Where a run writes, and its batch loop. A run's records are cut into batches in source
// order; per batch the stored rows of its keys are looked up once, new records are inserted,
// changed ones updated in place and the rest counted as unchanged, each write a transaction
// of its own.
//
// Batches hold distinct keys, so they are written side by side on a few lanes (connections)
// at once; each batch stays all-or-nothing in itself. A key that occurs more than once in the
// source is written at its first occurrence with the others; its later occurrences follow, in
// source order, once every batch is done, each compared with the row the one before it left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pinned.h"
#include "importer/stats.h"
#include "sync/known.h"
#include "sync/records.h"
#include "sync/writer.h"

namespace dv::sync {

using importer::Stats;

// Where one worker writes: its session (pinned in fast mode, else the pool) and its writer.
struct Lane {
  database::PinnedSession* db = nullptr;
  TableWriter* writer = nullptr;
};

// The lanes of one run. In fast mode each lane pins a connection with the table's fast-mode
// settings for the whole run; they are reset when the lanes close (also on destruction). In
// normal mode the first lane pins a connection of its own (the run's lock lives on it), the
// others take whichever connection is free for each statement.
class Lanes {
 public:
  Lanes(database::Pool& pool, const TableSql& table, const RecordSet& set, bool fast)
      : pool_(pool), table_(table), set_(set), fast_(fast) {}

  // Opens n lanes (at least one). On failure the lanes opened so far stay for Close.
  Status Open(const Context& ctx, std::size_t n);
  std::vector<Lane>& All() { return lanes_; }
  Lane& Main() { return lanes_.front(); }
  // Gives every pinned connection back, its settings reset.
  void Close();

 private:
  database::Pool& pool_;
  const TableSql& table_;
  const RecordSet& set_;
  bool fast_;
  std::vector<std::unique_ptr<database::PinnedSession>> sessions_;
  std::vector<std::unique_ptr<TableWriter>> writers_;
  std::vector<Lane> lanes_;
};

class BatchRunner {
 public:
  // The stored rows of the keys of the records at the given positions.
  using Fetch = std::function<Result<ExistingMap>(const Context& ctx, Lane& lane,
                                                  const std::vector<std::size_t>& at)>;
  // Told the end position of each batch written, in source order.
  using Progress = std::function<void(std::size_t end)>;

  BatchRunner(std::vector<Lane> lanes, const RecordSet& set, Fetch fetch, Deleted deleted)
      : lanes_(std::move(lanes)), set_(set), fetch_(std::move(fetch)), deleted_(deleted) {}

  // Looks up and counts only; writes nothing.
  void SetDryRun(bool dry) { dry_ = dry; }
  // Records whose key known holds are sorted against it, without a lookup; the others are
  // fetched. The rows written are forgotten there (a later record of the key is fetched).
  void SetKnown(KnownRows* known) { known_ = known; }
  // Called on the lane before each write of a batch (never in a dry run); it may block the
  // other lanes' writes until it is done (fast mode drops its indexes there).
  void SetBeforeWrite(std::function<void(Lane&)> before) { before_write_ = std::move(before); }
  // The table held no row when these records began to be written (a first load): the first
  // occurrence of each key is new without a lookup. A later occurrence of a key is still
  // compared with the row the one before it left.
  void SetNothingStored(bool none) { nothing_stored_ = none; }

  // Every record, adding the counts of every batch written to stats (also when a batch
  // fails: then the error of the first failing batch is returned, wrapped "processing
  // batch", and no further batch is begun).
  Status Run(const Context& ctx, std::size_t batch_size, const Progress& progress, Stats& stats);

 private:
  // One batch on one lane; the counts of its records (Inserted, Updated, Unchanged). Keys
  // repeated within the batch are written after their first occurrence. new_keys: no key of
  // at is stored yet, none is looked up.
  Result<Stats> ProcessBatch(const Context& ctx, Lane& lane, const std::vector<std::size_t>& at,
                             bool new_keys);

  std::vector<Lane> lanes_;
  const RecordSet& set_;
  Fetch fetch_;
  Deleted deleted_;
  bool dry_ = false;
  KnownRows* known_ = nullptr;
  std::function<void(Lane&)> before_write_{};
  bool nothing_stored_ = false;
};

// How many lanes a source of n records in batches of batch_size is written on.
std::size_t LaneCount(std::size_t n, std::size_t batch_size);

// The lanes worth running where the database works on the processors this process may use
// (a server beside it): one per such processor, at most LaneCount's. More lanes than
// processors only queue for them, and their writers for each other's index pages.
std::size_t CoreLanes();

}  // namespace dv::sync
