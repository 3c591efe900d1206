// `refresh`: recomputes one materialized view of the product layer from the current source data
// and records the attempt in dorvelanth.refresh_log.
#include "cli/refresh.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/connect.h"
#include "cli/root.h"
#include "common/text.h"
#include "database/client.h"
#include "database/param.h"

namespace dv::cli {
namespace {

using Clock = std::chrono::steady_clock;

// One limit shared by the start row, the statistics, both refresh attempts, ANALYZE and the count,
// so time spent on an early step is gone for the later ones.
constexpr auto kRefreshLimit = std::chrono::minutes(30);
constexpr const char* kDefaultView = "companies";
constexpr const char* kSchema = "dorvelanth";

// Joins with spaces inside brackets: the names a and b give [a b], an empty list gives [].
std::string ListText(const std::vector<std::string>& names) {
  std::string s = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += ' ';
    s += names[i];
  }
  return s + "]";
}

// Drops the fraction of a millisecond: 1999 microseconds become 1.
std::int64_t Millis(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::string Dur(Clock::duration d) { return common::FormatDurationMs(d); }

Status Run(const Context& ctx, database::Pool& pool, const std::string& sql) {
  auto r = pool.Exec(ctx, sql);
  if (!r.ok()) return std::move(r).error();
  return {};
}

// The refresh's outcome is logged under a time limit of its own, so that a refresh ended by
// the command's limit still leaves "failed" rather than "running".
void LogOutcome(database::Pool& pool, const RefreshOptions& opts, std::int64_t id,
                std::string_view sql, const database::Params& params) {
  // An id of 0 means the start row was not inserted, so there is no row to update.
  if (id <= 0) return;
  const Context log_ctx = Context::Background().WithTimeout(opts.log_timeout);
  (void)pool.Exec(log_ctx, sql, params);
}

// Informational: a query that fails just leaves out its line and enters the estimate as 0, and the
// refresh goes on.
void PrintSourceStats(const Context& ctx, database::Pool& pool, std::ostream& out) {
  out << "  Source data:\n";
  std::int64_t scb = 0;
  if (auto n = pool.QueryValue<std::int64_t>(ctx, "SELECT COUNT(*) FROM scb.foretag"); n.ok()) {
    scb = *n;
    out << fmt::format("    SCB foretag:          {} records\n", scb);
  }
  std::int64_t unique = 0;
  auto rows = pool.Query(ctx, "SELECT COUNT(*), COUNT(DISTINCT org_nr) FROM bolagsverket.companies");
  if (rows.ok() && rows->size() == 1) {
    auto all = (*rows)[0].Get<std::int64_t>(0);
    auto distinct = (*rows)[0].Get<std::int64_t>(1);
    if (all.ok() && distinct.ok()) {
      unique = *distinct;
      out << fmt::format("    Bolagsverket:         {} records ({} unique org_nr)\n", *all,
                         unique);
    }
  }
  // Takes the larger side plus a tenth of the smaller, as if that tenth had no match in the join:
  // 1000 and 805 give 1000 + 80 = 1080, the division dropping the remainder.
  const std::int64_t estimate = std::max(scb, unique) + std::min(scb, unique) / 10;
  out << fmt::format("    Estimated result:     ~{} records (full outer join)\n", estimate);
}

// Both updates take the row id as $1 and the duration as $3, while $2 is the error text here and
// the record count below; the parameter lists given to LogOutcome must keep that order.
constexpr const char* kLogFailed =
    "UPDATE dorvelanth.refresh_log SET completed_at = now(), status = 'failed', "
    "error_message = $2, duration_ms = $3 WHERE id = $1";
constexpr const char* kLogCompleted =
    "UPDATE dorvelanth.refresh_log SET completed_at = now(), status = 'completed', "
    "record_count = $2, duration_ms = $3 WHERE id = $1";

// Rejects a bad name before a connection is opened. The empty name passes validation and becomes
// the default view here.
Status RunRefresh(Command& cmd, const std::string& view_flag, RefreshOptions opts) {
  DV_TRY(ValidateViewName(view_flag));
  const Context ctx = Context::Background().WithTimeout(kRefreshLimit);
  DV_ASSIGN(auto client, OpenDatabase());
  // Declared after client so that it is destroyed first, while the client still exists.
  database::CloseOnExit closer(*client);
  const std::string view = view_flag.empty() ? kDefaultView : view_flag;
  opts.verbose = GetGlobals().verbose;
  DV_TRY_WRAP(RefreshMaterializedView(ctx, client->DB(), view, opts, cmd.Out()),
              fmt::format("refreshing view {}", view));
  return {};
}

}  // namespace

// Sorted once, at the first call, so the help text and the validation error list the names in the
// same order; the static keeps the returned reference valid.
const std::vector<std::string>& ValidViewNames() {
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> v = {
        "bi_arbetsstallen",           "bi_company_financials_summary",
        "bi_company_locations_summary", "bi_company_properties_summary",
        "bi_domains",                 "bi_fastighet_neighbor_summary",
        "bi_fastigheter",             "bi_prospects",
        "companies",
    };
    std::sort(v.begin(), v.end());
    return v;
  }();
  return kNames;
}

