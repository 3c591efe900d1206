// The API syncs of companies (scb.foretag_api) and workplaces (scb.arbetsstalle).
//
// SyncByPrefix is the full sync: a producer thread walks the register by prefix
// (scbapi/fetcher.h) and hands each fetched prefix on as one batch through a queue of two,
// while the calling thread writes the batches through the sync engine (lookup by key, content
// hash compare, new rows and their change rows in one transaction, by COPY in fast mode,
// changed rows in another) and records each finished prefix in scb.sync_progress. A run with
// `resume` skips the recorded prefixes; a run without clears them first. Only a complete walk
// soft-deletes the stored rows it did not see: not a dry run, not one with a start prefix or
// resume, not one stopped by max_batches, not one in which a prefix was truncated, and not
// one that saw no record at all while active rows exist (that is warned about instead).
//
// ImportRecords runs the same per-batch work over records the caller fetched (companies of a
// postal-code range), in slices, without progress rows and without soft deletion.
//
// What the importer says goes through the log (common/log): its steps when verbose, tagged
// "[scbapi-foretag]" or "[scbapi-arbetsstalle]"; warnings always.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/duration.h"
#include "common/error.h"
#include "database/pool.h"
#include "importer/stats.h"
#include "scbapi/client.h"
#include "scbapi/fetcher.h"
#include "sync/tablesql.h"

namespace dv::importer::scbimp {

// What the progress line shows after each batch (and once, with only total, before the first).
struct SyncProgress {
  std::int64_t total = 0;    // active units the register counted at the start
  std::int64_t fetched = 0;  // records processed so far
  std::int64_t inserted = 0;
  std::int64_t updated = 0;
  std::int64_t unchanged = 0;
  int batch_num = 0;   // the batch just processed, as the walk numbered it
  int total_batch = 0;  // not known in advance: 0
  common::Duration elapsed{0};
  double records_rate = 0;  // fetched per second of elapsed
};
using ProgressCallback = std::function<void(const SyncProgress&)>;

struct ImporterOptions {
  bool verbose = false;
  bool fast_mode = false;  // new rows by COPY under the bulk-load session settings
  bool dry_run = false;    // read and compare only: nothing is written, progress included
  bool resume = false;
  int max_batches = 0;        // stop the walk after this many batches; 0: no limit
  std::string start_prefix;   // digits; empty: the whole register
  std::size_t batch_size = 1000;  // the slices of ImportRecords; at least 1
  ProgressCallback progress;  // called on the calling thread after each batch
  // Rows per fetch of the walk; 0: the API's limit. Not set by the commands: tests walk small
  // registers in several batches.
  int fetch_limit = 0;
};

// What tells the companies from the workplaces.
struct ForetagKind {
  using Family = scbapi::ForetagFamily;
  using Record = scbapi::ForetagResponse;
  static constexpr std::string_view kTag = "scbapi-foretag";
  static constexpr std::string_view kSyncType = "foretag";
  static const sync::TableSql& Table();
  // The start prefix, its later siblings at each length, then the later defaults.
  static std::vector<std::string> StartingPrefixes(const std::string& start);
  static void CheckBatch(const std::vector<Record>& records, bool verbose);
};

struct ArbetsstalleKind {
  using Family = scbapi::ArbetsstalleFamily;
  using Record = scbapi::ArbetstalleResponse;
  static constexpr std::string_view kTag = "scbapi-arbetsstalle";
  static constexpr std::string_view kSyncType = "arbetsstalle";
  static const sync::TableSql& Table();
  // The start prefix alone.
  static std::vector<std::string> StartingPrefixes(const std::string& start);
  static void CheckBatch(const std::vector<Record>& records, bool verbose);
};

template <typename Kind>
class Importer {
 public:
  using Record = typename Kind::Record;

  // The client is shared, not owned; the sync id ("sync-" and the Unix time) names every row,
  // change row and soft deletion of this importer's run.
  Importer(database::Pool pool, scbapi::Client& api, ImporterOptions opts);

  // The full sync. A failure after the walk began also gives the counts so far in *partial.
  Result<Stats> SyncByPrefix(const Context& ctx, Stats* partial = nullptr);
  // The records given, trimmed as the walk trims, in slices of batch_size.
  Result<Stats> ImportRecords(const Context& ctx, std::vector<Record> records,
                              Stats* partial = nullptr);

  const std::string& SyncID() const { return sync_id_; }

 private:
  struct Run;
  Result<Stats> ProcessBatch(const Context& ctx, Run& run, std::vector<Record>& records,
                             int batch_num);

  database::Pool pool_;
  scbapi::Client* api_;
  ImporterOptions opts_;
  std::string sync_id_;
};

using ForetagImporter = Importer<ForetagKind>;
using ArbetstalleImporter = Importer<ArbetsstalleKind>;

extern template class Importer<ForetagKind>;
extern template class Importer<ArbetsstalleKind>;

}  // namespace dv::importer::scbimp
