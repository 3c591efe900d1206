// `changelog list`: the newest change rows of the statistics office's bulk enterprise register,
// optionally only those of one operation and of one organisation number.
#include <chrono>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/connect.h"
#include "cli/root.h"
#include "common/context.h"
#include "common/text.h"
#include "common/timestamp.h"
#include "database/client.h"
#include "entity/scbforetagchangelog_ops.h"

namespace dv::cli {
namespace {

// The context is made before the connection is opened, so the time spent connecting counts against
// this limit as well, though only the query is given the context.
constexpr auto kChangelogTimeout = std::chrono::seconds(30);

// Filled by the flag parser through raw pointers. An empty string means the filter was not asked
// for. The limit of 20 is repeated as the flag's default, so change both together.
struct ListOptions {
  int limit = 20;
  std::string operation;
  std::string org_nr;
};

// Header and rows both go through here, which keeps the columns aligned. The widths 14, 8, 20 and
// 12 are also the lengths of the dashes printed under the header. The file name comes last and is
// not padded.
std::string ListLine(std::string_view org_nr, std::string_view op, std::string_view changed_at,
                     std::string_view by, std::string_view file) {
  return fmt::format("{} {} {} {} {}\n", common::PadRight(org_nr, 14), common::PadRight(op, 8),
                     common::PadRight(changed_at, 20), common::PadRight(by, 12), file);
}

Status RunChangelogList(Command& cmd, const ListOptions& o) {
  namespace cl = entity::scbforetagchangelog;
  const Context ctx = Context::Background().WithTimeout(kChangelogTimeout);
  auto& out = cmd.Out();
  DV_ASSIGN(auto opened, ConnectDatabase(out));
  database::Client& client = *opened;
  database::CloseOnExit closer(client);

  // A limit of 0 lists every row; a negative one is the database's to refuse.
  auto q = client.scb_foretag_changelog.Query()
               .Order(cl::ByChangedAt(entity::sql::OrderDesc()))
               .Limit(o.limit);
  if (!o.operation.empty()) q.Where(cl::OperationEQ(cl::Operation(o.operation)));
  if (!o.org_nr.empty()) q.Where(cl::NaturalKey(o.org_nr));
  DV_ASSIGN_WRAP(const auto rows, q.All(ctx), "fetching changelog");

  // Finding nothing is a success, and the column header is left out.
  if (rows.empty()) {
    out << "No changelog entries found\n";
    return {};
  }
  out << ListLine("ORG_NR", "OP", "CHANGED_AT", "CHANGED_BY", "SOURCE_FILE");
  out << "-------------- -------- -------------------- ------------ ---------------\n";
  for (const auto& r : rows) {
    out << ListLine(r.natural_key, r.operation.String(), common::FormatDatetime(r.changed_at),
                    r.changed_by, r.source_file);
  }
  return {};
}

}  // namespace

void AddChangelogCommand(Command& root) {
  auto& group = root.AddCommand("changelog", "View change history");
  group.long_desc = "Display changelog entries for data changes.";

  auto& list = group.AddCommand("list", "List recent changelog entries");
  list.long_desc = "List recent changelog entries with optional filtering.";
  // The flags keep addresses inside this object and the handler runs after this function has
  // returned. The copy of the shared pointer in the handler keeps the object alive until then; a
  // local variable would leave the flags pointing at nothing.
  auto opts = std::make_shared<ListOptions>();
  list.Flags().AddInt("limit", 'n', 20, "Number of entries to show", &opts->limit);
  list.Flags().AddString("operation", 'o', "", "Filter by operation (INSERT, UPDATE, DELETE)",
                          &opts->operation);
  list.Flags().AddString("org-nr", 0, "", "Filter by organization number", &opts->org_nr);
  list.run = [opts](Command& self, const std::vector<std::string>&) -> Status {
    return RunChangelogList(self, *opts);
  };
}

}  // namespace dv::cli