Status ValidateViewName(std::string_view name) {
  const auto& names = ValidViewNames();
  if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) return {};
  return Errorf(ErrorKind::kValidation, "invalid view name: {} (valid views: {})",
                common::Quote(name), ListText(names));
}

// Expects a view name that has passed ValidateViewName, as it does not check it itself. Only the
// refresh statement decides the result: failures of the log insert, the statistics, ANALYZE or the
// count still end in success.
Status RefreshMaterializedView(const Context& ctx, database::Pool& pool, const std::string& view,
                               const RefreshOptions& opts, std::ostream& out) {
  // PostgreSQL cannot bind an identifier as a $n parameter, so the name is quoted and joined into
  // the statement text.
  const std::string qualified = database::QuoteIdent(kSchema) + "." + database::QuoteIdent(view);
  out << fmt::format("Refreshing dorvelanth.{}...\n", view) << std::flush;
  // Durations use the steady clock, which wall-clock changes do not affect; started_at needs a
  // calendar time and takes the system clock.
  const Clock::time_point start = Clock::now();
  std::int64_t log_id = 0;
  auto inserted = pool.QueryValue<std::int64_t>(
      ctx,
      "INSERT INTO dorvelanth.refresh_log (view_name, started_at, status) "
      "VALUES ($1, $2, $3) RETURNING id",
      {view, std::chrono::system_clock::now(), "running"});
  if (inserted.ok()) {
    log_id = *inserted;
  } else if (opts.verbose) {
    out << fmt::format("  Warning: could not log refresh start: {}\n", inserted.error().Message());
  }
  if (opts.verbose) PrintSourceStats(ctx, pool, out);

  // Starts before the first attempt and is not reset for the fallback: 20 s of failed concurrent
  // refresh and 40 s of blocking refresh are reported as 60 s, and the rate below uses that sum.
  const Clock::time_point refresh_start = Clock::now();
  Status refreshed;
  if (opts.no_concurrent) {
    if (opts.verbose) {
      out << fmt::format("  Running: REFRESH MATERIALIZED VIEW dorvelanth.{}\n", view);
    }
    refreshed = Run(ctx, pool, "REFRESH MATERIALIZED VIEW " + qualified);
  } else {
    if (opts.verbose) {
      out << fmt::format("  Running: REFRESH MATERIALIZED VIEW CONCURRENTLY dorvelanth.{}\n",
                         view);
    }
    // CONCURRENTLY lets reads of the view go on during the refresh, but PostgreSQL demands a
    // suitable unique index on the view and that it is already populated; otherwise the statement
    // fails.
    refreshed = Run(ctx, pool, "REFRESH MATERIALIZED VIEW CONCURRENTLY " + qualified);
    if (!refreshed.ok()) {
      if (opts.no_fallback) {
        const Error e = refreshed.error();
        LogOutcome(pool, opts, log_id, kLogFailed,
                   {log_id, e.Message(), Millis(Clock::now() - refresh_start)});
        return e.Wrap("concurrent refresh failed (--no-fallback set)");
      }
      // Printed without verbose too, because readers are about to be blocked, and flushed below so
      // it shows before the long wait.
      out << "  WARNING: Concurrent refresh failed, falling back to blocking refresh\n"
             "  This will block queries on the view. Use --no-fallback to prevent this.\n";
      if (opts.verbose) out << fmt::format("  Error was: {}\n", refreshed.error().Message());
      out << std::flush;
      refreshed = Run(ctx, pool, "REFRESH MATERIALIZED VIEW " + qualified);
    }
  }
  const Clock::duration refresh_time = Clock::now() - refresh_start;
  if (!refreshed.ok()) {
    const Error e = refreshed.error();
    LogOutcome(pool, opts, log_id, kLogFailed, {log_id, e.Message(), Millis(refresh_time)});
    return e.Wrap("refresh failed");
  }
  if (opts.verbose) out << fmt::format("  Refresh completed in {}\n", Dur(refresh_time));

  Clock::duration analyze_time{};
  if (opts.analyze) {
    if (opts.verbose) out << fmt::format("  Running: ANALYZE dorvelanth.{}\n", view);
    const auto analyze_start = Clock::now();
    auto analyzed = pool.Exec(ctx, "ANALYZE " + qualified);
    analyze_time = Clock::now() - analyze_start;
    if (!analyzed.ok()) {
      out << fmt::format("  Warning: ANALYZE failed: {}\n", analyzed.error().Message());
    } else if (opts.verbose) {
      out << fmt::format("  Analyze completed in {}\n", Dur(analyze_time));
    }
  }

  const auto count_start = Clock::now();
  auto counted = pool.QueryValue<std::int64_t>(ctx, "SELECT COUNT(*) FROM " + qualified);
  const Clock::duration count_time = Clock::now() - count_start;
  // A failed count is stored and shown as -1; the refresh itself is still logged as completed.
  const std::int64_t count = counted.ok() ? *counted : -1;
  // Includes the log insert, statistics, ANALYZE and count, whereas a failed row records the
  // refresh time alone.
  const Clock::duration total = Clock::now() - start;
  LogOutcome(pool, opts, log_id, kLogCompleted, {log_id, count, Millis(total)});

  if (opts.verbose) {
    out << "\n  Timing breakdown:\n";
    out << fmt::format("    Refresh:  {}\n", Dur(refresh_time));
    if (opts.analyze) out << fmt::format("    Analyze:  {}\n", Dur(analyze_time));
    out << fmt::format("    Count:    {}\n", Dur(count_time));
    out << fmt::format("    Total:    {}\n", Dur(total));
    out << fmt::format("    Records:  {}\n", count);
    // Skips the rate for an empty view and for the -1 of a failed count.
    if (count > 0) {
      const double secs = std::chrono::duration<double>(refresh_time).count();
      out << fmt::format("    Rate:     {:.0f} rows/sec\n", static_cast<double>(count) / secs);
    }
  } else {
    out << fmt::format("  Refreshed {} records in {}\n", count, Dur(total));
  }
  return {};
}

