#include "lantmateriet/importers/importers.h"

#include <chrono>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "common/fsutil/path.h"
#include "common/log/log.h"
#include "database/pinned.h"
#include "lantmateriet/gpkg/reader.h"
#include "lantmateriet/importers/file.h"
#include "lantmateriet/importers/filename.h"
#include "lantmateriet/importers/records.h"
#include "lantmateriet/importers/tables.h"
#include "sync/record.h"
#include "sync/records.h"
#include "sync/run.h"
#include "sync/writer.h"

namespace dv::lantmateriet::importers {
namespace {

constexpr std::string_view kTag = "lantmateriet-adminboundary";

// What differs between the three layers besides their records.
struct Unit {
  const sync::TableSql* table;
  std::string_view plural;   // in the count line
  std::string_view failure;  // "importing municipalities"
};

// The table holds each unit once, whatever its dataset version, so a unit the version lacks
// may still have a row: active in another version (the files of several municipalities share
// their county and country), or soft-deleted. An active row of another version with the same
// content is left where it is (unchanged); with other content it is updated and taken into
// this version. A soft-deleted row is brought back into this version. Only units without any
// row are inserted.
Status PlaceOutsideVersion(const Context& ctx, sync::TableWriter& writer,
                           const sync::RecordSet& set, sync::Classified& c) {
  DV_ASSIGN(const auto stored, writer.FetchByKeys(ctx, c.fresh));
  std::vector<std::size_t> fresh;
  for (std::size_t i : c.fresh) {
    const auto it = stored.find(set.Key(i));
    if (it == stored.end()) {
      fresh.push_back(i);
    } else if (!it->second.active) {
      c.revive.emplace_back(i, it->second.id);
    } else if (it->second.hash == set.Hash(i)) {
      ++c.unchanged;
    } else {
      c.adopt.emplace_back(i, it->second.id);
    }
  }
  c.fresh = std::move(fresh);
  return {};
}

struct LayerRun {
  const Context& ctx;
  database::PinnedSession& db;
  bool fast;
  const std::string& version;
  const std::string& source;
  const common::log::Logger& log;
};

// One layer, whole: the run's lock of the layer's version, records, comparison with the
// version's active rows, inserts (a unit whose only row is soft-deleted gets that row back),
// updates, then the soft deletion of the version's active units the file lacks. Of a unit
// that occurs more than once the first row is taken; a unit whose geometry cannot be taken
// is left as it is stored (see TakeRecords).
template <typename Record>
Result<Stats> ImportLayer(const LayerRun& run, const Unit& unit, FileRecords<Record>&& file) {
  Stats stats;
  stats.total_records = static_cast<std::int64_t>(file.records.size());
  run.log("Read {} {}\n", file.records.size(), unit.plural);
  DV_TRY(sync::LockScope(run.ctx, run.db, *unit.table, run.version, [&](std::string_view what) {
    run.log.Warn("Waiting for another run importing {} to finish\n", what);
  }));
  const auto taken = TakeRecords(
      std::move(file), [](const Record& r) -> const std::string& { return r.objekt_identitet; },
      run.log, run.source, stats);
  const auto& records = taken.records;
  const sync::Records<Record> set(records, &Record::objekt_identitet);
  sync::TableWriter writer(*unit.table, run.db, set, run.fast);
  std::vector<std::size_t> pending(records.size());
  for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
  while (!pending.empty()) {
    auto [first, again] = sync::SplitRepeats(set, pending);
    DV_ASSIGN(const auto existing, writer.FetchScope(run.ctx, run.version));
    sync::Classified c = sync::Classify(set, first, existing, sync::Deleted::kInsert);
    if (!c.fresh.empty()) DV_TRY(PlaceOutsideVersion(run.ctx, writer, set, c));
    DV_TRY(writer.Insert(run.ctx, c));
    DV_TRY(writer.Update(run.ctx, c));
    stats.inserted += static_cast<std::int64_t>(c.fresh.size() + c.revive.size());
    stats.updated += static_cast<std::int64_t>(c.changed.size() + c.adopt.size());
    stats.unchanged += c.unchanged;
    pending = std::move(again);
  }

  std::unordered_set<std::string_view> seen;
  for (const auto& r : records) seen.insert(r.objekt_identitet);
  seen.insert(taken.skipped_keys.begin(), taken.skipped_keys.end());
  DV_ASSIGN(const auto cands, sync::MissingRows(run.ctx, run.db.Ex(), unit.table->SelectScopeKeys(),
                                                {run.version}, seen, [](const database::Row& row) {
                                                  return row.Get<std::string>(1);
                                                }));
  DV_ASSIGN(stats.deleted, writer.SoftDelete(run.ctx, cands, run.source));
  return stats;
}

template <typename Row, typename Build>
auto BuildUnitRecords(std::vector<Row>& rows, const LayerRun& run, const Build& make) {
  FileRecords<decltype(make(run.version, run.source, rows.front()))> out;
  out.records.reserve(rows.size());
  out.geometry_errors.reserve(rows.size());
  for (auto& row : rows) {
    out.records.push_back(make(run.version, run.source, row));
    out.geometry_errors.push_back(std::move(row.geometry_error));
  }
  return out;
}

void Add(Stats& to, const Stats& s) {
  to.total_records += s.total_records;
  to.inserted += s.inserted;
  to.updated += s.updated;
  to.unchanged += s.unchanged;
  to.deleted += s.deleted;
  to.errors += s.errors;
}

}  // namespace

Result<Stats> ImportAdminBoundaries(const Context& ctx, database::Pool db, const Options& opts,
                                    const std::string& path, Stats* partial) {
  const auto start = std::chrono::steady_clock::now();
  Stats stats;
  const std::string source = common::fsutil::Base(path);
  const std::string version = ExtractDatasetVersion(source);
  const common::log::Logger log(opts.verbose, std::string(kTag));

  log("Opening {} (version: {})\n", path, version);
  DV_ASSIGN_WRAP(auto reader, gpkg::Reader::Open(path), "opening GeoPackage");
  database::Pool pool = db;
  // Pinned in either mode: the runs' locks live on the connection.
  database::PinnedSession files(pool);
  if (opts.fast_mode) {
    DV_TRY_WRAP(files.Pin(ctx, KommunTable().Desc().fast.settings), "enabling fast mode");
  } else {
    DV_TRY(files.Pin(ctx));
  }

  const LayerRun run{ctx, files, opts.fast_mode, version, source, log};
  auto layer = [&](const Unit& unit, auto query, auto make) -> Status {
    auto rows = query();
    Result<Stats> r = rows.ok() ? ImportLayer(run, unit, BuildUnitRecords(*rows, run, make))
                                : Result<Stats>(std::move(rows).error());
    if (!r.ok()) return std::move(r).error().Wrap(unit.failure);
    Add(stats, *r);
    return {};
  };
  Status st = layer({&KommunTable(), "municipalities", "importing municipalities"},
                    [&] { return reader.QueryMunicipalities(ctx); }, NewKommunRecord);
  if (st.ok()) {
    st = layer({&LanTable(), "counties", "importing counties"},
               [&] { return reader.QueryCounties(ctx); }, NewLanRecord);
  }
  if (st.ok()) {
    st = layer({&RikeTable(), "countries", "importing countries"},
               [&] { return reader.QueryCountries(ctx); }, NewRikeRecord);
  }
  // The processing time ends with the third layer; the replication role is reset after.
  if (st.ok()) {
    stats.processing_time = std::chrono::steady_clock::now() - start;
    log("Import completed: {} total ({} inserted, {} updated, {} unchanged, {} deleted) in {}\n",
        stats.total_records, stats.inserted, stats.updated, stats.unchanged, stats.deleted,
        common::FormatDurationMs(stats.processing_time));
  }
  files.Release();
  if (!st.ok()) {
    if (partial) *partial = stats;
    return st.error();
  }
  return stats;
}

}  // namespace dv::lantmateriet::importers
