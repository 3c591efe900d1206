// `dorvelanth migrate` with a stand-in `atlas` on the search path that records how it was run.
#include "cli/migrate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <utility>

#include "config/defaults.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::ReadFile;
using testsupport::RunDorvelanth;
using testsupport::RunOptions;
using testsupport::TempDir;

TEST(AtlasURL, RewritesForTheMigrationProgram) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {config::kDefaultDatabaseURL,
       "postgresql://dorvelanth@localhost:23432/dorvelanth?sslmode=disable"},
      {"postgres://u@h/db?search_path=a,b", "postgresql://u@h/db"},
      {"postgresql://u@h:5/db?sslmode=require", "postgresql://u@h:5/db?sslmode=require"},
      {"postgres://u@h/db?b=2&a=1&search_path=x&a=0&c=x%20y",
       "postgresql://u@h/db?a=1&a=0&b=2&c=x+y"},
      {"postgres://u:p%40ss@h/db", "postgresql://u:p%40ss@h/db"},
      {"postgres://u:p%zz@h/db?search_path=x", "postgres://u:p%zz@h/db?search_path=x"},
      {"mysql://u@h/db?search_path=x", "mysql://u@h/db"},
  };
  for (const auto& c : cases) EXPECT_EQ(AtlasURL(c.in), c.want) << c.in;
}

TEST(AtlasTargetFor, SecretsGoToTheEnvironmentAndKeyValueStringsBecomeURLs) {
  struct Case {
    std::string in, url, shown;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"host=db.example port=5433 user=admin password='s3 cret' dbname=dorvelanth "
       "sslmode=require search_path=a,b",
       "postgresql://admin@db.example:5433/dorvelanth?sslmode=require",
       "postgresql://***:***@db.example:5433/dorvelanth?sslmode=require",
       {{"PGPASSWORD", "s3 cret"}}},
      {"postgres://u:pw@h/db?sslpassword=k3y&sslkey=/k.pem",
       "postgresql://u@h/db?sslkey=%2Fk.pem",
       "postgresql://***:***@h/db?sslkey=%2Fk.pem&sslpassword=***",
       {{"PGPASSWORD", "pw"}, {"PGSSLPASSWORD", "k3y"}}},
      {"host=/run/postgresql dbname=x sslpassword=k",
       "postgresql:///x?host=%2Frun%2Fpostgresql",
       "postgresql:///x?host=%2Frun%2Fpostgresql&sslpassword=***",
       {{"PGSSLPASSWORD", "k"}}},
      {"postgres://u@h/db", "postgresql://u@h/db", "postgresql://***:***@h/db", {}},
  };
  for (const auto& c : cases) {
    auto t = AtlasTargetFor(c.in);
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().Message();
    EXPECT_EQ(t->url, c.url) << c.in;
    EXPECT_EQ(t->shown, c.shown) << c.in;
    EXPECT_EQ(t->env, c.env) << c.in;
  }
  // What cannot be taken apart is refused rather than handed on with its secret inside.
  const std::pair<std::string, std::string> refused[] = {
      {"host=db password='s3cret",
       "invalid database URL: unterminated quoted value in "
       "connection string"},
      {"postgres://u:s3cret%zz@h/db", "invalid database URL: invalid percent-escape in URL"},
  };
  for (const auto& [in, want] : refused) {
    auto t = AtlasTargetFor(in);
    ASSERT_FALSE(t.ok()) << in;
    EXPECT_EQ(t.error().Message(), want);
  }
}

// A working directory with a migrations folder and a fake `atlas` that writes its arguments
// and its PGPASSWORD to files, prints a line and exits with $FAKE_ATLAS_STATUS.
struct MigrateDir {
  TempDir dir;
  std::string bin, migrations, args_file, env_file, ssl_env_file;
  MigrateDir() {
    bin = (dir / "bin").string();
    migrations = (dir / "migrations").string();
    std::filesystem::create_directories(migrations);
    args_file = (dir / "atlas-args").string();
    env_file = (dir / "atlas-env").string();
    ssl_env_file = (dir / "atlas-ssl-env").string();
    auto script = dir.Write("bin/atlas",
                            "#!/bin/sh\n"
                            "printf '%s\\n' \"$@\" > '" +
                                args_file +
                                "'\n"
                                "printf '%s' \"${PGPASSWORD-<unset>}\" > '" +
                                env_file +
                                "'\n"
                                "printf '%s' \"${PGSSLPASSWORD-<unset>}\" > '" +
                                ssl_env_file +
                                "'\n"
                                "echo 'atlas: applying'\n"
                                "exit ${FAKE_ATLAS_STATUS:-0}\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  RunOptions Opts(bool with_atlas = true) const {
    RunOptions o = testsupport::IsolatedIn(dir.Str());
    o.env["PATH"] = (with_atlas ? bin + ":" : std::string()) + "/usr/bin:/bin";
    return o;
  }
};

TEST(Migrate, RunsAtlasWithThePasswordOutOfItsCommandLine) {
  MigrateDir s;
  auto r = RunDorvelanth(
      {"migrate", "--dir", s.migrations, "--db-url",
       "postgres://admin:s3cret@db.example:5432/dorvelanth?sslmode=disable&search_path=a,b"},
      s.Opts());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "atlas: applying\nMigrations applied successfully\n");
  EXPECT_EQ(ReadFile(s.args_file),
            "migrate\napply\n--dir\nfile://" + s.migrations +
                "\n--url\npostgresql://admin@db.example:5432/dorvelanth?sslmode=disable\n");
  EXPECT_EQ(ReadFile(s.env_file), "s3cret");
}