void AddRefreshCommand(Command& root) {
  auto& cmd = root.AddCommand("refresh", "Refresh product layer materialized views");
  cmd.long_desc = "Refresh the dorvelanth schema materialized views with latest source data.";
  auto& f = cmd.Flags();
  auto& view = f.AddString("view", 0, "",
                           "Specific view to refresh (default: companies). Valid views: " +
                               ListText(ValidViewNames()));
  auto& no_concurrent =
      f.AddBool("no-concurrent", 0, false, "Use non-concurrent refresh (faster but blocks reads)");
  auto& no_fallback = f.AddBool("no-fallback", 0, false,
                                "Don't fall back to blocking refresh if concurrent fails");
  auto& analyze =
      f.AddBool("analyze", 0, false, "Run ANALYZE after refresh to update statistics");
  // Reads the flags when the command runs, through references that must stay valid until then.
  // RunRefresh fills in verbose later, and log_timeout keeps its default.
  cmd.run = [&](Command& self, const std::vector<std::string>&) -> Status {
    RefreshOptions o;
    o.no_concurrent = no_concurrent.AsBool();
    o.no_fallback = no_fallback.AsBool();
    o.analyze = analyze.AsBool();
    return RunRefresh(self, view.AsString(), o);
  };
}

}  // namespace dv::cli
