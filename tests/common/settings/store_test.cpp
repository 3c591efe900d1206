#include "common/settings/store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "common/cmdline/flags.h"
#include "support/temp_dir.h"

namespace dv::common::settings {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(SettingsStore, PrecedenceFlagOverEnvOverFileOverDefault) {
  TempDir dir;
  auto file = dir.write("c.yaml", "database:\n  url: from-file\n");
  struct Case {
    bool file;
    const char* env;         // DVT_DATABASE_URL (nullptr: unset)
    const char* bound_env;   // EXTRA_URL (nullptr: unset)
    const char* flag;        // given on the command line (nullptr: not given)
    const char* want;
  };
  const Case cases[] = {
      {false, nullptr, nullptr, nullptr, "built-in"},
      {true, nullptr, nullptr, nullptr, "from-file"},
      {true, "from-env", nullptr, nullptr, "from-env"},
      {true, "", nullptr, nullptr, "from-file"},  // empty counts as unset
      {true, nullptr, "from-bound-env", nullptr, "from-bound-env"},
      {true, "from-env", "from-bound-env", nullptr, "from-env"},
      {true, "from-env", nullptr, "from-flag", "from-flag"},
      {true, "from-env", nullptr, "", ""},  // a flag given empty still wins
  };
  for (const auto& c : cases) {
    Store s;
    s.set_env_prefix("DVT");
    s.set_default("database.url", std::string("built-in"));
    s.bind_env("database.url", {"EXTRA_URL"});
    cmdline::FlagSet fs;
    auto& f = fs.add_string("db-url", 0, "flag-default", "");
    s.bind_flag("database.url", &f);
    if (c.file) {
      ASSERT_TRUE(s.read_file(file.string()).ok());
    }
    if (c.flag) {
      ASSERT_TRUE(f.set(c.flag).ok());
    }
    ScopedEnv e1("DVT_DATABASE_URL", c.env);
    ScopedEnv e2("EXTRA_URL", c.bound_env);
    EXPECT_EQ(s.get_string("database.url"), c.want)
        << "file=" << c.file << " env=" << (c.env ? c.env : "-")
        << " flag=" << (c.flag ? c.flag : "-");
  }
}

TEST(SettingsStore, OneKeyBoundToTheFlagsOfTwoCommands) {
  Store s;
  cmdline::FlagSet sync, all;
  auto& a = sync.add_string("username", 0, "", "");
  auto& b = all.add_string("username", 0, "", "");
  s.bind_flag("lantmateriet.username", &a);
  s.bind_flag("lantmateriet.username", &b);
  s.bind_flag("lantmateriet.username", &b);  // binding twice changes nothing
  s.set_default("lantmateriet.username", std::string());
  ScopedEnv env("DVT_LANTMATERIET_USERNAME", "from-env");
  s.set_env_prefix("DVT");
  EXPECT_EQ(s.get_string("lantmateriet.username"), "from-env");
  // Whichever command's flag was given wins.
  ASSERT_TRUE(b.set("from-sync-all").ok());
  EXPECT_EQ(s.get_string("lantmateriet.username"), "from-sync-all");
  Store t;
  t.bind_flag("k", &a);
  t.bind_flag("k", &b);
  ASSERT_TRUE(a.set("from-sync").ok());
  EXPECT_EQ(t.get_string("k"), "from-sync");
}

TEST(SettingsStore, FlagDefaultCountsOnlyWithoutBuiltInDefault) {
  Store s;
  cmdline::FlagSet fs;
  auto& f = fs.add_string("server", 0, "ns.example", "");
  s.bind_flag("dns.iis.server", &f);
  EXPECT_EQ(s.get_string("dns.iis.server"), "ns.example");
  s.set_default("dns.iis.server", std::string("builtin"));
  EXPECT_EQ(s.get_string("dns.iis.server"), "builtin");
  EXPECT_FALSE(s.is_set("no.such.key"));
  EXPECT_EQ(s.get_string("no.such.key"), "");
  EXPECT_EQ(s.get_int("no.such.key"), 0);
}

TEST(SettingsStore, EveryFileFormatNestsSections) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"c.yaml", "Database:\n  URL: u\n  max_open_connections: 7\n  conn_max_lifetime: 90s\n"},
      {"c.yml", "database:\n  url: u\n  max_open_connections: 7\n  conn_max_lifetime: 90s\n"},
      {"c.json",
       R"({"database": {"url": "u", "max_open_connections": 7, "conn_max_lifetime": "90s"}})"},
      {"c.toml", "[database]\nurl = \"u\"\nmax_open_connections = 7\nconn_max_lifetime = \"90s\"\n"},
      {"c.env", "# comment\ndatabase.url=u\nexport database.max_open_connections=7\n"
                "database.conn_max_lifetime=\"90s\"\n"},
      {"c.dotenv", "database.url = u\ndatabase.max_open_connections=7\n"
                   "database.conn_max_lifetime='90s'\n"},
  };
  for (const auto& c : cases) {
    Store s;
    auto p = dir.write(c.name, c.text);
    ASSERT_TRUE(s.read_file(p.string()).ok()) << c.name;
    EXPECT_EQ(s.get_string("database.url"), "u") << c.name;
    EXPECT_EQ(s.get_int("database.max_open_connections"), 7) << c.name;
    EXPECT_EQ(s.get_duration("database.conn_max_lifetime"), 90s) << c.name;
  }
}

