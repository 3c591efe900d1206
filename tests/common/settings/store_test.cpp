/*
 * Exercises a settings store that looks a key up among command-line flags, environment variables,
 * file values and defaults, and pins down which source wins and how text becomes a typed value.
 * The tests feed a new Store some of these sources and read the key back through its getters.
 * Environment variables belong to the whole process, so they are changed through a scope object
 * that restores them. Configuration files are written to a temporary directory first, so nothing
 * depends on files left by another run.
 */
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
  // A null value removes the variable for the scope, so a test can also rely on a name being
  // absent.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The text is copied before setenv runs, because the pointer from getenv leads into the
    // environment and may not outlast the change.
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // With two objects for one name, the inner one is destroyed first and gives the outer one's
  // value back.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // No value means the variable did not exist, which the destructor must tell apart from a
  // variable set to empty text.
  std::optional<std::string> old_;
};

// The store and the flag set are rebuilt for each row, so a flag given in one row cannot count in
// the next. In the row with from-env and from-flag, the file, the variable and the flag all hold a
// value, and the flag wins.
TEST(SettingsStore, PrecedenceFlagOverEnvOverFileOverDefault) {
  TempDir dir;
  auto file = dir.Write("c.yaml", "database:\n  url: from-file\n");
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
    s.SetEnvPrefix("DVT");
    s.SetDefault("database.url", std::string("built-in"));
    // EXTRA_URL is a further name beside the one made from prefix and key. When both are set the
    // prefixed one wins, as the row with from-env and from-bound-env shows.
    s.BindEnv("database.url", {"EXTRA_URL"});
    cmdline::FlagSet fs;
    // The flag has a default of its own, which is not expected in a single row: seeing
    // flag-default would mean that a flag nobody gave had outranked the built-in default.
    auto& f = fs.AddString("db-url", 0, "flag-default", "");
    // The flag is set only after this call and the store still sees it, so the store reads through
    // the pointer and f must live as long as lookups are made.
    s.BindFlag("database.url", &f);
    if (c.file) {
      ASSERT_TRUE(s.ReadFile(file.string()).ok());
    }
    if (c.flag) {
      ASSERT_TRUE(f.Set(c.flag).ok());
    }
    // Both objects are made even for a null value, so that a variable inherited from the
    // surrounding shell cannot change a row.
    ScopedEnv e1("DVT_DATABASE_URL", c.env);
    ScopedEnv e2("EXTRA_URL", c.bound_env);
    EXPECT_EQ(s.GetString("database.url"), c.want)
        << "file=" << c.file << " env=" << (c.env ? c.env : "-")
        << " flag=" << (c.flag ? c.flag : "-");
  }
}

TEST(SettingsStore, OneKeyBoundToTheFlagsOfTwoCommands) {
  Store s;
  cmdline::FlagSet sync, all;
  auto& a = sync.AddString("username", 0, "", "");
  auto& b = all.AddString("username", 0, "", "");
  s.BindFlag("lantmateriet.username", &a);
  s.BindFlag("lantmateriet.username", &b);
  s.BindFlag("lantmateriet.username", &b);  // binding twice changes nothing
  s.SetDefault("lantmateriet.username", std::string());
  ScopedEnv env("DVT_LANTMATERIET_USERNAME", "from-env");
  s.SetEnvPrefix("DVT");
  // Both flags are bound but neither has been given yet, so the lookup goes on to the environment.
  EXPECT_EQ(s.GetString("lantmateriet.username"), "from-env");
  // Whichever command's flag was given wins.
  ASSERT_TRUE(b.Set("from-sync-all").ok());
  EXPECT_EQ(s.GetString("lantmateriet.username"), "from-sync-all");
  // b still holds from-sync-all here, so once a is set both flags of t are given. The expected one
  // is the flag bound first, which is also the one set last.
  Store t;
  t.BindFlag("k", &a);
  t.BindFlag("k", &b);
  ASSERT_TRUE(a.Set("from-sync").ok());
  EXPECT_EQ(t.GetString("k"), "from-sync");
}

// A flag's own default ranks below the built-in one, so ns.example shows only until SetDefault is
// called.
TEST(SettingsStore, FlagDefaultCountsOnlyWithoutBuiltInDefault) {
  Store s;
  cmdline::FlagSet fs;
  auto& f = fs.AddString("server", 0, "ns.example", "");
  s.BindFlag("dns.iis.server", &f);
  EXPECT_EQ(s.GetString("dns.iis.server"), "ns.example");
  s.SetDefault("dns.iis.server", std::string("builtin"));
  EXPECT_EQ(s.GetString("dns.iis.server"), "builtin");
  // The getters give empty text or 0 for an unknown key, so IsSet is what tells a missing key from
  // a real zero.
  EXPECT_FALSE(s.IsSet("no.such.key"));
  EXPECT_EQ(s.GetString("no.such.key"), "");
  EXPECT_EQ(s.GetInt("no.such.key"), 0);
}

