// The batch loop shared by the importers of per-record layers. The records are cut into
// batches in file order; per batch the stored rows of its keys are looked up once, new
// records are inserted, changed ones updated in place and the rest counted as unchanged, each
// write a transaction of its own.
//
// Batches hold distinct keys, so they are written side by side on a few lanes (connections)
// at once; each batch stays all-or-nothing in itself. A key that occurs more than once in the
// file is written at its first occurrence with the others; its later occurrences follow, in
// file order, once every batch is done, each compared with the row the one before it left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pinned.h"
#include "importer/lantmateriet/recordset.h"
#include "importer/lantmateriet/verbose.h"
#include "importer/lantmateriet/writer.h"
#include "importer/stats.h"

namespace dv::importer::lantmateriet {

// Where one worker writes: its connection (or the pool) and its writer.
struct Lane {
  database::PinnedSession* db = nullptr;
  TableWriter* writer = nullptr;
};

class BatchRunner {
 public:
  // The stored rows of the keys of the records at the given positions.
  using Fetch = std::function<Result<ExistingMap>(const Context& ctx, Lane& lane,
                                                  const std::vector<std::size_t>& at)>;

  // revive: a record whose key has only a soft-deleted row brings that row back instead of
  // inserting another (tables that hold each key once).
  BatchRunner(std::vector<Lane> lanes, const RecordSet& set, Fetch fetch, bool revive)
      : lanes_(std::move(lanes)), set_(set), fetch_(std::move(fetch)), revive_(revive) {}

  // One batch on one lane; the counts of its records (Inserted, Updated, Unchanged). Keys
  // repeated within the batch are written after their first occurrence.
  Result<Stats> ProcessBatch(const Context& ctx, Lane& lane, const std::vector<std::size_t>& at);

  // Every record, adding the counts of every batch written to stats (also when a batch
  // fails: then the error of the first failing batch is returned, wrapped "processing
  // batch", and no further batch is begun). With verbose, "Progress: <end>/<total> records"
  // after each batch whose end is a multiple of every, in file order.
  Status Run(const Context& ctx, std::size_t batch_size, std::int64_t every, std::int64_t total,
             const common::log::Logger& verbose, Stats& stats);

 private:
  std::vector<Lane> lanes_;
  const RecordSet& set_;
  Fetch fetch_;
  bool revive_;
};

// How many lanes a file of n records in batches of batch_size is written on.
std::size_t LaneCount(std::size_t n, std::size_t batch_size);

}  // namespace dv::importer::lantmateriet
