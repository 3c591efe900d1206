// Reading the whole register by prefix of the organisation number. The API answers a fetch
// with at most 2000 rows and the system never pages, so a walk counts the units under a
// prefix, fetches them in one request when they fit, and otherwise splits the prefix into its
// ten one-digit-longer children ("0" first). Each fetched prefix goes at once, as one batch,
// into a queue that the importer reads while the walk goes on.
//
// A prefix at the maximum length that still holds more units than the limit cannot be
// split further: its first rows are handed on in a batch marked `truncated`, the walk's summary
// lists it, and a warning line is always written. Whoever stores the batches must not take the
// rows missing under such a prefix for rows gone from the register.
//
// Two families run the same walk: companies (ForetagFetcher) and workplaces
// (ArbetsstalleFetcher). Lines go to the client's writer, tagged "[Foretag]" or
// "[Arbetsstalle]".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/queue/bounded_queue.h"
#include "scbapi/client.h"
#include "scbapi/query.h"
#include "scbapi/records.h"

namespace dv::scbapi {

// One fetched prefix. `batch_num` counts from 1 across all start prefixes of one walk;
// `has_more` is always false (the walk never pages).
struct ForetagBatch {
  std::vector<ForetagResponse> records;
  int batch_num = 0;
  std::string prefix;
  bool has_more = false;
  bool truncated = false;  // the prefix holds more units than the limit: rows may be missing
};

struct ArbetsstalleBatch {
  std::vector<ArbetstalleResponse> records;
  int batch_num = 0;
  std::string prefix;
  bool has_more = false;
  bool truncated = false;
};

// Called after a prefix's batch was handed on (not for a truncated one): records, prefix.
using PrefixDoneCallback = std::function<void(std::int64_t records, const std::string& prefix)>;

struct WalkOptions {
  // Units per fetch; 0 or less, and anything above kMaxRowsPerFetch (a fetch never returns
  // more), mean kMaxRowsPerFetch.
  int limit = 0;
  // Where the walk starts; empty: the family's default.
  std::vector<std::string> start_prefixes;
  // Prefixes are split up to this length; 0 or less: 12 for companies, 10 for workplaces.
  int max_prefix_length = 0;
  bool verbose = false;  // besides the fetcher's own switch
  // Prefixes done in an earlier run: skipped with everything under them, without a request.
  const std::set<std::string>* completed = nullptr;
  PrefixDoneCallback on_prefix_done;
};

struct WalkSummary {
  std::int64_t records = 0;
  int batches = 0;
  std::vector<std::string> truncated_prefixes;  // in walk order
};

// What tells the two families apart.
struct ForetagFamily {
  using Record = ForetagResponse;
  using Batch = ForetagBatch;
  using Query = ForetagQuery;
  static constexpr std::string_view kTag = "[Foretag]";
  static constexpr std::string_view kCountPath = kRaknaForetagPath;
  static constexpr std::string_view kFetchPath = kHamtaForetagPath;
  static constexpr std::string_view kCountStep = "counting companies";
  static constexpr int kMaxPrefixLength = 12;
  static std::vector<std::string> DefaultStartPrefixes() { return {"16", "19", "20"}; }
  static Query PrefixQuery(std::string_view prefix) { return NewPrefixQuery(prefix); }
  static Query AllQuery() { return NewAllActiveCompaniesQuery(); }
};

struct ArbetsstalleFamily {
  using Record = ArbetstalleResponse;
  using Batch = ArbetsstalleBatch;
  using Query = ArbetstalleQuery;
  static constexpr std::string_view kTag = "[Arbetsstalle]";
  static constexpr std::string_view kCountPath = kRaknaArbetsstallenPath;
  static constexpr std::string_view kFetchPath = kHamtaArbetsstallenPath;
  static constexpr std::string_view kCountStep = "counting workplaces";
  static constexpr int kMaxPrefixLength = 10;
  static std::vector<std::string> DefaultStartPrefixes() { return {"2", "5", "7", "8", "9"}; }
  static Query PrefixQuery(std::string_view prefix) { return NewArbetsstallePrefixQuery(prefix); }
  static Query AllQuery() { return NewAllActiveWorkplacesQuery(); }
};

template <typename Family>
class PrefixFetcher {
 public:
  using Record = typename Family::Record;
  using Batch = typename Family::Batch;
  using Query = typename Family::Query;

  // The client is shared, not owned; verbose starts as the client's switch.
  explicit PrefixFetcher(Client& client) : client_(&client), verbose_(client.Verbose()) {}

  // The units the query selects: "counting companies: ..." / "counting workplaces: ...".
  Result<std::int64_t> Count(const Context& ctx, const Query& q);
  Result<std::int64_t> CountAll(const Context& ctx) { return Count(ctx, Family::AllQuery()); }
  Result<std::int64_t> CountByPrefix(const Context& ctx, std::string_view prefix) {
    return Count(ctx, Family::PrefixQuery(prefix));
  }

  // Walks the register and sends one batch per fetched prefix. The queue is closed exactly
  // once when the walk returns, whatever the outcome. The first failure ends the walk
  // ("counting prefix %s: ..." or "fetching prefix %s: ..." naming the deepest prefix); the
  // end of the context is returned as the context's own error.
  Result<WalkSummary> FetchByPrefixAdaptive(const Context& ctx, common::BoundedQueue<Batch>& queue,
                                            const WalkOptions& opts);

  bool Verbose() const { return verbose_; }
  void SetVerbose(bool v) { verbose_ = v; }

 protected:
  Client& ApiClient() { return *client_; }

 private:
  struct Walk;
  Status WalkPrefix(Walk& w, const std::string& prefix);
  Result<std::vector<Record>> FetchAllForPrefix(const Context& ctx, const std::string& prefix);
  void Line(std::string_view text) const;

  Client* client_;
  bool verbose_;
};

extern template class PrefixFetcher<ForetagFamily>;
extern template class PrefixFetcher<ArbetsstalleFamily>;

class ForetagFetcher : public PrefixFetcher<ForetagFamily> {
 public:
  using PrefixFetcher::PrefixFetcher;

  // The company with that 12-digit number whatever its status, as decoded (not trimmed);
  // nullopt when the register does not hold it. "fetching company %s: ...".
  Result<std::optional<ForetagResponse>> FetchByPeOrgNr(const Context& ctx,
                                                        std::string_view pe_org_nr);
  // One request per number, in order; numbers the register does not hold are passed over.
  // `found` gets the companies in the order of the numbers, also those gathered before a
  // failure ("fetching %s: ...") or the end of the context.
  Status FetchByPeOrgNrs(const Context& ctx, const std::vector<std::string>& pe_org_nrs,
                         std::vector<ForetagResponse>& found);
};

using ArbetsstalleFetcher = PrefixFetcher<ArbetsstalleFamily>;

inline ForetagFetcher NewForetagFetcher(Client& client) { return ForetagFetcher(client); }
inline ArbetsstalleFetcher NewArbetsstalleFetcher(Client& client) {
  return ArbetsstalleFetcher(client);
}

}  // namespace dv::scbapi
