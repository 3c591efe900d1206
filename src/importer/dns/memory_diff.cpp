// In-memory diff: the natural-key hash, row id and content-hash prefix of every live row of
// the zone in one compact table, the file read once against it (from the start, beside the
// load of that table, when the load comes first: parse_ahead.h). New records go by COPY as they
// are met, in transactions of 500,000; changed ones through in-place updates with change rows
// in batches of 100,000; live rows the file no longer holds are soft-deleted once the file is
// read to its closing SOA.
#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "dns/czds/zonefile.h"
#include "importer/dns/hash_table.h"
#include "importer/dns/parse_ahead.h"
#include "importer/dns/paths.h"
#include "importer/dns/repeats.h"
#include "importer/dns/store.h"

namespace dv::importer::dns {
namespace {

constexpr std::size_t kInsertBatch = 500000;
constexpr std::size_t kUpdateBatch = 100000;

// One signed decimal number of a COPY line, up to the next tab or line end.
bool ParseNumber(std::string_view& rest, std::int64_t& out) {
  const char* end = rest.data() + rest.size();
  auto [p, ec] = std::from_chars(rest.data(), end, out);
  if (ec != std::errc() || p == rest.data()) return false;
  rest.remove_prefix(static_cast<std::size_t>(p - rest.data()));
  return true;
}

// A live row as the load reads it: its id, natural-key hash and content-hash prefix.
struct LiveRow {
  std::int64_t id = 0, nk = 0, prefix = 0;
};

// "id TAB nk_hash TAB hash-prefix LF", as the load's COPY writes a live row.
Status ParseLiveRow(std::string_view line, LiveRow& out) {
  std::string_view rest = line;
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  // A number and the tab after it.
  auto field = [&](std::int64_t& v) {
    if (!ParseNumber(rest, v) || !rest.starts_with('\t')) return false;
    rest.remove_prefix(1);
    return true;
  };
  if (!field(out.id) || !field(out.nk)) {
    return Errorf("unexpected row from the database: {}", line.substr(0, 80));
  }
  out.prefix = ContentPrefix(rest);
  return {};
}

}  // namespace

Result<LiveRows> LoadLiveRows(const Job& job, std::int64_t limit, std::int64_t expected) {
  const auto start = std::chrono::steady_clock::now();
  LiveRows out;
  out.existing.Reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(expected, 0, limit)));
  // Marks the stop at the limit, told apart from a real failure.
  static const Error kOver = MakeError("zone too large for memory");
  // By COPY: a row per line costs far less than a row per result; the first 16 digits of the
  // content hash are all the comparison reads of it.
  const std::string copy = fmt::format(
      "COPY (SELECT id, nk_hash, left(content_hash, 16) FROM dns.records WHERE zone_id = {} AND "
      "deleted_at IS NULL AND nk_hash IS NOT NULL) TO STDOUT",
      job.zone_id);
  auto insert = [&](const LiveRow& r) -> Status {
    if (!out.existing.Insert(static_cast<std::uint64_t>(r.nk), r.id, r.prefix)) {
      out.shared.push_back(r.nk);
      auto e = out.existing.Find(static_cast<std::uint64_t>(r.nk));
      if (r.id < *e.first) {
        *e.first = r.id;
        *e.second = r.prefix;
      }
    }
    if (static_cast<std::int64_t>(out.existing.size() + out.shared.size()) > limit) {
      out.over_limit = true;
      return kOver;
    }
    return {};
  };
  // Each row goes into the table a few rows after it arrives, its slot fetched from memory
  // meanwhile: the rows come in no order the table knows, and each insert would otherwise wait
  // on main memory.
  constexpr std::size_t kAhead = 8;
  std::array<LiveRow, kAhead> ring;
  std::size_t arrived = 0;
  auto add = [&](std::string_view line) -> Status {
    LiveRow r;
    DV_TRY(ParseLiveRow(line, r));
    out.existing.Prefetch(static_cast<std::uint64_t>(r.nk));
    LiveRow& slot = ring[arrived % kAhead];
    if (arrived >= kAhead) DV_TRY(insert(slot));
    slot = r;
    ++arrived;
    return {};
  };
  // The scan of the zone's rows, not the table here, takes most of the time: the server's
  // workers share it out when the planner is told that handing the rows over costs nothing
  // (by its default cost of a row passed on, the single scan always looks cheaper). Compiling
  // the scan to machine code first costs more than it saves.
  Status loaded = [&]() -> Status {
    DV_ASSIGN(auto tx, job.db.Begin(job.ctx));
    DV_TRY(tx.Exec(job.ctx,
                   "SELECT set_config('parallel_setup_cost', '0', true), "
                   "set_config('parallel_tuple_cost', '0', true), set_config('jit', 'off', true)"));
    DV_TRY(tx.CopyOut(job.ctx, copy, add));
    for (std::size_t i = arrived > kAhead ? arrived - kAhead : 0; i < arrived; ++i) {
      DV_TRY(insert(ring[i % kAhead]));
    }
    return tx.Commit();
  }();
  if (!loaded.ok() && !out.over_limit) return std::move(loaded).error();
  out.took = std::chrono::steady_clock::now() - start;
  return out;
}

