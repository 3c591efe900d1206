// The four ways a zone file is brought into dns.records, behind the importer's entry point
// (importer.h): record by record, initial load, in-memory diff, database-side diff. Each is
// handed one Job, runs on its pinned connection and returns the import statistics (with the
// counts so far in *job.partial on failure, where the path reports them).
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/context.h"
#include "common/error.h"
#include "common/log/log.h"
#include "database/pinned.h"
#include "importer/dns/hash_table.h"
#include "importer/dns/importer.h"
#include "importer/dns/record.h"
#include "importer/dns/store.h"
#include "importer/dns/util.h"
#include "importer/stats.h"

namespace dv::importer::dns {

// The zone holds live rows, whose number the database-side diff counts beside its first pass.
inline constexpr std::int64_t kLiveCountedLater = -1;

struct Job {
  const Context& ctx;
  database::PinnedSession& db;  // holds the zone's lock (and fast mode's settings)
  std::string zone;
  std::int64_t zone_id = 0;
  std::string path;
  ImportOptions opt;
  std::chrono::steady_clock::time_point start{};
  Stats* partial = nullptr;
  // The zone's live rows when a fast mode was chosen; kLiveCountedLater until the
  // database-side diff counts them beside its first pass.
  mutable std::int64_t live_before = 0;
  database::Pool* pool = nullptr;  // the pool the import's connection came from
  // The file's line count, when it is taken beside other work (CountLines waits for it).
  mutable std::future<std::pair<std::int64_t, Status>> lines_ahead{};
  // Fast mode's closing ANALYZE has run already (beside the soft deletion).
  mutable bool analyzed = false;

  // A verbose line: "[dns] " and the text.
  template <typename... Args>
  void Say(fmt::format_string<Args...> f, Args&&... args) const {
    if (opt.verbose) common::log::Write("[dns] " + fmt::format(f, std::forward<Args>(args)...));
  }
  // A verbose line of a fast mode: "[dns] HH:MM:SS " and the text.
  template <typename... Args>
  void Step(fmt::format_string<Args...> f, Args&&... args) const {
    if (opt.verbose) {
      common::log::Write("[dns] " + Timestamp() + " " +
                         fmt::format(f, std::forward<Args>(args)...));
    }
  }
  // An in-place progress line (or its clearing with an empty text).
  void Progress(const std::string& text) const {
    if (opt.verbose) common::log::Write("\r\x1b[K" + text);
  }
  // A warning, written also without verbose.
  template <typename... Args>
  void Warn(fmt::format_string<Args...> f, Args&&... args) const {
    common::log::Write("[dns] " + fmt::format(f, std::forward<Args>(args)...));
  }
  // Returns e with the counts so far handed to the caller.
  Error Fail(Error e, const Stats& so_far) const {
    if (partial) *partial = so_far;
    return e;
  }
  std::chrono::steady_clock::duration Elapsed() const {
    return std::chrono::steady_clock::now() - start;
  }
};

// Whether statements can run on connections of the pool beside the import's own (which
// holds the zone's lock): a pool of one connection has none to spare.
bool CanRunBeside(const Job& job);
// How many lanes a soft deletion of `rows` rows takes: the first on the import's connection,
// the others on connections of the pool beside the `busy` ones other work holds.
int DeletionLanes(const Job& job, std::size_t rows, int busy);

// Whether fast mode's closing ANALYZE may run while `gone` rows are still being soft-deleted,
// rather than after the deletion: up to a twentieth of the zone's live rows.
bool AnalyzeMayRunBesideDeletion(const Job& job, std::size_t gone);
// Runs fast mode's closing ANALYZE on db now, and marks it done for the end of the import.
void AnalyzeOn(const Job& job, database::Executor& db);

Result<Stats> RunBatchPath(const Job& job);
Result<Stats> RunInitialLoad(const Job& job);
// The live rows of a zone as the in-memory diff compares them.
struct LiveRows {
  // Row id and content-hash prefix by natural-key hash; of several live rows under one hash
  // the oldest (the others repeat it).
  HashIndex64 existing;
  // Hashes that more than one live row holds: the rows that repeat a natural key are among
  // theirs, so the load finds them and the zone needs no second pass for them.
  std::vector<std::int64_t> shared;
  bool over_limit = false;  // more than the load's limit: it stopped there, incomplete
  std::chrono::steady_clock::duration took{};
};
// Reads the zone's live rows (those with a natural-key hash), stopping once more than limit
// are read; expected (about how many there are) sizes the table. Errors come unwrapped.
Result<LiveRows> LoadLiveRows(const Job& job, std::int64_t limit, std::int64_t expected);
class ParseAhead;
// preloaded: the zone's live rows when they were read already (instead of a count); ahead:
// the reading of the zone file when it began beside that load.
Result<Stats> RunMemoryDiff(const Job& job, LiveRows* preloaded = nullptr,
                            ParseAhead* ahead = nullptr);
Result<Stats> RunDatabaseDiff(const Job& job);

// The end of a diff: soft-deletes gone (a dry run counts them; a file without its closing SOA
// deletes nothing and says so), writes the zone's statistics and the summary line.
// domains: the distinct domains of the zone's live rows once the diff is done, when it knows
// them.
Result<Stats> FinishDiff(const Job& job, const std::vector<std::int64_t>& gone, bool complete,
                         std::uint32_t serial, Stats stats,
                         std::optional<std::int64_t> domains = std::nullopt);

// The first 16 hexadecimal digits of a content hash as 64 bits, as the diffs compare it; 0 for
// a shorter text.
std::int64_t ContentPrefix(std::string_view hash);

// The inserts and update batches of a diff: new records go by COPY as they come, in
// transactions of insert_batch records; changed ones are written in place with their change
// rows when update_batch of them are gathered (the open insert transaction is committed
// first: both go over the import's one connection). A record whose row turns out to hold
// another natural key under the same 64-bit hash is written as new instead.
class DiffWriter {
 public:
  DiffWriter(const Job& job, Stats& stats, std::size_t insert_batch, std::size_t update_batch);
  Status Insert(const DnsRecord& r, std::uint32_t serial);
  Status Update(DnsRecord r, std::int64_t id, std::uint32_t serial);
  // Writes what is left: inserts, updates, then the inserts the updates found new.
  Status Finish(std::uint32_t serial);
  // Inserts sent, committed or not (for progress lines).
  std::int64_t Inserting() const { return inserts_.Committed() + inserts_.Open(); }

 private:
  Status FlushInserts();
  Status FlushUpdates(std::uint32_t serial);

  const Job& job_;
  Stats& stats_;
  std::size_t update_batch_;
  CopyStream inserts_;
  std::int64_t counted_ = 0;  // inserts committed and added to stats_.inserted
  std::vector<DnsRecord> updates_;
  std::vector<std::int64_t> ids_;
};

// Writes the zone's statistics unless a dry run; a failure is only reported (verbose). A fast
// mode passes known (its live rows before, plus inserted, minus deleted): the record-by-record
// path, which never counted the zone's rows, passes nothing and has them counted.
void FinishZoneStats(const Job& job, std::uint32_t serial, const Stats& stats, bool stamped,
                     bool known, std::optional<std::int64_t> domains = std::nullopt);

// Counts the file's lines for the progress lines ("counting lines: %w"), telling the count.
Result<std::int64_t> CountLines(const Job& job);

// Rate per second of n records over d.
double Rate(std::int64_t n, std::chrono::steady_clock::duration d);
// A duration as the summaries print it, rounded to the millisecond.
std::string Dur(std::chrono::steady_clock::duration d);

}  // namespace dv::importer::dns
