/*
 * Counts the rows of the three fibre tables and sets up the importer object. GetStats fills its
 * result by one query after another, through Count for totals and CountBy for breakdowns. The
 * first query that fails ends the call with an error labelled by its step, so a caller gets a
 * complete Stats or none. No transaction spans the queries here: a write committed between two of
 * them can make a breakdown add up to something other than its total.
 */
#include "importer/fiber/importer.h"

#include <fmt/format.h>

namespace dv::importer::fiber {

namespace {

Result<std::int64_t> Count(const Context& ctx, database::Pool& pool, std::string_view table,
                           std::string_view what) {
  // The table name goes into the SQL text because an identifier cannot be bound as a parameter, so
  // callers must pass constants only.
  auto n = pool.QueryValue<std::int64_t>(ctx, fmt::format("SELECT count(*) FROM {}", table));
  if (!n.ok()) return std::move(n).error().Wrap(what);
  return *n;
}

// Groups by the coalesced text, not the raw column: NULL rows and rows holding the text 'null'
// fall into one group.
Result<std::map<std::string, std::int64_t>> CountBy(const Context& ctx, database::Pool& pool,
                                                    std::string_view table,
                                                    std::string_view column,
                                                    std::string_view what) {
  // Fixed identifiers of this file, never outside input.
  auto rows = pool.Query(ctx, fmt::format("SELECT coalesce({0}::text, 'null'), count(*) FROM {1} "
                                          "GROUP BY 1",
                                          column, table));
  if (!rows.ok()) return std::move(rows).error().Wrap(what);
  std::map<std::string, std::int64_t> out;
  for (const database::Row row : *rows) {
    DV_ASSIGN(const std::int64_t n, row.Get<std::int64_t>(1));
    // GROUP BY yields each key once, so += on the fresh zero entry just stores the count.
    out[std::string(row.Text(0))] += n;
  }
  return out;
}

}  // namespace

// The client is kept by reference and must outlive the importer.
Importer::Importer(database::Pool pool, const fiberclient::Client& client, ImporterOptions opts)
    : pool_(std::move(pool)), client_(client), opts_(opts), log_(opts.verbose, "fiber") {}

Importer NewImporter(database::Pool pool, const fiberclient::Client& client, bool verbose) {
  ImporterOptions opts;
  opts.verbose = verbose;
  return Importer(std::move(pool), client, opts);
}

Result<Stats> Importer::GetStats(const Context& ctx) const {
  // The helpers take a non-const Pool, so this const method hands them its own copy of the handle.
  database::Pool pool = pool_;
  Stats s;
  DV_ASSIGN(s.total_nodes, Count(ctx, pool, "dorvelanth.fiber_nodes", "count nodes"));
  DV_ASSIGN(s.total_areas, Count(ctx, pool, "dorvelanth.fiber_areas", "count areas"));
  DV_ASSIGN(s.total_availability,
            Count(ctx, pool, "dorvelanth.fiber_availability", "count availability"));
  DV_ASSIGN(s.nodes_by_provider,
            CountBy(ctx, pool, "dorvelanth.fiber_nodes", "provider", "nodes by provider"));
  DV_ASSIGN(s.areas_by_provider,
            CountBy(ctx, pool, "dorvelanth.fiber_areas", "provider", "areas by provider"));
  DV_ASSIGN(s.availability_by_provider, CountBy(ctx, pool, "dorvelanth.fiber_availability",
                                                "provider", "availability by provider"));
  DV_ASSIGN(s.availability_by_status,
            CountBy(ctx, pool, "dorvelanth.fiber_availability", "connectivity_status",
                    "availability by status"));
  return s;
}

}  // namespace dv::importer::fiber