Result<Stats> RunMemoryDiff(const Job& job, LiveRows* preloaded, ParseAhead* ahead) {
  Stats stats;
  job.Step("Memory at start: {}\n", MemStats());
  DV_ASSIGN(const std::int64_t lines, CountLines(job));

  job.Step("Loading existing records into memory...\n");
  LiveRows rows;
  if (preloaded != nullptr) {
    rows = std::move(*preloaded);
  } else {
    auto loaded = LoadLiveRows(job, kInMemoryLimit, job.live_before);
    if (!loaded.ok()) return std::move(loaded).error().Wrap("loading existing records");
    rows = std::move(*loaded);
  }
  // Row id (negated once the file holds the record) and content-hash prefix by natural-key
  // hash.
  HashIndex64& existing = rows.existing;
  std::vector<std::int64_t>& shared = rows.shared;
  job.Step("Loaded {} existing records (~{}MB) in {} | {}\n", existing.size(),
           existing.Bytes() / 1048576, Dur(rows.took), MemStats());

  const auto cmp_start = std::chrono::steady_clock::now();
  auto last_detail = cmp_start;
  HashSet64 seen;  // hashes of new records met so far
  Repeats repeats;
  DiffWriter writer(job, stats, kInsertBatch, kUpdateBatch);
  std::int64_t pending_inserts = 0, pending_updates = 0;  // dry run: counted, not kept
  std::int64_t read = 0, last_pct = -1;

  auto progress = [&] {
    if (!job.opt.verbose || lines <= 0) return;
    const std::int64_t pct = read * 100 / lines;
    if (pct == last_pct) return;
    last_pct = pct;
    const auto now = std::chrono::steady_clock::now();
    std::string text = fmt::format(
        "[{}] {:3}% Comparing: {}k/{}k ({:.0f} rec/s) [+{} ~{} ={}]", Bar(pct), pct, read / 1000,
        lines / 1000, Rate(read, now - cmp_start), writer.Inserting() + pending_inserts,
        stats.updated + pending_updates, stats.unchanged);
    if (pct % 5 == 0 && now - last_detail > std::chrono::seconds(5)) {
      last_detail = now;
      text += " | " + MemStats() + "\n";
    }
    job.Progress(text);
  };

  // The record itself is built only when it is written or set aside: an unchanged one (nearly
  // all of a re-read zone) needs its hashes alone.
  auto handler = [&](const RecordIdentity& id, std::uint32_t serial,
                     AheadRecord& record) -> Status {
    auto build = [&] { return NewDNSRecord(job.zone_id, job.zone, record.Parsed(), serial); };
    ++read;
    auto e = existing.Find(id.nk_hash);
    if (e.first != nullptr) {
      if (*e.first < 0) {  // the file gave this hash before
        repeats.Add(build());
      } else {
        const std::int64_t row = *e.first;
        *e.first = -row;
        if (*e.second == id.content_prefix) {
          ++stats.unchanged;
        } else if (job.opt.dry_run) {
          ++pending_updates;
        } else {
          DV_TRY(writer.Update(build(), row, serial));
        }
      }
    } else if (!seen.Insert(id.nk_hash)) {
      repeats.Add(build());
    } else if (job.opt.dry_run) {
      ++pending_inserts;
    } else {
      DV_TRY(writer.Insert(build(), serial));
    }
    progress();
    return {};
  };
  // Without a reading begun beside the load, the file is read now.
  std::optional<ParseAhead> own;
  if (ahead == nullptr) ahead = &own.emplace(job.ctx, job.path, job.zone, job.zone_id, 0);
  auto parse = ahead->Consume(handler, [&](std::uint64_t nk) { existing.Prefetch(nk); });
  const ZoneEnd& end = ahead->End();
  // Domains of every record read: once the file is read to its end, the zone's live rows are
  // its records, and the rows without a natural-key hash that no diff touches.
  HashSet64& domains = ahead->Domains();
  Status st = parse.status;
  if (st.ok()) st = writer.Finish(end.FirstSerial());
  stats.inserted += pending_inserts;
  stats.updated += pending_updates;
  if (job.opt.verbose) {
    job.Progress(fmt::format("[{}] 100% Comparing: {}k/{}k [+{} ~{} ={}] | {}\n", Bar(100),
                             read / 1000, lines / 1000, stats.inserted, stats.updated,
                             stats.unchanged, MemStats()));
  }
  stats.total_records = read;
  if (!st.ok()) return job.Fail(st.error().Wrap("parsing zone file"), stats);
  const std::uint32_t serial = parse.result.soa_serial;

  auto late = repeats.Resolve(job, serial);
  if (!late.ok()) return job.Fail(std::move(late).error().Wrap("parsing zone file"), stats);
  stats.inserted += late->written;
  // A repeat is a record the zone holds: unchanged, as the other paths count it.
  stats.unchanged += late->duplicates;

  // Live rows the file no longer holds, and extra live rows repeating a record's natural key.
  std::vector<std::int64_t> gone;
  const bool complete = end.Complete();
  if (complete) {
    existing.ForEach([&](std::uint64_t, std::int64_t id, std::int64_t) {
      if (id > 0) gone.push_back(id);
    });
    std::sort(shared.begin(), shared.end());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
    auto extra = RepeatedRows(job.ctx, job.db, job.zone_id, shared);
    if (!extra.ok()) return job.Fail(std::move(extra).error().Wrap("soft-deleting"), stats);
    gone.insert(gone.end(), extra->begin(), extra->end());
  }
  job.Step("Comparison complete in {}: {} inserts, {} updates, {} unchanged, {} deletes{} | {}\n",
           Dur(std::chrono::steady_clock::now() - cmp_start), stats.inserted, stats.updated,
           stats.unchanged, gone.size(),
           late->duplicates > 0 ? fmt::format(" ({} duplicates skipped)", late->duplicates) : "",
           MemStats());
  std::optional<std::int64_t> live_domains;
  if (complete && !job.opt.dry_run) {
    // A failed look-up only leaves the count to the statistics' own statement.
    if (auto rest = DomainsWithoutHash(job.ctx, job.db, job.zone_id); rest.ok()) {
      for (const auto& d : *rest) domains.Insert(DomainHash(d));
      live_domains = static_cast<std::int64_t>(domains.size());
    }
  }
  return FinishDiff(job, gone, complete, serial, std::move(stats), live_domains);
}

}  // namespace dv::importer::dns