// The texts state the same three settings, so each format must end in the same dotted keys. The
// first one writes Database and URL and is still read as database.url, so the case of file keys
// does not matter.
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
    auto p = dir.Write(c.name, c.text);
    ASSERT_TRUE(s.ReadFile(p.string()).ok()) << c.name;
    EXPECT_EQ(s.GetString("database.url"), "u") << c.name;
    EXPECT_EQ(s.GetInt("database.max_open_connections"), 7) << c.name;
    EXPECT_EQ(s.GetDuration("database.conn_max_lifetime"), 90s) << c.name;
  }
}

// A key with nothing after it, ~ or null carries no value, so d and 25 stay. Quoted empty text
// does hide the 30m default, whereas an empty environment variable counts as unset.
TEST(SettingsStore, BlankKeysInTheFileLeaveTheDefault) {
  TempDir dir;
  for (auto [name, text] : std::vector<std::pair<const char*, const char*>>{
           {"c.yaml", "database:\n  url:\n  max_open_connections: ~\n  conn_max_lifetime: \"\"\n"},
           {"c.json", R"({"database": {"url": null, "max_open_connections": null,)"
                      R"( "conn_max_lifetime": ""}})"},
       }) {
    Store s;
    s.SetDefault("database.url", std::string("d"));
    s.SetDefault("database.max_open_connections", std::int64_t{25});
    s.SetDefault("database.conn_max_lifetime", std::string("30m"));
    auto p = dir.Write(name, text);
    ASSERT_TRUE(s.ReadFile(p.string()).ok()) << name;
    EXPECT_EQ(s.GetString("database.url"), "d") << name;
    EXPECT_EQ(s.GetInt("database.max_open_connections"), 25) << name;
    // An explicit empty text is a value, and reads as zero.
    EXPECT_EQ(s.GetDuration("database.conn_max_lifetime"), 0ns) << name;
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
    // The default makes a leak visible: reading u instead of d would mean that values of a refused
    // file were kept.
    s.SetDefault("database.url", std::string("d"));
    auto p = dir.Write(name, text);
    EXPECT_FALSE(s.ReadFile(p.string()).ok()) << name;
    EXPECT_EQ(s.GetString("database.url"), "d") << name;
  }
  // A directory that bears a configuration file's name is not one.
  std::filesystem::create_directory(dir / "conf.yaml");
  Store d;
  EXPECT_FALSE(d.ReadFile((dir / "conf.yaml").string()).ok());
  Store s;
  EXPECT_FALSE(s.ReadFile((dir / "missing.yaml").string()).ok());
  EXPECT_FALSE(s.HasFileValues());
}

// Text that cannot be converted gives zero, not an error. Prefixes choose the base, so 0x10 is 16
// and 010 is 8; 2.9 loses its fraction, and a duration without a unit counts nanoseconds.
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
  for (const auto& c : ints) EXPECT_EQ(ToInt(c.v), c.want) << ToString(c.v);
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
  for (const auto& c : durs) EXPECT_EQ(ToDuration(c.v), c.want) << ToString(c.v);
  EXPECT_EQ(ToString(Value(std::int64_t{-3})), "-3");
  EXPECT_EQ(ToString(Value(1.5)), "1.5");
  EXPECT_EQ(ToString(Value(true)), "true");
  EXPECT_TRUE(ToBool(Value(std::string("True"))));
  EXPECT_FALSE(ToBool(Value(std::string("yes"))));
}

TEST(SettingsStore, EnvironmentNamesAndListValues) {
  Store s;
  s.SetEnvPrefix("DORVELANTH");
  EXPECT_EQ(s.EnvName("lantmateriet.username"), "DORVELANTH_LANTMATERIET_USERNAME");
  ScopedEnv e("DORVELANTH_DATABASE_MAX_OPEN_CONNECTIONS", "0x10");
  // Neither a default nor a binding exists for this key: prefix and key alone lead to the
  // variable, whose text converts as hexadecimal.
  EXPECT_EQ(s.GetInt("database.max_open_connections"), 16);
  cmdline::FlagSet fs;
  auto& f = fs.AddStrings("kommun", 0, {}, "");
  s.BindFlag("x.kommun", &f);
  ASSERT_TRUE(f.Set("0180,0181").ok());
  // One Set call splits at the comma into two elements, which stay text and so keep their leading
  // zeros.
  EXPECT_EQ(s.GetStrings("x.kommun"), (std::vector<std::string>{"0180", "0181"}));
}

}  // namespace
}  // namespace dv::common::settings
