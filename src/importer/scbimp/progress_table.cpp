/*
 * Reads, deletes and upserts rows of scb.sync_progress, each statement limited to one sync type.
 * All of them run on the executor the caller passes, and no transaction is begun or committed
 * here.
 */
#include "importer/scbimp/progress_table.h"

namespace dv::importer::scbimp {

Result<std::set<std::string>> LoadCompletedPrefixes(const Context& ctx, database::Executor& ex,
                                                    std::string_view sync_type) {
  DV_ASSIGN_WRAP(auto rows,
                 ex.Query(ctx, "SELECT prefix FROM scb.sync_progress WHERE sync_type = $1",
                          {sync_type}),
                 "loading sync progress");
  std::set<std::string> out;
  for (const auto& row : rows) {
    // A row that cannot be read fails the whole load, so no partial set is returned; no rows at
    // all gives an empty set.
    DV_ASSIGN(std::string prefix, row.Get<std::string>(0));
    out.insert(std::move(prefix));
  }
  return out;
}

Status ClearSyncProgress(const Context& ctx, database::Executor& ex, std::string_view sync_type) {
  DV_TRY(ex.Exec(ctx, "DELETE FROM scb.sync_progress WHERE sync_type = $1", {sync_type}));
  return {};
}

Status RecordPrefixComplete(const Context& ctx, database::Executor& ex, std::string_view sync_type,
                            const std::string& prefix, std::int64_t records) {
  // ON CONFLICT needs a unique key on (sync_type, prefix). A first insert leaves completed_at to
  // the column's default.
  DV_TRY(ex.Exec(ctx,
                 "INSERT INTO scb.sync_progress (sync_type, prefix, record_count) "
                 "VALUES ($1, $2, $3) ON CONFLICT (sync_type, prefix) DO UPDATE "
                 "SET record_count = EXCLUDED.record_count, completed_at = NOW()",
                 {sync_type, prefix, records}));
  return {};
}

}  // namespace dv::importer::scbimp
