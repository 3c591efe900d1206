// `migrate`: applies the schema migrations by running the external program `atlas` over the
// migrations directory. It opens no database client of its own.
#include "cli/migrate.h"

#include <sys/stat.h>

#include <cerrno>
#include <ostream>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/root.h"
#include "common/process.h"
#include "common/settings/store.h"
#include "common/text.h"
#include "database/conninfo.h"
#include "database/url.h"

namespace dv::cli {

constexpr const char* kMigrateLong =
    "Apply pending database schema migrations using Atlas.\n"
    "\n"
    "Reads the migrations directory from config (database.migrations_dir),\n"
    "defaulting to /usr/share/dorvelanth/migrations. Override with --dir flag.\n"
    "\n"
    "The database URL is read from config (database.url).";

// One line that installs the program through a package manager (no script piped to a shell).
constexpr const char* kAtlasInstall = "brew install ariga/tap/atlas";

// Rebuilds the URL from its parsed parts instead of editing the text, so a query of
// sslmode=disable&search_path=app comes back as sslmode=disable.
std::string AtlasURL(std::string_view url) {
  auto parsed = database::ParseUrl(url);
  if (!parsed.ok()) return std::string(url);
  database::Url u = std::move(parsed).value();
  std::vector<database::QueryParam> kept;
  for (auto& p : database::ParseQuery(u.raw_query)) {
    if (p.key != "search_path") kept.push_back(std::move(p));
  }
  u.raw_query = database::EncodeQuery(std::move(kept));
  u.force_query = false;
  std::string out = database::RenderUrl(u);
  constexpr std::string_view kShort = "postgres://";
  if (out.rfind(kShort, 0) == 0) out = "postgresql://" + out.substr(kShort.size());
  return out;
}

// Builds both forms from one rewritten URL: the masked one for display and the one without secrets
// for the command line. A conninfo string becomes a URL first, so the later steps deal with URLs
// only.
Result<AtlasTarget> AtlasTargetFor(std::string_view database_url) {
  std::string url(database_url);
  if (database::IsConninfo(url)) {
    DV_ASSIGN_WRAP(url, database::ConninfoToUrl(url), "invalid database URL");
  }
  // AtlasURL hands back text it cannot parse, so without this check a malformed URL, password
  // included, could go on towards the command line.
  DV_TRY_WRAP(database::ParseUrl(url), "invalid database URL");
  AtlasTarget t;
  const std::string rewritten = AtlasURL(url);
  t.shown = database::SanitizeDBURL(rewritten);
  auto [bare, secrets] = database::SplitSecrets(rewritten);
  t.url = std::move(bare);
  // The variables the PostgreSQL drivers read for these parameters.
  for (auto& s : secrets) {
    if (s.key == "password") {
      t.env["PGPASSWORD"] = std::move(s.value);
    } else if (s.key == "sslpassword") {
      t.env["PGSSLPASSWORD"] = std::move(s.value);
    } else {
      // A secret with no variable above ends the run, as dropping it would leave atlas without a
      // setting the URL asked for. The message gives the parameter's name but not its value.
      return Errorf("invalid database URL: parameter {} cannot be passed on safely",
                    common::Quote(s.key));
    }
  }
  return t;
}

namespace {

// Checks the directory, the program and the URL in that order and before the dry-run exit, so a
// dry run also fails on a missing directory, a missing atlas or a bad URL.
Status RunMigrate(Command& cmd, const std::string& dir_flag) {
  const auto& cfg = common::settings::Global();
  const std::string dir = dir_flag.empty() ? cfg.GetString("database.migrations_dir") : dir_flag;

  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    return Errorf(
        "migrations directory not found: {}\n  Install dorvelanth .deb or use --dir to specify "
        "path",
        dir);
  }
  auto atlas = common::LookPath("atlas");
  if (!atlas.ok()) return Errorf("atlas not found in PATH\n  Install: {}", kAtlasInstall);

  DV_ASSIGN(AtlasTarget target, AtlasTargetFor(cfg.GetString("database.url")));
  auto& out = cmd.Out();
  if (GetGlobals().verbose) {
    out << fmt::format("Atlas:      {}\n", *atlas);
    out << fmt::format("Migrations: {}\n", dir);
    out << fmt::format("Database:   {}\n", target.shown);
  }
  if (GetGlobals().dry_run) {
    out << "Dry run \xE2\x80\x94 would run: atlas migrate apply\n";
    out << fmt::format("  --dir file://{}\n", dir);
    out << fmt::format("  --url {}\n", target.shown);
    return {};
  }

  // Secrets go to the program through its environment, not its command line, where every
  // local user could read them.
  common::ProgramRun run;
  run.path = *atlas;
  run.argv = {"atlas", "migrate", "apply", "--dir", "file://" + dir, "--url", target.url};
  for (auto& [name, value] : target.env) run.env[name] = value;
  out.flush();  // our lines before the program's own output
  auto ran = common::RunProgram(run);
  if (!ran.ok()) return std::move(ran).error().Wrap("atlas migrate apply failed");
  out << "Migrations applied successfully\n";
  return {};
}

}  // namespace

void AddMigrateCommand(Command& root) {
  auto& cmd = root.AddCommand("migrate", "Run database migrations");
  cmd.long_desc = kMigrateLong;
  auto& flag = cmd.Flags().AddString("dir", 0, "", "Migrations directory (overrides config)");
  // The flag is captured by reference and read when the command runs, since its value is not known
  // at registration; the flag object must outlive this lambda.
  cmd.run = [&flag](Command& self, const std::vector<std::string>&) -> Status {
    return RunMigrate(self, flag.AsString());
  };
}

}  // namespace dv::cli
