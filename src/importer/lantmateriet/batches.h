// The batch loop shared by the importers of per-record layers: the records are cut into
// batches in order; per batch the stored rows of its keys are looked up once, new records
// are inserted, changed ones updated in place and the rest counted as unchanged. A key that
// occurs twice in a batch is written once first; its later occurrences follow as a batch of
// their own, compared with the row the first one left (as a key repeated in a later batch is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "importer/lantmateriet/recordset.h"
#include "importer/lantmateriet/verbose.h"
#include "importer/lantmateriet/writer.h"
#include "importer/stats.h"

namespace dv::importer::lantmateriet {

class BatchRunner {
 public:
  // The stored rows of the keys of the records at the given positions.
  using Fetch = std::function<Result<ExistingMap>(const Context& ctx,
                                                  const std::vector<std::size_t>& at)>;

  // revive: a record whose key has only a soft-deleted row brings that row back instead of
  // inserting another (tables that hold each key once).
  BatchRunner(TableWriter& writer, const RecordSet& set, Fetch fetch, bool revive)
      : writer_(writer), set_(set), fetch_(std::move(fetch)), revive_(revive) {}

  // One batch; the counts of its records (Inserted, Updated, Unchanged).
  Result<Stats> processBatch(const Context& ctx, const std::vector<std::size_t>& at);

  // Every record in batches of batchSize, adding each batch's counts to stats. With verbose,
  // "Progress: <end>/<total> records" after each batch whose end is a multiple of every.
  Status run(const Context& ctx, std::size_t batchSize, std::int64_t every, std::int64_t total,
             const StepLog& verbose, Stats& stats);

 private:
  TableWriter& writer_;
  const RecordSet& set_;
  Fetch fetch_;
  bool revive_;
};

}  // namespace dv::importer::lantmateriet