TEST(Migrate, VerboseAndDryRun) {
  MigrateDir s;
  // The directory from the configuration when --dir is empty.
  auto opts = s.Opts();
  opts.env["DORVELANTH_DATABASE_MIGRATIONS_DIR"] = s.migrations;
  opts.env["DORVELANTH_DATABASE_URL"] = "postgres://u:pw@h/db?search_path=x&sslmode=disable";
  const std::string head = "Atlas:      " + s.bin + "/atlas\nMigrations: " + s.migrations +
                           "\nDatabase:   postgresql://***:***@h/db?sslmode=disable\n";

  auto dry = RunDorvelanth({"migrate", "--dir", "", "-v", "--dry-run"}, opts);
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, head + "Dry run \xE2\x80\x94 would run: atlas migrate apply\n  --dir file://" +
                         s.migrations + "\n  --url postgresql://***:***@h/db?sslmode=disable\n");
  EXPECT_FALSE(std::filesystem::exists(s.args_file));

  auto verbose = RunDorvelanth({"migrate", "-v"}, opts);
  EXPECT_EQ(verbose.exit_code, 0) << verbose.err;
  EXPECT_EQ(verbose.out, head + "atlas: applying\nMigrations applied successfully\n");
  EXPECT_EQ(ReadFile(s.env_file), "pw");
}

TEST(Migrate, KeyValueConnectionStringKeepsItsSecretsOffCommandLineAndScreen) {
  MigrateDir s;
  auto opts = s.Opts();
  opts.env["DORVELANTH_DATABASE_URL"] =
      "host=db.example user=admin password=S3cretPw dbname=dv sslmode=require "
      "sslkey=/k.pem sslpassword=K3yPw search_path=a";
  const std::string url = "postgresql://admin@db.example/dv?sslkey=%2Fk.pem&sslmode=require";
  const std::string shown =
      "postgresql://***:***@db.example/dv?sslkey=%2Fk.pem&sslmode=require&sslpassword=***";

  auto dry = RunDorvelanth({"migrate", "--dir", s.migrations, "-v", "--dry-run"}, opts);
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, "Atlas:      " + s.bin + "/atlas\nMigrations: " + s.migrations +
                         "\nDatabase:   " + shown +
                         "\nDry run \xE2\x80\x94 would run: atlas migrate apply\n  --dir file://" +
                         s.migrations + "\n  --url " + shown + "\n");

  auto r = RunDorvelanth({"migrate", "--dir", s.migrations, "-v"}, opts);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const auto& text : {r.out, r.err, ReadFile(s.args_file)}) {
    EXPECT_EQ(text.find("S3cretPw"), std::string::npos) << text;
    EXPECT_EQ(text.find("K3yPw"), std::string::npos) << text;
  }
  EXPECT_EQ(ReadFile(s.args_file),
            "migrate\napply\n--dir\nfile://" + s.migrations + "\n--url\n" + url + "\n");
  EXPECT_EQ(ReadFile(s.env_file), "S3cretPw");
  EXPECT_EQ(ReadFile(s.ssl_env_file), "K3yPw");

  // A URL that cannot be taken apart never reaches the program.
  opts.env["DORVELANTH_DATABASE_URL"] = "postgres://admin:S3cretPw%zz@db.example/dv";
  std::filesystem::remove(s.args_file);
  auto bad = RunDorvelanth({"migrate", "--dir", s.migrations}, opts);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "Error: invalid database URL: invalid percent-escape in URL\n");
  EXPECT_FALSE(std::filesystem::exists(s.args_file));
}

TEST(Migrate, Failures) {
  MigrateDir s;
  struct Case {
    std::vector<std::string> args;
    bool with_atlas;
    std::string status;  // FAKE_ATLAS_STATUS
    std::string err, out;
  };
  const Case cases[] = {
      {{"migrate", "--dir", s.dir.Str() + "/nope"},
       true,
       "",
       "Error: migrations directory not found: " + s.dir.Str() +
           "/nope\n  Install dorvelanth .deb or use --dir to specify path\n",
       ""},
      // A dry run still needs the directory and the program.
      {{"migrate", "--dir", s.migrations, "--dry-run"},
       false,
       "",
       "Error: atlas not found in PATH\n  Install: brew install ariga/tap/atlas\n",
       ""},
      {{"migrate", "--dir", s.migrations},
       true,
       "3",
       "Error: atlas migrate apply failed: exit status 3\n",
       "atlas: applying\n"},
  };
  for (const auto& c : cases) {
    auto opts = s.Opts(c.with_atlas);
    if (!c.status.empty()) opts.env["FAKE_ATLAS_STATUS"] = c.status;
    auto r = RunDorvelanth(c.args, opts);
    EXPECT_EQ(r.exit_code, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(Migrate, WithoutAPasswordTheEnvironmentIsLeftAlone) {
  MigrateDir s;
  auto opts = s.Opts();
  opts.env["PGPASSWORD"] = "from-the-operator";
  // A file in place of the directory is left for the program to judge.
  auto file = s.dir.Write("not-a-dir", "x");
  auto r =
      RunDorvelanth({"migrate", "--dir", file.string(), "--db-url", "postgres://u@h/db"}, opts);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(s.env_file), "from-the-operator");
  EXPECT_EQ(ReadFile(s.args_file),
            "migrate\napply\n--dir\nfile://" + file.string() + "\n--url\npostgresql://u@h/db\n");
}

}  // namespace
}  // namespace dv::cli
