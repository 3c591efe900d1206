#include "importer/lantmateriet/keyedfile.h"

#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

namespace dv::importer::lantmateriet {

Result<Stats> runKeyedFile(const Context& ctx, database::Pool pool, const KeyedFile& file,
                           const RecordSet& set, const FetchRows& fetch,
                           const SoftDeleteRows& softDelete, Stats stats,
                           std::chrono::steady_clock::time_point start, Stats* partial) {
  FileDb db(pool);
  if (file.fast) {
    if (file.bulkLoad) file.log("Enabling fast mode\n");
    DV_TRY_WRAP(db.pin(ctx, file.bulkLoad ? bulkLoadSettings() : replicaSettings()),
                "enabling fast mode");
  }
  TableWriter writer(*file.table, db, set,
                     {.copy = file.fast, .copyChanges = file.bulkLoad, .messages = file.messages});
  BatchRunner runner(
      writer, set,
      [&](const Context& c, const std::vector<std::size_t>& at) {
        return fetch(c, db, writer, at);
      },
      file.revive);
  Status st = runner.run(ctx, file.batchSize, file.progressEvery, file.progressTotal, file.log,
                         stats);
  if (st.ok()) {
    auto deleted = softDelete(ctx, db, writer);
    if (deleted.ok()) {
      stats.Deleted = *deleted;
    } else {
      st = std::move(deleted).error().wrap("soft-deleting missing records");
    }
  }
  if (file.fast) {
    if (file.bulkLoad) {
      file.log("Restoring fast mode settings\n");
      db.releaseAfterLoad(ctx, file.table->table());
    } else {
      db.release();
    }
  }
  if (!st.ok()) {
    if (partial) *partial = stats;
    return st.error();
  }
  stats.ProcessingTime = std::chrono::steady_clock::now() - start;
  file.log.completed(stats);
  return stats;
}

FetchRows fetchByObjektIdentitet() {
  return [](const Context& ctx, FileDb&, TableWriter& writer,
            const std::vector<std::size_t>& at) { return writer.fetchByKeys(ctx, at); };
}

SoftDeleteRows softDeleteOfMunicipality(std::string kommunkod,
                                        const std::vector<std::string_view>& keys,
                                        std::string sourceFile, StepLog log) {
  return [kommunkod, &keys, sourceFile, log](const Context& ctx, FileDb& db,
                                             TableWriter& writer) -> Result<std::int64_t> {
    const std::unordered_set<std::string_view> seen(keys.begin(), keys.end());
    // (Table names come from the declarations, never from outside input.)
    DV_ASSIGN(auto cands,
              missingRows(ctx, db.ex(),
                          fmt::format("SELECT id, objekt_identitet FROM {} WHERE kommunkod = $1 "
                                      "AND deleted_at IS NULL ORDER BY id",
                                      writer.table().table().quoted()),
                          {kommunkod}, seen, [](const database::Row& row) {
                            return row.get<std::string>(1);
                          }));
    if (cands.empty()) return 0;
    log("Soft-deleting {} records not in source\n", cands.size());
    DV_TRY(writer.softDelete(ctx, cands, sourceFile));
    return static_cast<std::int64_t>(cands.size());
  };
}

}  // namespace dv::importer::lantmateriet
