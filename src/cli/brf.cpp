// `brf`: the housing-cooperative registry's commands, one operation of the registry importer
// each: load the seed file, enrich from the statistics office and the company register, link
// to land-survey properties, and show the registry's counts.
#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/connect.h"
#include "cli/root.h"
#include "common/context.h"
#include "common/duration.h"
#include "database/client.h"
#include "importer/brf/importer.h"

namespace dv::cli {
namespace {

namespace brf = importer::brf;

// Registers the command group and runs each subcommand through one shared frame. A handler set in
// AddBrfCommands calls RunImportOds, RunCounted or RunStats, and these hand WithImporter a
// callable that does the actual work on a ready importer. WithImporter owns the signal handling,
// the database client and the importer for the length of that call, so a callable must not keep
// references to them. Errors travel back as the returned Status, and a summary is written only
// after the importer's operation has succeeded.
constexpr const char* kDefaultSeedFile = "docs/brf_registry_seed.csv";

// The subcommands are listed here by hand, so a command added to or renamed in AddBrfCommands
// needs the same change in this text.
constexpr const char* kGroupLong =
    "Commands for managing the BRF registry.\n"
    "\n"
    "The BRF registry combines data from multiple sources:\n"
    "  - ODS/CSV seed file with ~3,953 BRFs (coordinates, telestation data)\n"
    "  - SCB foretag_api enrichment (municipality, status)\n"
    "  - Bolagsverket companies enrichment (registration date)\n"
    "  - Lantm\xC3\xA4teriet spatial join (fastighet link)\n"
    "\n"
    "Examples:\n"
    "  dorvelanth brf import-ods                             # Import seed data\n"
    "  dorvelanth brf import-scb                             # Enrich from SCB\n"
    "  dorvelanth brf import-bolagsverket                    # Enrich from BV\n"
    "  dorvelanth brf link-fastigheter                       # Spatial join to properties\n"
    "  dorvelanth brf stats                                  # Show registry statistics";

// Describes what ImportCsv does with the rows. Nothing here enforces the coordinate limits or the
// number format, so the text has to be kept in step with the importer by hand.
constexpr const char* kImportOdsLong =
    "Imports BRF records from the CSV seed file (converted from ODS).\n"
    "\n"
    "Uses upsert (INSERT ON CONFLICT) so existing enrichment data\n"
    "(fastighet links, SCB/BV enrichments) is preserved across re-imports.\n"
    "New BRFs are inserted; existing ones have their seed columns updated.\n"
    "After import, WGS84 coordinates are converted to SWEREF99 TM geometry.\n"
    "\n"
    "Org numbers are normalized from 10-digit to 12-digit (16-prefix).\n"
    "Non-Swedish coordinates (lat outside 55-70, lon outside 10-25) are filtered.\n"
    "\n"
    "Examples:\n"
    "  dorvelanth brf import-ods\n"
    "  dorvelanth brf import-ods --file /path/to/custom.csv";

// The non-ASCII letters are written as UTF-8 bytes. A hex escape takes in every hex digit that
// follows it, so a letter from a to f or a digit directly after one would need the literal to be
// split; the t and r used here end the escape.
constexpr const char* kImportScbLong =
    "Updates BRF records with municipality and county data from SCB.\n"
    "Only updates BRFs where juridisk_form_kod='53' (Bostadsr\xC3\xA4ttsf\xC3\xB6rening).";

constexpr const char* kImportBvLong =
    "Updates BRF records with registration dates from Bolagsverket.\n"
    "Matches on org_nr with 16-prefix normalization (BV uses 10-digit).";

// The caveat about candidate matches appears again in the summary line of link-fastigheter; change
// both together.
constexpr const char* kLinkLong =
    "Performs ST_Within spatial join between BRF coordinates and property polygons.\n"
    "\n"
    "NOTE: The BRF postal address may not be the actual property location.\n"
    "Many BRFs register at their management company's address (e.g., \"c/o HSB\").\n"
    "The fastighet link is a CANDIDATE match for human validation in KVQ.";

// The common frame of every action: a context that SIGINT and SIGTERM cancel, the database
// client (closed on every way out), and the operation on the registry importer.
template <typename Op>
Status WithImporter(Command& cmd, bool verbose, Op op) {
  // Must outlive the call of op, which works with signals.ctx. No deadline is set, so a long
  // import runs until it finishes, fails or is cancelled by a signal.
  SignalScope signals = Context().WithSignals();
  DV_ASSIGN(auto client, OpenDatabase());
  database::CloseOnExit closer(*client);
  // Taken after the database is open, so a duration measured from it leaves out the time spent
  // connecting.
  const auto opened = std::chrono::steady_clock::now();
  // Built on the client's connection and declared after it, so the importer is destroyed first and
  // the client closed afterwards.
  brf::Importer importer(client->DB(), verbose);
  return op(signals.ctx, importer, cmd.Out(), opened);
}

using Clock = std::chrono::steady_clock;

// The lambda can capture file by reference because WithImporter calls it before returning. The
// path is handed to ImportCsv unchanged, so nothing here ties the relative default to an
// installation directory.
Status RunImportOds(Command& cmd, const std::string& file) {
  return WithImporter(cmd, GetGlobals().verbose,
                      [&](const Context& ctx, brf::Importer& imp, std::ostream& out,
                          Clock::time_point opened) -> Status {
                        // On failure the error returns from the lambda with the "import ODS"
                        // prefix, and WithImporter passes it on; the line with the count and
                        // duration is then not printed.
                        DV_ASSIGN_WRAP(const std::int64_t n, imp.ImportCsv(ctx, file),
                                       "import ODS");
                        out << fmt::format("Imported {} BRF records in {}\n", n,
                                           common::FormatDurationMs(Clock::now() - opened));
                        return {};
                      });
}

// An operation that changes registry rows, and its summary with their number.
Status RunCounted(Command& cmd, Result<std::int64_t> (brf::Importer::*op)(const Context&),
                  std::string_view summary) {
  // op is a pointer to a member function, which lets three commands share this body; such an
  // operation must take just the context and return a count.
  return WithImporter(cmd, GetGlobals().verbose,
                      [&](const Context& ctx, brf::Importer& imp, std::ostream& out,
                          Clock::time_point) -> Status {
                        DV_ASSIGN(const std::int64_t n, (imp.*op)(ctx));
                        // The summary is a run-time value, so fmt cannot check it while compiling
                        // and fmt::runtime is required. Each caller must pass a text with one {}
                        // for the count; a malformed format would throw only when the command
                        // runs.
                        out << fmt::format(fmt::runtime(summary), n);
                        return {};
                      });
}

Status RunStats(Command& cmd) {
  // The counts alone, whatever --verbose says.
  return WithImporter(
      cmd, false,
      [](const Context& ctx, brf::Importer& imp, std::ostream& out, Clock::time_point) -> Status {
        DV_ASSIGN(const brf::Stats s, imp.GetStats(ctx));
        std::string rule;
        // The line character takes three bytes, so the std::string constructor that repeats a
        // single char cannot build the rule; 39 rounds give 117 bytes.
        for (int i = 0; i < 39; ++i) rule += "\xE2\x95\x90";
        out << "BRF Registry Statistics\n" << rule << "\n";
        out << fmt::format("  Total BRFs:          {}\n", s.total);
        out << fmt::format("  Active:              {}\n", s.active);
        out << fmt::format("  With coordinates:    {}\n", s.with_coordinates);
        out << fmt::format("  With fastighet:      {}\n", s.with_fastighet);
        // The longest label fills the whole 23-character column, hence no blank before the number;
        // a longer label would mean widening the other lines too.
        out << fmt::format("  With apartment count:{}\n", s.with_apartment_count);
        out << fmt::format("  With telestation:    {}\n", s.with_telestation);
        out << fmt::format("  With broadband info: {}\n", s.with_broadband);
        out << rule << "\n";
        return {};
      });
}

}  // namespace

void AddBrfCommands(Command& root) {
  auto& group = root.AddCommand("brf", "BRF (housing cooperative) registry commands");
  group.long_desc = kGroupLong;

  auto& ods = group.AddCommand("import-ods", "Import BRF data from ODS/CSV seed file");
  ods.long_desc = kImportOdsLong;
  // AddString returns a reference to the flag, and the handler captures that reference, not a copy
  // of the text. The value is read with AsString when the command runs, so it is the parsed path
  // or else the default. The flag object must therefore stay in place for as long as the command
  // exists.
  auto& file = ods.Flags().AddString("file", 0, kDefaultSeedFile, "Path to BRF CSV seed file");
  ods.run = [&file](Command& self, const std::vector<std::string>&) -> Status {
    return RunImportOds(self, file.AsString());
  };

  auto& scb = group.AddCommand("import-scb", "Enrich BRF registry from SCB foretag_api");
  scb.long_desc = kImportScbLong;
  scb.run = [](Command& self, const std::vector<std::string>&) {
    // The summary text belongs to the operation named beside it, so the two are chosen together in
    // each of these handlers.
    return RunCounted(self, &brf::Importer::EnrichFromScb, "Enriched {} BRF records from SCB\n");
  };

  auto& bv =
      group.AddCommand("import-bolagsverket", "Enrich BRF registry from Bolagsverket companies");
  bv.long_desc = kImportBvLong;
  bv.run = [](Command& self, const std::vector<std::string>&) {
    return RunCounted(self, &brf::Importer::EnrichFromBolagsverket,
                      "Enriched {} BRF records from Bolagsverket\n");
  };

  auto& link = group.AddCommand("link-fastigheter",
                                "Link BRFs to Lantm\xC3\xA4teriet properties via spatial join");
  link.long_desc = kLinkLong;
  link.run = [](Command& self, const std::vector<std::string>&) {
    return RunCounted(
        self, &brf::Importer::LinkFastigheter,
        "Linked {} BRFs to fastigheter (candidate matches \xE2\x80\x94 validate in KVQ)\n");
  };

  auto& stats = group.AddCommand("stats", "Show BRF registry statistics");
  stats.run = [](Command& self, const std::vector<std::string>&) { return RunStats(self); };
}

}  // namespace dv::cli
