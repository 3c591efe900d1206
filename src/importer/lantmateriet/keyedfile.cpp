#include "importer/lantmateriet/keyedfile.h"

#include <memory>
#include <string_view>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

namespace dv::importer::lantmateriet {

Result<Stats> RunKeyedFile(const Context& ctx, database::Pool pool, const KeyedFile& file,
                           const RecordSet& set, const FetchRows& fetch,
                           const SoftDeletion& soft_delete, Stats stats,
                           std::chrono::steady_clock::time_point start, Stats* partial) {
  // One connection (or the pool) and one writer per lane. In fast mode each lane pins a
  // connection with the settings for the whole file: never more lanes than the pool may open.
  const int max_open = pool.Options().max_open;
  std::size_t lanes = LaneCount(set.size(), file.batch_size);
  if (file.fast && max_open > 0) lanes = std::min<std::size_t>(lanes, max_open);
  // Finding the rows to soft-delete needs a connection beside the lanes' ones.
  const bool find_aside = !file.fast || max_open <= 0 || static_cast<std::size_t>(max_open) > lanes;
  std::vector<std::unique_ptr<database::PinnedSession>> dbs;
  std::vector<std::unique_ptr<TableWriter>> writers;
  std::vector<Lane> lanes_of;
  if (file.fast && file.bulk_load) file.log("Enabling fast mode\n");
  for (std::size_t l = 0; l < lanes; ++l) {
    dbs.push_back(std::make_unique<database::PinnedSession>(pool));
    if (file.fast) {
      DV_TRY_WRAP(dbs.back()->Pin(ctx, file.bulk_load ? database::BulkLoadSettings() : database::ReplicaSettings()),
                  "enabling fast mode");
    }
    writers.push_back(std::make_unique<TableWriter>(
        *file.table, *dbs.back(), set,
        TableWriter::Options{
            .copy = file.fast, .copy_changes = file.bulk_load, .messages = file.messages}));
    lanes_of.push_back({dbs.back().get(), writers.back().get()});
  }
  Lane& main = lanes_of.front();
  if (file.before_batches) file.before_batches();

  // The rows the file no longer holds are found while the batches run.
  Result<std::vector<Candidate>> missing = std::vector<Candidate>{};
  std::jthread finding;  // joined on every way out
  if (find_aside) finding = std::jthread([&] { missing = soft_delete.find(ctx, pool); });
  BatchRunner runner(lanes_of, set, fetch, file.revive);
  Status st =
      runner.Run(ctx, file.batch_size, file.progress_every, file.progress_total, file.log, stats);
  if (finding.joinable()) {
    finding.join();
  } else if (st.ok()) {
    missing = soft_delete.find(ctx, main.db->Ex());
  }
  if (st.ok()) {
    Status deleted = missing.ok() ? Status() : Status(missing.error());
    if (deleted.ok() && !missing->empty()) {
      if (soft_delete.announce) {
        file.log("Soft-deleting {} records not in source\n", missing->size());
      }
      deleted = main.writer->SoftDelete(ctx, *missing, soft_delete.source_file);
    }
    if (deleted.ok()) {
      stats.deleted = static_cast<std::int64_t>(missing->size());
    } else {
      st = std::move(deleted).error().Wrap("soft-deleting missing records");
    }
  }
  // The processing time ends with the soft deletion: the restore of the fast-mode settings
  // and ANALYZE come after the completion line, as the file's import is done by then.
  if (st.ok()) {
    stats.processing_time = std::chrono::steady_clock::now() - start;
    LogCompleted(file.log, stats);
  }
  if (file.fast) {
    if (file.bulk_load) file.log("Restoring fast mode settings\n");
    for (std::size_t l = 0; l < dbs.size(); ++l) {
      // After a bulk load the table's planner statistics are refreshed; a failure, such as
      // that of a cancelled context, is passed over.
      if (file.bulk_load && l == 0) (void)dbs[l]->Ex().Exec(ctx, "ANALYZE " + file.table->Table().Quoted());
      dbs[l]->Release();
    }
  }
  if (!st.ok()) {
    if (partial) *partial = stats;
    return st.error();
  }
  return stats;
}

FetchRows FetchByObjektIdentitet() {
  return [](const Context& ctx, Lane& lane, const std::vector<std::size_t>& at) {
    return lane.writer->FetchByKeys(ctx, at);
  };
}

SoftDeletion SoftDeleteOfMunicipality(const TableSql& table, std::string kommunkod,
                                      const std::vector<std::string_view>& keys,
                                      std::string source_file) {
  // (Table names come from the declarations, never from outside input.)
  std::string sql = fmt::format(
      "SELECT id, objekt_identitet FROM {} WHERE kommunkod = $1 AND deleted_at IS NULL "
      "ORDER BY id",
      table.Table().Quoted());
  return SoftDeletion{
      .find = [sql, kommunkod, &keys](const Context& ctx,
                                      database::Executor& ex) -> Result<std::vector<Candidate>> {
        const std::unordered_set<std::string_view> seen(keys.begin(), keys.end());
        return MissingRows(ctx, ex, sql, {kommunkod}, seen,
                           [](const database::Row& row) { return row.Get<std::string>(1); });
      },
      .source_file = std::move(source_file)};
}

}  // namespace dv::importer::lantmateriet
