// `status`: the row counts of the statistics office's bulk enterprise register, its archive
// and change rows, the company register, and the state of the product layer's companies view
// with its last completed refresh. It writes nothing.
#include <chrono>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/connect.h"
#include "cli/root.h"
#include "common/context.h"
#include "common/timestamp.h"
#include "database/client.h"
#include "entity/bvcompany_ops.h"
#include "entity/scbforetag_ops.h"
#include "entity/scbforetagarchive_ops.h"
#include "entity/scbforetagchangelog_ops.h"

namespace dv::cli {
namespace {

constexpr auto kStatusTimeout = std::chrono::seconds(30);

// The last completed refresh of the companies view, as the database writes its time; none
// when the log cannot be read, holds no such refresh, or its newest one has no time.
std::optional<std::string> LastCompaniesRefresh(database::Pool& db, const Context& ctx) {
  auto rows = db.Query(ctx,
                       "SELECT completed_at, status FROM dorvelanth.refresh_log "
                       "WHERE view_name = 'companies' AND status = 'completed' "
                       "ORDER BY completed_at DESC LIMIT 1");
  if (!rows.ok() || rows->empty() || (*rows)[0].IsNull(0)) return std::nullopt;
  auto t = common::ParsePostgresTimestamp((*rows)[0].Text(0));
  if (!t) return std::nullopt;
  return common::FormatDatetime(*t);
}

Status RunStatus(Command& cmd) {
  const Context ctx = Context::Background().WithTimeout(kStatusTimeout);
  auto& out = cmd.Out();
  DV_ASSIGN(auto opened, ConnectDatabase(out));
  database::Client& client = *opened;
  database::CloseOnExit closer(client);

  DV_ASSIGN_WRAP(const std::int64_t scb, client.scb_foretag.Query().Count(ctx),
                 "counting SCB records");
  DV_ASSIGN_WRAP(const std::int64_t archived, client.scb_foretag_archive.Query().Count(ctx),
                 "counting SCB archive records");
  DV_ASSIGN_WRAP(const std::int64_t changes, client.scb_foretag_changelog.Query().Count(ctx),
                 "counting SCB changelog records");
  DV_ASSIGN_WRAP(const std::int64_t companies, client.bv_company.Query().Count(ctx),
                 "counting Bolagsverket records");

  // The product layer is optional: a view that is missing or was never filled shows as
  // not initialised.
  auto view =
      client.DB().QueryValue<std::int64_t>(ctx, "SELECT COUNT(*) FROM dorvelanth.companies");
  const auto refreshed = view.ok() ? LastCompaniesRefresh(client.DB(), ctx) : std::nullopt;

  out << "Database Status\n===============\n\n";
  out << "SCB F\xC3\xB6retagsregistret:\n";
  out << fmt::format("  Active records:    {}\n", scb);
  out << fmt::format("  Archived records:  {}\n", archived);
  out << fmt::format("  Changelog entries: {}\n", changes);
  out << "\nBolagsverket:\n";
  out << fmt::format("  Company records:   {}\n", companies);
  out << "\nProduct Layer (dorvelanth):\n";
  if (!view.ok()) {
    out << "  (not initialized - run 'dorvelanth refresh')\n";
  } else {
    out << fmt::format("  Companies view:    {}\n", *view);
    if (refreshed) out << fmt::format("  Last refresh:      {}\n", *refreshed);
  }
  return {};
}

}  // namespace

void AddStatusCommand(Command& root) {
  auto& cmd = root.AddCommand("status", "Show database status and statistics");
  cmd.long_desc =
      "Display current database statistics including record counts and recent activity.";
  cmd.run = [](Command& self, const std::vector<std::string>&) -> Status {
    return RunStatus(self);
  };
}

}  // namespace dv::cli
