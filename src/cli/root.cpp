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

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The root's own turn in start-up: the initialiser, the global flags, the URL binding.
void addRootFlags(Command& root) {
  root.on_initialize(&initConfig);
  auto& pf = root.persistent_flags();
  Globals& g = globals();
  pf.add_string("config", 0, "",
                "config file (default: ./dorvelanth.yaml or /etc/dorvelanth/dorvelanth.yaml)",
                &g.cfgFile);
  pf.add_bool("verbose", 'v', false, "verbose output", &g.verbose);
  pf.add_bool("dry-run", 0, false, "preview changes without applying", &g.dryRun);
  pf.add_bool("fast", 0, false, "use PostgreSQL COPY for 10-20x faster bulk imports", &g.fast);
  pf.add_string("db-url", 0, "", "database connection URL");
  mustBindPFlag("database.url", root, "db-url");
}

std::unique_ptr<Command> buildRoot() {
  auto root = std::make_unique<Command>("dorvelanth", "Unified registry of Swedish addresses");
  root->long_desc = kLongDescription;
  // Command groups attach themselves in a fixed order; flags are bound to keys here.
  AddArsredovisningCommands(*root);
  addChangelogCommand(*root);
  addHealthCommand(*root);
  addLantmaterietCommands(*root);
  addMigrateCommand(*root);
  addRootFlags(*root);
  addStatusCommand(*root);
  addVersionCommand(*root);
  common::cmdline::add_completion_commands(*root);
  return root;
}

}  // namespace

Globals& globals() {
  static Globals g;
  return g;
}

std::string& versionText() {
  static std::string v = "dev";
  return v;
}

Command& rootCmd() {
  static std::unique_ptr<Command> root = buildRoot();
  return *root;
}

void mustBindPFlag(std::string_view key, Command& cmd, std::string_view flag) {
  const common::cmdline::Flag* f = cmd.find_inherited_flag(flag);
  if (!f) f = cmd.flags().lookup(flag);
  if (!f) f = cmd.persistent_flags().lookup(flag);
  if (!f) {
    // A programming error: stop before any command runs.
    std::cerr << fmt::format("fatal: cannot bind configuration key {} to flag --{} of {}: no such flag\n",
                             key, flag, cmd.command_path());
    std::exit(2);
  }
  common::settings::global().bind_flag(key, f);
}

void initConfig() {
  auto& store = common::settings::global();
  config::SetDefaults();
  store.set_env_prefix("DORVELANTH");
  std::string file = globals().cfgFile;
  if (file.empty()) {
    for (const char* candidate : {"dorvelanth.yaml", "/etc/dorvelanth/dorvelanth.yaml"}) {
      if (exists(candidate)) {
        file = candidate;
        break;
      }
    }
  }
  if (file.empty()) return;
  // A missing, unreadable or unparsable file is not reported: the run goes on without it.
  if (store.read_file(file).ok() && globals().verbose) {
    std::cerr << "Using config file: " << file << "\n";
  }
}

void setExitStatus(int status) { g_exit_status = status; }

int Execute(const std::vector<std::string>& args) {
  g_exit_status = 0;
  Status st = rootCmd().execute(args);
  std::cout.flush();
  if (!st.ok()) return 1;
  return g_exit_status;
}

}  // namespace dv::cli