TEST(SettingsStore, BlankKeysInTheFileLeaveTheDefault) {
  TempDir dir;
  for (auto [name, text] : std::vector<std::pair<const char*, const char*>>{
           {"c.yaml", "database:\n  url:\n  max_open_connections: ~\n  conn_max_lifetime: \"\"\n"},
           {"c.json", R"({"database": {"url": null, "max_open_connections": null,)"
                      R"( "conn_max_lifetime": ""}})"},
       }) {
    Store s;
    s.set_default("database.url", std::string("d"));
    s.set_default("database.max_open_connections", std::int64_t{25});
    s.set_default("database.conn_max_lifetime", std::string("30m"));
    auto p = dir.write(name, text);
    ASSERT_TRUE(s.read_file(p.string()).ok()) << name;
    EXPECT_EQ(s.get_string("database.url"), "d") << name;
    EXPECT_EQ(s.get_int("database.max_open_connections"), 25) << name;
    // An explicit empty text is a value, and reads as zero.
    EXPECT_EQ(s.get_duration("database.conn_max_lifetime"), 0ns) << name;
  }
}

TEST(SettingsStore, BadOrUnsupportedFilesLeaveNoValues) {
  TempDir dir;
  for (auto [name, text] : std::vector<std::pair<const char*, const char*>>{
           {"c.ini", "[database]\nurl=u\n"},
           {"c.properties", "database.url=u\n"},
           {"c.yaml", "database: [unclosed\n"},
           {"c.json", "{\"database\": "},
           {"c.toml", "[database\n"},
           {"c.YAML", "database:\n  url: u\n"},  // extension compared as written
       }) {
    Store s;
    s.set_default("database.url", std::string("d"));
    auto p = dir.write(name, text);
    EXPECT_FALSE(s.read_file(p.string()).ok()) << name;
    EXPECT_EQ(s.get_string("database.url"), "d") << name;
  }
  // A directory that bears a configuration file's name is not one.
  std::filesystem::create_directory(dir / "conf.yaml");
  Store d;
  EXPECT_FALSE(d.read_file((dir / "conf.yaml").string()).ok());
  Store s;
  EXPECT_FALSE(s.read_file((dir / "missing.yaml").string()).ok());
  EXPECT_FALSE(s.has_file_values());
}

TEST(SettingsStore, Conversions) {
  struct IntCase {
    Value v;
    std::int64_t want;
  };
  const IntCase ints[] = {
      {std::string("25"), 25}, {std::string("0x10"), 16}, {std::string("010"), 8},
      {std::string("10.0"), 10}, {std::string("ten"), 0}, {std::string(""), 0},
      {std::int64_t{7}, 7},    {2.9, 2},                  {true, 1},
  };
  for (const auto& c : ints) EXPECT_EQ(to_int(c.v), c.want) << to_string(c.v);
  struct DurCase {
    Value v;
    Duration want;
  };
  const DurCase durs[] = {
      {std::string("30m"), 30min},        {std::string("1.1s"), 1100ms},
      {std::string("300"), 300ns},        {std::int64_t{300}, 300ns},
      {std::string("soon"), 0ns},         {std::string("5 minutes"), 0ns},
      {std::string("1h30m"), 90min},
  };
  for (const auto& c : durs) EXPECT_EQ(to_duration(c.v), c.want) << to_string(c.v);
  EXPECT_EQ(to_string(Value(std::int64_t{-3})), "-3");
  EXPECT_EQ(to_string(Value(1.5)), "1.5");
  EXPECT_EQ(to_string(Value(true)), "true");
  EXPECT_TRUE(to_bool(Value(std::string("True"))));
  EXPECT_FALSE(to_bool(Value(std::string("yes"))));
}

TEST(SettingsStore, EnvironmentNamesAndListValues) {
  Store s;
  s.set_env_prefix("DORVELANTH");
  EXPECT_EQ(s.env_name("lantmateriet.username"), "DORVELANTH_LANTMATERIET_USERNAME");
  ScopedEnv e("DORVELANTH_DATABASE_MAX_OPEN_CONNECTIONS", "0x10");
  EXPECT_EQ(s.get_int("database.max_open_connections"), 16);
  cmdline::FlagSet fs;
  auto& f = fs.add_strings("kommun", 0, {}, "");
  s.bind_flag("x.kommun", &f);
  ASSERT_TRUE(f.set("0180,0181").ok());
  EXPECT_EQ(s.get_strings("x.kommun"), (std::vector<std::string>{"0180", "0181"}));
}

}  // namespace
}  // namespace dv::common::settings
