/*
 * Walks the tree of number prefixes depth first, counting each prefix it reaches before deciding
 * whether to skip, split or fetch it. One Walk object carries the settings, the batch numbering
 * and the summary through the recursion, and the batches leave through the caller's queue while
 * the walk is still running. Looking up companies by their full number goes straight to the
 * client, without the walk or the queue.
 */
#include "scbapi/fetcher.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "scbapi/decode.h"
#include "scbapi/log.h"

namespace dv::scbapi {

// The state of one walk, shared by its whole recursion.
template <typename Family>
struct PrefixFetcher<Family>::Walk {
  const Context& ctx;
  common::BoundedQueue<Batch>& queue;
  const WalkOptions& opts;
  int limit;
  int max_len;
  bool verbose;
  int batch_counter = 0;
  WalkSummary summary;
};

template <typename Family>
void PrefixFetcher<Family>::Line(std::string_view text) const {
  // The callers decide which lines need verbose; the truncation warning is always written.
  client_->Log().Warn("[{}] {} {}\n", TimeOfDay(), Family::kTag, text);
}

// Within a walk the caller adds its own step in front, so a failure reads "counting prefix 16:
// counting companies: ...".
template <typename Family>
Result<std::int64_t> PrefixFetcher<Family>::Count(const Context& ctx, const Query& q) {
  std::int64_t n = 0;
  DV_TRY_WRAP(client_->PostJSON(ctx, Family::kCountPath, q, n), Family::kCountStep);
  if (verbose_) Line(fmt::format("Count: {} records", n));
  return n;
}

template <typename Family>
Result<std::vector<typename Family::Record>> PrefixFetcher<Family>::FetchAllForPrefix(
    const Context& ctx, const std::string& prefix) {
  std::vector<Record> records;
  DV_TRY_WRAP(client_->PostJSON(ctx, Family::kFetchPath, Family::PrefixQuery(prefix), records),
              "fetching prefix " + prefix);
  // The decoder leaves the values untrimmed, so the walk's records are trimmed here, before they
  // are queued.
  for (Record& r : records) r.TrimStrings();
  return records;
}

template <typename Family>
Result<WalkSummary> PrefixFetcher<Family>::FetchByPrefixAdaptive(const Context& ctx,
                                                                 common::BoundedQueue<Batch>& queue,
                                                                 const WalkOptions& opts) {
  // The consumer reads until the queue is closed: close it on every way out, once.
  struct Closer {
    common::BoundedQueue<Batch>& q;
    ~Closer() { q.Close(); }
  } closer{queue};

  // The values are positional and must follow the order of Walk's fields. The limit is capped
  // because a larger one would let a prefix pass as fitting although a fetch cuts off its rows.
  Walk w{ctx,
         queue,
         opts,
         opts.limit <= 0 ? kMaxRowsPerFetch : std::min(opts.limit, kMaxRowsPerFetch),
         opts.max_prefix_length <= 0 ? Family::kMaxPrefixLength : opts.max_prefix_length,
         verbose_ || opts.verbose,
         0,
         WalkSummary{}};
  const std::vector<std::string> starts =
      opts.start_prefixes.empty() ? Family::DefaultStartPrefixes() : opts.start_prefixes;
  for (const std::string& prefix : starts) {
    DV_TRY(ctx.Err());
    DV_TRY(WalkPrefix(w, prefix));
  }
  if (w.verbose) {
    Line(fmt::format("Prefix iteration complete: {} total records in {} batches", w.summary.records,
                     w.summary.batches));
  }
  return std::move(w.summary);
}

template <typename Family>
Status PrefixFetcher<Family>::WalkPrefix(Walk& w, const std::string& prefix) {
  DV_TRY(w.ctx.Err());
  // Matches the exact prefix; those below it are skipped because the recursion never reaches them.
  // A start prefix lying under a completed one is therefore still walked.
  if (w.opts.completed != nullptr && w.opts.completed->contains(prefix)) {
    if (w.verbose) Line(fmt::format("Skipping completed prefix {}", prefix));
    return {};
  }
  DV_ASSIGN_WRAP(const std::int64_t count, CountByPrefix(w.ctx, prefix),
                 "counting prefix " + prefix);
  if (w.verbose) Line(fmt::format("Prefix {}: {} records", prefix, count));
  if (count <= 0) return {};

  // With a limit of 2000, a count of 2000 is fetched whole, while 2001 under "16" leads to "160"
  // up to "169". At a maximum length of 12, an 11-digit prefix can still be split, a 12-digit one
  // cannot.
  const bool fits = count <= w.limit;
  if (!fits && static_cast<int>(prefix.size()) < w.max_len) {
    if (w.verbose) {
      Line(fmt::format("Subdividing prefix {} ({} records > {} limit)", prefix, count, w.limit));
    }
    for (char d = '0'; d <= '9'; ++d) DV_TRY(WalkPrefix(w, prefix + d));
    return {};
  }
  if (!fits) {
    // Not only in verbose runs: rows of this prefix are missing from the sync.
    Line(fmt::format("WARNING: Prefix {} has {} records but at max length, fetching first {}",
                     prefix, count, w.limit));
  }

  DV_ASSIGN(std::vector<Record> records, FetchAllForPrefix(w.ctx, prefix));
  // Taken before the records are moved into the batch; the summary and the callback need it
  // afterwards.
  const auto fetched = static_cast<std::int64_t>(records.size());
  Batch batch;
  batch.records = std::move(records);
  batch.batch_num = ++w.batch_counter;
  batch.prefix = prefix;
  batch.truncated = !fits;
  // The summary and the callback follow the send, so a batch that could not be handed on is
  // neither counted nor reported as done.
  DV_TRY(w.queue.Send(w.ctx, std::move(batch)));
  w.summary.records += fetched;
  w.summary.batches += 1;
  // Returns before the callback, so a caller that fills `completed` from it will fetch this prefix
  // again in a later run.
  if (!fits) {
    w.summary.truncated_prefixes.push_back(prefix);
    return {};
  }
  // Prefixes that were split or found empty are not reported, so a resumed walk counts them again.
  if (w.opts.on_prefix_done) w.opts.on_prefix_done(fetched, prefix);
  if (w.verbose) Line(fmt::format("Fetched {} records for prefix {}", fetched, prefix));
  return {};
}

// The template's members are defined in this file, so a further family needs its own instantiation
// here.
template class PrefixFetcher<ForetagFamily>;
template class PrefixFetcher<ArbetsstalleFamily>;

Result<std::optional<ForetagResponse>> ForetagFetcher::FetchByPeOrgNr(const Context& ctx,
                                                                      std::string_view pe_org_nr) {
  std::vector<ForetagResponse> records;
  DV_TRY_WRAP(ApiClient().PostJSON(ctx, kHamtaForetagPath, NewPeOrgNrQuery(pe_org_nr), records),
              fmt::format("fetching company {}", pe_org_nr));
  // An empty list is a valid answer, not an error; of several records the first is taken.
  if (records.empty()) return std::optional<ForetagResponse>{};
  return std::optional<ForetagResponse>(std::move(records.front()));
}

// Appends to `found` without clearing it. A number listed twice is requested twice, and its
// company is added each time it is found.
Status ForetagFetcher::FetchByPeOrgNrs(const Context& ctx,
                                       const std::vector<std::string>& pe_org_nrs,
                                       std::vector<ForetagResponse>& found) {
  for (const std::string& nr : pe_org_nrs) {
    DV_TRY(ctx.Err());
    DV_ASSIGN_WRAP(auto company, FetchByPeOrgNr(ctx, nr), fmt::format("fetching {}", nr));
    if (company) found.push_back(std::move(*company));
  }
  return {};
}

}  // namespace dv::scbapi
