// `fiber`: the fibre data of the fibre-data middleware. `harvest-cesar2` copies CESAR2 nodes,
// areas and connectivity, `import-fmo` the fibre-market (FMO) areas, `link-fmo` links
// properties to the FMO areas they lie in, `stats` counts the fibre tables. Every command
// runs until done or interrupted (SIGINT, SIGTERM), with no time limit of its own.
#include <chrono>
#include <iostream>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/connect.h"
#include "cli/root.h"
#include "common/duration.h"
#include "common/settings/store.h"
#include "database/client.h"
#include "fiberclient/client.h"
#include "importer/fiber/importer.h"

namespace dv::cli {

namespace {

using importer::fiber::Importer;

// The literal is split after \xC3\xA5 because a hex escape takes in every hex digit that follows
// it: without the break, the letters "de" would be read as part of the escape.
constexpr const char* kGroupLong =
    "Commands for managing fiber infrastructure data from the fiber middleware API.\n"
    "\n"
    "Data sources:\n"
    "  - CESAR2: nodes, areas, connectivity (bulk harvest)\n"
    "  - FMO: Telia Fibermarknadsomr\xC3\xA5" "de area polygons\n"
    "\n"
    "Examples:\n"
    "  dorvelanth fiber harvest-cesar2   # Harvest CESAR2 nodes, areas, connectivity\n"
    "  dorvelanth fiber import-fmo       # Import FMO area polygons\n"
    "  dorvelanth fiber link-fmo         # Spatial join FMO areas to fastigheter\n"
    "  dorvelanth fiber stats            # Show fiber registry statistics";
constexpr const char* kHarvestLong =
    "Fetches all CESAR2 nodes, areas, and connectivity points from the\n"
    "fiber middleware API and upserts them into the fiber tables.";
// Split at the same place as in kGroupLong, again to keep "de" out of the hex escape.
constexpr const char* kImportFMOLong =
    "Fetches all Telia Fibermarknadsomr\xC3\xA5" "de (FMO) area polygons from the\n"
    "fiber middleware API and upserts them into fiber_areas.";
constexpr const char* kLinkFMOLong =
    "Assigns FMO pricing zones to fastigheter that fall within FMO area polygons.\n"
    "Creates fiber_availability rows for matched fastigheter.";

// The client of `fiber.base_url` with the key of `fiber.api_key` (none when empty).
fiberclient::Client NewFiberClient() {
  // Both settings are read at each call, that is when a command runs and not when it is
  // registered. They are the keys to which AddFiberCommands binds --fiber-url and --fiber-key.
  const auto& store = common::settings::Global();
  return fiberclient::NewClient(store.GetString("fiber.base_url"),
                                {fiberclient::WithAPIKey(store.GetString("fiber.api_key"))});
}

// The steady clock keeps the figure right when the system time is changed during a long harvest.
std::string Since(std::chrono::steady_clock::time_point start) {
  return common::FormatDurationMs(std::chrono::steady_clock::now() - start);
}

// The frame every `fiber` command shares: a context that the signals cancel, the database,
// the fibre client and the importer; `op` runs the operation and prints its summary.
using Operation = std::function<Status(const Context&, const Importer&, std::ostream&)>;
// Calls `op` once, before returning, so the callers' lambdas can capture their own locals by
// reference. When the database does not open, `op` is not called and nothing is printed here.
Status RunFiber(const Command& cmd, bool verbose, const Operation& op) {
  // Must stay a named local for the whole function: `ctx` below refers to a member of it.
  SignalScope signals = Context().WithSignals();
  const Context& ctx = signals.ctx;
  DV_ASSIGN(auto db, OpenDatabase());
  // Declared after `db`, so it is destroyed first and closes the client while that still exists,
  // whether `op` succeeds or fails.
  database::CloseOnExit closer(*db);
  const fiberclient::Client client = NewFiberClient();
  // The importer is built from the database handle and the client, both declared earlier, so they
  // outlive it.
  const Importer imp = importer::fiber::NewImporter(db->DB(), client, verbose);
  return op(ctx, imp, cmd.Out());
}

// The clock starts before RunFiber, so the printed time includes opening the database as well as
// the harvest.
Status RunFiberHarvestCESAR2(Command& cmd, const std::vector<std::string>&) {
  const auto start = std::chrono::steady_clock::now();
  return RunFiber(cmd, GetGlobals().verbose, [&](const Context& ctx, const Importer& imp,
                                                 std::ostream& out) -> Status {
    // A failure returns from the lambda at this point with the step's name added, so the summary
    // below is printed only after a complete harvest.
    DV_ASSIGN_WRAP(const auto r, imp.HarvestCESAR2(ctx), "harvest CESAR2");
    out << fmt::format(
               "CESAR2 harvest complete in {}\n  Nodes:        {}\n  Areas:        {}\n"
               "  Connectivity: {}\n",
               Since(start), r.nodes_imported, r.areas_imported, r.connectivity_imported)
        << std::flush;
    return {};
  });
}

// Same course as the harvest: time everything, run one importer call, print the summary only on
// success. The import reports created nodes as well as imported areas.
Status RunFiberImportFMO(Command& cmd, const std::vector<std::string>&) {
  const auto start = std::chrono::steady_clock::now();
  return RunFiber(cmd, GetGlobals().verbose, [&](const Context& ctx, const Importer& imp,
                                                 std::ostream& out) -> Status {
    DV_ASSIGN_WRAP(const auto r, imp.ImportFMO(ctx), "import FMO");
    out << fmt::format("FMO import complete in {}\n  Areas imported: {}\n  Nodes created:  {}\n",
                       Since(start), r.areas_imported, r.nodes_created)
        << std::flush;
    return {};
  });
}

// Needs no data from the harvest command's process: the importer gets its own database handle and
// client from RunFiber, as for every command here.
Status RunFiberLinkFMO(Command& cmd, const std::vector<std::string>&) {
  const auto start = std::chrono::steady_clock::now();
  return RunFiber(cmd, GetGlobals().verbose, [&](const Context& ctx, const Importer& imp,
                                                 std::ostream& out) -> Status {
    DV_ASSIGN_WRAP(const auto r, imp.LinkFMO(ctx), "link FMO");
    out << fmt::format("FMO spatial link complete in {}\n  Fastigheter linked: {}\n",
                       Since(start), r.fastigheter_linked)
        << std::flush;
    return {};
  });
}

// Appends to `out` and writes nothing itself. An empty map leaves no trace, not even the heading.
// Rows come in key order, because std::map iterates that way; a key longer than 20 characters is
// not cut but pushes its count to the right.
void PrintSection(std::string& out, const char* heading,
                  const std::map<std::string, std::int64_t>& counts) {
  if (counts.empty()) return;
  out += fmt::format("\n{}\n", heading);
  for (const auto& [key, n] : counts) out += fmt::format("  {:<20} {}\n", key, n);
}

Status RunFiberStats(Command& cmd, const std::vector<std::string>&) {
  // Counting needs no step lines: never verbose.
  return RunFiber(cmd, false, [](const Context& ctx, const Importer& imp,
                                 std::ostream& out) -> Status {
    // The error passes on as it is, without the added step name that the other three commands give
    // theirs.
    DV_ASSIGN(const auto s, imp.GetStats(ctx));
    std::string rule;
    // The box-drawing character takes several bytes in UTF-8, so the std::string constructor that
    // repeats a single char cannot build this line; the loop appends the whole sequence 39 times.
    for (int i = 0; i < 39; ++i) rule += "\u2550";
    // The report is collected in one string and written once at the end, with the same rule
    // closing it.
    std::string text = "Fiber Registry Statistics\n" + rule + "\n";
    text += fmt::format("  Total nodes:        {}\n  Total areas:        {}\n"
                        "  Total availability: {}\n",
                        s.total_nodes, s.total_areas, s.total_availability);
    PrintSection(text, "Nodes by provider:", s.nodes_by_provider);
    PrintSection(text, "Areas by provider:", s.areas_by_provider);
    PrintSection(text, "Availability by status:", s.availability_by_status);
    text += rule + "\n";
    out << text << std::flush;
    return {};
  });
}

}  // namespace

// Registers the group, its two flags and the four subcommands. The flags only feed the settings;
// no handler looks at them directly.
void AddFiberCommands(Command& root) {
  auto& group = root.AddCommand("fiber", "Fiber infrastructure data commands");
  group.long_desc = kGroupLong;
  auto& pf = group.PersistentFlags();
  pf.AddString("fiber-url", 0, "", "fiber middleware base URL");
  pf.AddString("fiber-key", 0, "", "fiber middleware API key");
  MustBindPFlag("fiber.base_url", group, "fiber-url");
  MustBindPFlag("fiber.api_key", group, "fiber-key");

  // `run` is a plain function pointer, so a handler listed here cannot be a lambda with captures.
  // The texts are string literals and live for the whole program, so nothing depends on the table
  // after this function returns.
  struct Sub {
    const char* name;
    const char* short_help;
    const char* long_help;
    Status (*run)(Command&, const std::vector<std::string>&);
  };
  const Sub subs[] = {
      {"harvest-cesar2", "Harvest CESAR2 nodes, areas, and connectivity from fiber middleware",
       kHarvestLong, RunFiberHarvestCESAR2},
      {"import-fmo", "Import FMO area polygons from fiber middleware", kImportFMOLong,
       RunFiberImportFMO},
      {"link-fmo", "Spatial join FMO areas to fastigheter", kLinkFMOLong, RunFiberLinkFMO},
      {"stats", "Show fiber registry statistics", "", RunFiberStats},
  };
  for (const Sub& s : subs) {
    // Taken by reference, so that the assignments below reach the registered command and not a
    // copy of it.
    auto& c = group.AddCommand(s.name, s.short_help);
    c.long_desc = s.long_help;
    // Extra arguments are accepted and have no effect: the four handlers leave their argument list
    // unnamed and unread.
    c.args = common::cmdline::ArbitraryArgs();
    c.run = s.run;
  }
}

}  // namespace dv::cli
