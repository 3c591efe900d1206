/*
 * Builds the command tree once and runs a command line against it. The first call of RootCmd
 * attaches the command groups, whose flags can be tied to settings keys through MustBindPFlag.
 * Execute passes the arguments to that tree, and InitConfig, registered as its initialiser, fills
 * the global settings store with defaults, the environment prefix and at most one file. Parsed
 * global switches land in the one Globals object, and a command's own exit status travels back to
 * Execute through g_exit_status.
 */
#include "cli/root.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "cli/commands.h"
#include "common/settings/store.h"
#include "config/defaults.h"

namespace dv::cli {
namespace {

constexpr const char* kLongDescription =
    "Dorvelanth is a unified address registry that combines authoritative\n"
    "Swedish government data sources into a queryable, enriched address database.\n"
    "\n"
    "Data sources:\n"
    "  - Lantm\xC3\xA4teriet (base addresses with geodata)\n"
    "  - Bolagsverket HVD (company registrations)\n"
    "  - SCB F\xC3\xB6retagsregistret (business operations)";

int g_exit_status = 0;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The root's own turn in start-up: the initialiser, the global flags, the URL binding.
void AddRootFlags(Command& root) {
  // InitConfig reads cfg_file and verbose from Globals, so it gives the right result only after
  // the flags have been parsed.
  root.OnInitialize(&InitConfig);
  auto& pf = root.PersistentFlags();
  Globals& g = GetGlobals();
  pf.AddString("config", 0, "",
                "config file (default: ./dorvelanth.yaml or /etc/dorvelanth/dorvelanth.yaml)",
                &g.cfg_file);
  pf.AddBool("verbose", 'v', false, "verbose output", &g.verbose);
  pf.AddBool("dry-run", 0, false, "preview changes without applying", &g.dry_run);
  pf.AddBool("fast", 0, false, "use PostgreSQL COPY for 10-20x faster bulk imports", &g.fast);
  pf.AddString("db-url", 0, "", "database connection URL");
  MustBindPFlag("database.url", root, "db-url");
}

std::unique_ptr<Command> BuildRoot() {
  auto root = std::make_unique<Command>("dorvelanth", "Unified registry of Swedish addresses");
  root->long_desc = kLongDescription;
  // Command groups attach themselves in a fixed order; flags are bound to keys here.
  AddArsredovisningCommands(*root);
  AddBrfCommands(*root);
  AddChangelogCommand(*root);
  AddDnsCommands(*root);
  AddFiberCommands(*root);
  AddHealthCommand(*root);
  AddImportCommands(*root);
  AddLantmaterietCommands(*root);
  AddMigrateCommand(*root);
  AddRootFlags(*root);
  AddRefreshCommand(*root);
  AddScbapiCommands(*root);
  AddStatusCommand(*root);
  AddSyncCommands(*root);
  AddVersionCommand(*root);
  common::cmdline::AddCompletionCommands(*root);
  return root;
}

}  // namespace

Globals& GetGlobals() {
  static Globals g;
  return g;
}

std::string& VersionText() {
  static std::string v = "dev";
  return v;
}

Command& RootCmd() {
  // The functions that attach groups must use the root they are handed: calling RootCmd() from
  // inside BuildRoot would re-enter this static's initialisation, which is undefined behaviour.
  static std::unique_ptr<Command> root = BuildRoot();
  return *root;
}

void MustBindPFlag(std::string_view key, Command& cmd, std::string_view flag) {
  const common::cmdline::Flag* f = cmd.FindInheritedFlag(flag);
  if (!f) f = cmd.Flags().Lookup(flag);
  // This lookup covers flags a command declares for its subcommands, such as db-url on the root.
  if (!f) f = cmd.PersistentFlags().Lookup(flag);
  if (!f) {
    // A programming error: stop before any command runs.
    std::cerr << fmt::format("fatal: cannot bind configuration key {} to flag --{} of {}: no such flag\n",
                             key, flag, cmd.CommandPath());
    std::exit(2);
  }
  common::settings::Global().BindFlag(key, f);
}

void InitConfig() {
  auto& store = common::settings::Global();
  config::SetDefaults();
  store.SetEnvPrefix("DORVELANTH");
  std::string file = GetGlobals().cfg_file;
  if (file.empty()) {
    // Searched only without --config. The first path that exists wins and the files are not
    // merged, so one in the working directory hides the one under /etc.
    for (const char* candidate : {"dorvelanth.yaml", "/etc/dorvelanth/dorvelanth.yaml"}) {
      if (Exists(candidate)) {
        file = candidate;
        break;
      }
    }
  }
  if (file.empty()) return;
  // A missing, unreadable or unparsable file is not reported: the run goes on without it.
  if (store.ReadFile(file).ok() && GetGlobals().verbose) {
    std::cerr << "Using config file: " << file << "\n";
  }
}

void SetExitStatus(int status) { g_exit_status = status; }

int Execute(const std::vector<std::string>& args) {
  g_exit_status = 0;
  Status st = RootCmd().Execute(args);
  std::cout.flush();
  // An error outranks a requested status: after SetExitStatus(3), a command returning an error
  // still yields 1, and one returning success yields 3.
  if (!st.ok()) return 1;
  return g_exit_status;
}

}  // namespace dv::cli
