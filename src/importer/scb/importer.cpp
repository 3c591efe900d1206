#include "importer/scb/importer.h"

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "common/duration.h"
#include "entity/schema/validate.h"
#include "importer/scb/indexes.h"
#include "importer/scb/rows.h"
#include "importer/scb/table.h"
#include "sync/run.h"

namespace dv::importer::scb {
namespace {

namespace foretag = entity::scbforetag;
using Clock = std::chrono::steady_clock;

// Records refused for their values are named one by one up to this many, then counted.
constexpr int kNamedRejects = 20;

// Whether the table takes the record's texts as they would be stored: each within its
// column's declared limit (the name's fall-back included), none holding a NUL character.
Status CheckValues(const ForetagRecord& r) {
  for (const auto& c : foretag::kSourceColumns) {
    const auto& field = foretag::kDescriptor.fields[static_cast<std::size_t>(c.field)];
    if (field.kind != entity::schema::Kind::kString) continue;
    std::string_view value = r.*c.text;
    if (c.field == foretag::FieldIndex::kNamn && value.empty()) value = r.foretagsnamn;
    if (value.find('\0') != std::string_view::npos) {
      return Errorf(ErrorKind::kValidation, "{}: contains a NUL character", field.name);
    }
    if (auto st = entity::schema::Validate(field, value); !st.ok()) {
      return std::move(st).error().Wrap(std::string(field.name));
    }
  }
  return {};
}

// The verbose lines of a run, and the warnings it gives whether verbose or not.
sync::Notes RunNotes(const common::log::Logger& log, std::size_t batch_size, Clock::time_point start) {
  sync::Notes n;
  n.fast_mode_on = [log] {
    log("Enabling fast mode:\n");
    log("  - Setting synchronous_commit=off, work_mem=256MB, maintenance_work_mem=512MB\n");
    log("  - Dropping non-essential indexes for faster inserts\n");
  };
  n.progress = [log, batch_size, start](std::size_t end, std::size_t total) {
    const std::size_t from = ((end - 1) / batch_size) * batch_size;
    if ((from + batch_size) % 10000 != 0) return;
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = secs > 0 ? static_cast<double>(end) / secs : 0;
    log("Progress: {}/{} records ({:.0f}/sec, ~{:.0f}s remaining)\n", end, total, rate,
        rate > 0 ? static_cast<double>(total - end) / rate : 0.0);
  };
  n.soft_deleting = [log](std::size_t rows) {
    log("Found {} records to soft-delete (in DB but not in source file)\n", rows);
  };
  n.completed = [log](const Stats& s) {
    if (s.deleted > 0) log("Soft-deleted {} records not in source file\n", s.deleted);
    log("Import completed: {} inserted, {} updated, {} unchanged, {} deleted, {} errors in {}\n",
        s.inserted, s.updated, s.unchanged, s.deleted, s.errors,
        common::FormatDurationMs(s.processing_time));
  };
  n.fast_mode_off = [log] {
    log("Restoring fast mode:\n");
    log("  - Recreating indexes (this may take a moment)...\n");
  };
  n.index_failed = [log](std::string_view index, const Error& err, bool creating) {
    log.Warn("Warning: failed to {} index {}: {}\n", creating ? "create" : "drop", index,
             err.Message());
  };
  return n;
}

// The fast mode's indexes that are missing: left dropped by a bulk load that was killed before
// it could put them back. Each is warned about and, unless create is false (a dry run
// changes nothing), made again.
Status RestoreMissingIndexes(const Context& ctx, database::Pool pool,
                             const common::log::Logger& log, bool create) {
  std::vector<std::string> names;
  for (const auto& i : SecondaryIndexes()) names.push_back(i.name);
  DV_ASSIGN(const auto rows,
            pool.Query(ctx,
                       "SELECT n.name FROM unnest($1::text[]) WITH ORDINALITY AS n(name, ord) "
                       "WHERE to_regclass(quote_ident($2) || '.' || quote_ident(n.name)) IS NULL "
                       "ORDER BY n.ord",
                       {names, std::string(foretag::kDefaultSchema)}));
  for (const auto& row : rows) {
    DV_ASSIGN(const std::string name, row.Get<std::string>(0));
    if (!create) {
      log.Warn("Warning: index {} is missing (an earlier bulk load did not finish)\n", name);
      continue;
    }
    log.Warn("Warning: index {} is missing (an earlier bulk load did not finish); re-creating it\n",
             name);
    for (const auto& i : SecondaryIndexes()) {
      if (i.name != name) continue;
      if (auto r = pool.Exec(ctx, i.create); !r.ok()) {
        log.Warn("Warning: failed to create index {}: {}\n", name, r.error().Message());
      }
    }
  }
  return {};
}

}  // namespace

Option WithBatchSize(std::int64_t n) {
  return [n](Options& o) { o.batch_size = n; };
}
Option WithDryRun(bool on) {
  return [on](Options& o) { o.dry_run = on; };
}
Option WithVerbose(bool on) {
  return [on](Options& o) { o.verbose = on; };
}
Option WithFastMode(bool on) {
  return [on](Options& o) { o.fast_mode = on; };
}

ForetagImporter::ForetagImporter(database::Pool db, Options opts)
    : db_(std::move(db)), opts_(opts), log_(opts.verbose) {}

ForetagImporter NewForetagImporter(database::Pool db, std::initializer_list<Option> options) {
  Options opts;
  for (const auto& o : options) o(opts);
  return ForetagImporter(std::move(db), opts);
}

Result<Stats> ForetagImporter::Import(const Context& ctx, ByteSource source,
                                      const std::string& source_name, Stats* partial) const {
  const auto start = Clock::now();
  if (opts_.batch_size < 1) {
    return Errorf(ErrorKind::kValidation, "batch size must be at least 1, got {}",
                  opts_.batch_size);
  }
  const auto batch_size = static_cast<std::size_t>(opts_.batch_size);
  Stats stats;

  // The whole file first: nothing is written unless all of it reads.
  ForetagRows rows(source_name);
  std::vector<std::string> refused;  // keys of records whose values the table would refuse
  {
    ReaderOptions ro;
    ro.on_empty_key = [this](std::int64_t line) {
      log_("Skipping line {}: empty PeOrgNr\n", line);
    };
    ForetagReader reader(std::move(source), std::move(ro));
    ForetagRecord r;
    for (;;) {
      auto got = reader.Next(r);
      if (!got.ok()) return std::move(got).error().Wrap("parsing TSV");
      if (!*got) break;
      if (auto st = CheckValues(r); !st.ok()) {
        if (refused.size() < kNamedRejects) {
          log_.Warn("Warning: line {}: record {} not imported: {}\n", reader.Lines(), r.pe_org_nr,
                    st.error().Message());
        }
        refused.push_back(r.pe_org_nr);
        continue;
      }
      rows.Add(r);
    }
    stats.total_records = reader.Records();
  }
  if (refused.size() > kNamedRejects) {
    log_.Warn("Warning: {} more records not imported for their values\n",
              refused.size() - kNamedRejects);
  }
  stats.errors = static_cast<std::int64_t>(refused.size());
  log_("Parsed {} records from TSV\n", stats.total_records);

  const sync::TableSql& table = ForetagTable(batch_size);
  sync::RunSpec spec{.table = &table, .fast = opts_.fast_mode, .batch_size = batch_size};
  // A fast run drops and makes them itself.
  if (opts_.dry_run || !opts_.fast_mode) {
    DV_TRY_WRAP(RestoreMissingIndexes(ctx, db_, log_, !opts_.dry_run), "checking indexes");
  }
  if (opts_.dry_run) {
    // The engine's dry run: compared and counted, nothing written, no fast mode.
    spec.dry_run = true;
    return sync::Run(ctx, db_, spec, rows, stats, start, nullptr);
  }

  if (stats.total_records == 0) {
    // An empty delivery never empties the register.
    database::Pool pool = db_;
    DV_ASSIGN_WRAP(const std::int64_t n,
                   pool.QueryValue<std::int64_t>(
                       ctx, "SELECT count(*) FROM " + table.Table().Quoted() +
                                " WHERE deleted_at IS NULL"),
                   "counting active records");
    if (n > 0) {
      log_.Warn("Warning: {} holds no records; the {} active records are kept (no soft deletion)\n",
                source_name, n);
    }
    stats.processing_time = Clock::now() - start;
    return stats;
  }

  // Every key of the file counts for the soft deletion, the refused ones too.
  std::vector<std::string_view> keys;
  keys.reserve(rows.size() + refused.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.push_back(rows.Key(i));
  for (const auto& k : refused) keys.push_back(k);
  spec.soft_delete = sync::SoftDeleteOfScope(table, std::nullopt, keys, source_name);
  spec.notes = RunNotes(log_, batch_size, start);
  return sync::Run(ctx, db_, spec, rows, stats, start, partial);
}

}  // namespace dv::importer::scb
