/*
 * Runs a sample command tree through Execute and checks what parsing, dispatch, help and
 * completion leave behind. Tree binds flags to its own members, and its run callbacks store the
 * command path and the positional words, so a test calls Exec and then reads those fields together
 * with the captured out and err streams. Each table case gets a Tree of its own, because parsed
 * values, output and the initialiser count stay in the object after a run.
 */
#include "common/cmdline/command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace dv::common::cmdline {
namespace {

using namespace std::chrono_literals;

// A small tree shaped like the program's: root with global flags, a group with sub-commands,
// a command with local flags of every kind.
struct Tree {
  // Flags hold pointers to the members below and the callbacks capture this, so a Tree has to stay
  // where it was built; moving it would leave both pointing at the old object.
  std::unique_ptr<Command> root = std::make_unique<Command>("app", "An app");
  std::ostringstream out, err;
  bool verbose = false, fast = false;
  std::string cfg, name;
  int n = 0;
  std::int64_t big = 0;
  double ratio = 0;
  Duration timeout{};
  std::vector<std::string> list;
  std::vector<std::string> got_args;
  std::string ran;
  int inits = 0;

  Tree() {
    root->long_desc = "The long description\nof the app.";
    root->SetOut(&out);
    root->SetErr(&err);
    root->OnInitialize([this] { ++inits; });
    // Persistent flags also hold for the sub-commands and may stand on either side of the name: -v
    // run and run -v both set verbose.
    auto& pf = root->PersistentFlags();
    pf.AddBool("verbose", 'v', false, "verbose output", &verbose);
    pf.AddBool("fast", 0, false, "go fast", &fast);
    pf.AddString("config", 0, "", "config file", &cfg);

    auto& run = root->AddCommand("run [things...]", "Run things");
    run.aliases = {"r"};
    run.Flags().AddString("name", 0, "default", "a name", &name);
    run.Flags().AddInt("num", 'n', 3, "a number", &n);
    run.Flags().AddInt64("big", 0, 0, "a big number", &big);
    run.Flags().AddFloat64("ratio", 0, 0, "a ratio", &ratio);
    run.Flags().AddDuration("timeout", 't', 30s, "a limit", &timeout);
    run.Flags().AddStrings("kommun", 'k', {}, "codes", &list);
    run.Flags().AddBool("x", 'x', false, "x");
    run.run = [this](Command& c, const std::vector<std::string>& a) -> Status {
      // The path is built from the command's own name, so a call through the alias r still records
      // "app run".
      ran = c.CommandPath();
      got_args = a;
      return {};
    };

    auto& group = root->AddCommand("group", "A group");
    auto& leaf = group.AddCommand("leaf <id>", "A leaf");
    leaf.args = ExactArgs(1);
    leaf.run = [this](Command& c, const std::vector<std::string>& a) -> Status {
      ran = c.CommandPath();
      got_args = a;
      return {};
    };
    auto& few = group.AddCommand("few", "At most two");
    few.args = MaximumNArgs(2);
    // The copied callback captures only the Tree and gets the command as an argument, so it
    // records the path of whichever command was called.
    few.run = leaf.run;
    auto& many = group.AddCommand("many", "At least two");
    many.args = MinimumNArgs(2);
    many.run = leaf.run;
    auto& req = group.AddCommand("req", "Needs flags");
    req.Flags().AddString("b-flag", 0, "", "b");
    req.Flags().AddString("a-flag", 0, "", "a");
    // Marked in the order b, a, while the expected error lists a-flag first: the message does not
    // follow the order of marking.
    req.MarkFlagRequired("b-flag");
    req.MarkFlagRequired("a-flag");
    req.run = leaf.run;
    auto& failing = root->AddCommand("fail", "Always fails");
    failing.run = [](Command&, const std::vector<std::string>&) -> Status {
      return Error("cannot do it").Wrap("doing the thing");
    };
  }
  Status Exec(std::vector<std::string> a) { return root->Execute(a); }
};

TEST(CommandLine, FlagFormsParse) {
  struct Case {
    std::vector<std::string> args;
    int n;
    std::string name;
    Duration timeout;
    std::vector<std::string> list;
    std::vector<std::string> positional;
    bool verbose;
  };
  // A short flag takes its value attached, after = or as the next word, so -n5, -n=5 and -n 5 all
  // give 5. The next word is taken even when it starts with a dash (--num -7) or is empty. Numbers
  // may be hexadecimal: 0x10 is 16. The list splits at commas and grows with each use, so -k
  // 0180,0181 and then --kommun=0182 give three codes. Words after -- are positional, and so is a
  // lone dash.
  const Case cases[] = {
      {{"run"}, 3, "default", 30s, {}, {}, false},
      {{"run", "-n5"}, 5, "default", 30s, {}, {}, false},
      {{"run", "-n=5"}, 5, "default", 30s, {}, {}, false},
      {{"run", "-n", "5"}, 5, "default", 30s, {}, {}, false},
      {{"run", "--num=0x10"}, 16, "default", 30s, {}, {}, false},
      {{"run", "--num", "-7"}, -7, "default", 30s, {}, {}, false},
      {{"run", "--name="}, 3, "", 30s, {}, {}, false},
      {{"run", "--name", ""}, 3, "", 30s, {}, {}, false},
      {{"run", "-t", "1m30s"}, 3, "default", 90s, {}, {}, false},
      {{"run", "-k", "0180,0181", "--kommun=0182"}, 3, "default", 30s,
       {"0180", "0181", "0182"}, {}, false},
      {{"run", "a", "--name", "x", "b"}, 3, "x", 30s, {}, {"a", "b"}, false},
      {{"run", "--", "-n5", "--name"}, 3, "default", 30s, {}, {"-n5", "--name"}, false},
      {{"run", "-vx"}, 3, "default", 30s, {}, {}, true},
      {{"-v", "run"}, 3, "default", 30s, {}, {}, true},
      {{"run", "-v"}, 3, "default", 30s, {}, {}, true},
      {{"run", "--verbose=false"}, 3, "default", 30s, {}, {}, false},
      {{"--config", "f.yaml", "r", "x"}, 3, "default", 30s, {}, {"x"}, false},
      {{"run", "-"}, 3, "default", 30s, {}, {"-"}, false},
  };
  for (const auto& c : cases) {
    Tree t;
    auto st = t.Exec(c.args);
    ASSERT_TRUE(st.ok()) << ::testing::PrintToString(c.args) << ": " << st.error().Message();
    EXPECT_EQ(t.ran, "app run") << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.n, c.n) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.name, c.name) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.timeout, c.timeout) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.list, c.list) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.got_args, c.positional) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.verbose, c.verbose) << ::testing::PrintToString(c.args);
    // Initialisers run once per execution, whatever the number of flags.
    EXPECT_EQ(t.inits, 1);
  }
}

TEST(CommandLine, ErrorsAreReportedWithTheParsersMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // In -xq the switch x is known and already consumed when q fails, so the message quotes only
  // what is left, -q. Of the required flags only the unset ones are named. An unknown first word
  // gets a suggestion when it is close to a command: rn is one letter short of run, while
  // "nothing" is near none.
  const Case cases[] = {
      {{"run", "--nope"}, "Error: unknown flag: --nope\n"},
      {{"run", "-q"}, "Error: unknown shorthand flag: 'q' in -q\n"},
      {{"run", "-xq"}, "Error: unknown shorthand flag: 'q' in -q\n"},
      {{"run", "--name"}, "Error: flag needs an argument: --name\n"},
      {{"run", "-n"}, "Error: flag needs an argument: 'n' in -n\n"},
      {{"run", "-n", "abc"},
       "Error: invalid argument \"abc\" for \"-n, --num\" flag: strconv.ParseInt: parsing "
       "\"abc\": invalid syntax\n"},
      {{"run", "--timeout=5"},
       "Error: invalid argument \"5\" for \"-t, --timeout\" flag: time: missing unit in "
       "duration \"5\"\n"},
      {{"run", "--verbose=maybe"},
       "Error: invalid argument \"maybe\" for \"-v, --verbose\" flag: strconv.ParseBool: "
       "parsing \"maybe\": invalid syntax\n"},
      {{"run", "---x"}, "Error: bad flag syntax: ---x\n"},
      {{"group", "leaf"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"group", "leaf", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"group", "few", "a", "b", "c"}, "Error: accepts at most 2 arg(s), received 3\n"},
      {{"group", "many", "a"}, "Error: requires at least 2 arg(s), only received 1\n"},
      {{"group", "req", "--b-flag=1"}, "Error: required flag(s) \"a-flag\" not set\n"},
      {{"group", "req"}, "Error: required flag(s) \"a-flag\", \"b-flag\" not set\n"},
      {{"fail"}, "Error: doing the thing: cannot do it\n"},
      {{"nothing"},
       "Error: unknown command \"nothing\" for \"app\"\nRun 'app --help' for usage.\n"},
      {{"rn"},
       "Error: unknown command \"rn\" for \"app\"\n\nDid you mean this?\n\trun\n\n"
       "Run 'app --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto st = t.Exec(c.args);
    // A failure is both returned to the caller and printed to the error stream, while the normal
    // output stays empty.
    EXPECT_FALSE(st.ok()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.err.str(), c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.out.str(), "") << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLine, HelpAndGroupsSucceedWithoutRunningInitialisers) {
  struct Case {
    std::vector<std::string> args;
    std::string starts_with;
  };
  // A command without a run callback, such as the root or group, prints its help and succeeds. An
  // unknown word after group does not change that, whereas at the root it is an error. Help is
  // given only once the whole line has parsed, which is why a bad flag behind --help wins.
  const Case cases[] = {
      {{}, "The long description\nof the app.\n\nUsage:\n  app [command]\n"},
      {{"--help"}, "The long description\nof the app.\n\n"},
      {{"-h"}, "The long description\nof the app.\n\n"},
      {{"group"}, "A group\n\nUsage:\n  app group [command]\n"},
      {{"group", "unknown-word"}, "A group\n\nUsage:\n  app group [command]\n"},
      {{"run", "--help", "--nope-after-help-is-not-reached"}, ""},
      {{"group", "leaf", "--help"}, "A leaf\n\nUsage:\n  app group leaf <id> [flags]\n"},
      {{"help", "group", "leaf"}, "A leaf\n\nUsage:\n  app group leaf <id> [flags]\n"},
      {{"help"}, "The long description\nof the app.\n\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto st = t.Exec(c.args);
    // An empty expected text marks the case that has to fail.
    if (c.starts_with.empty()) {
      EXPECT_FALSE(st.ok());  // an unknown flag after --help still fails parsing
      continue;
    }
    ASSERT_TRUE(st.ok()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.out.str().substr(0, c.starts_with.size()), c.starts_with)
        << ::testing::PrintToString(c.args) << "\n"
        << t.out.str();
    EXPECT_EQ(t.err.str(), "");
    // Help, whether asked for by --help, a group or the help command, runs no initialiser.
    EXPECT_EQ(t.inits, 0) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(t.ran.empty());
  }
}

TEST(CommandLine, HelpListsCommandsAndFlags) {
  Tree t;
  ASSERT_TRUE(t.Exec({"run", "--help"}).ok());
  // The whole text is compared, so column widths count. Flags are sorted by name, not by the order
  // they were added, and each section sets its column from its own longest entry: --timeout
  // duration here, --config string among the global ones. Defaults that are zero or empty are left
  // out, so --num shows one and --big does not.
  EXPECT_EQ(t.out.str(),
            "Run things\n"
            "\n"
            "Usage:\n"
            "  app run [things...] [flags]\n"
            "\n"
            "Aliases:\n"
            "  run, r\n"
            "\n"
            "Flags:\n"
            "      --big int64          a big number\n"
            "  -h, --help               help for run\n"
            "  -k, --kommun strings     codes\n"
            "      --name string        a name (default \"default\")\n"
            "  -n, --num int            a number (default 3)\n"
            "      --ratio float        a ratio\n"
            "  -t, --timeout duration   a limit (default 30s)\n"
            "  -x, --x                  x\n"
            "\n"
            "Global Flags:\n"
            "      --config string   config file\n"
            "      --fast            go fast\n"
            "  -v, --verbose         verbose output\n");
  Tree t2;
  ASSERT_TRUE(t2.Exec({"group", "--help"}).ok());
  const std::string h = t2.out.str();
  // leaf was added before few, yet few comes first: commands are listed by name.
  EXPECT_NE(h.find("Available Commands:\n  few         At most two\n  leaf        A leaf\n"),
            std::string::npos)
      << h;
  EXPECT_NE(h.find("Use \"app group [command] --help\" for more information about a command.\n"),
            std::string::npos);
}

TEST(CommandLine, AliasFindsTheCommand) {
  Tree t;
  ASSERT_TRUE(t.Exec({"r", "one"}).ok());
  EXPECT_EQ(t.ran, "app run");
  EXPECT_EQ(t.got_args, std::vector<std::string>{"one"});
}

TEST(CommandLine, BashCompletionScriptAndCandidates) {
  Tree t;
  // Tree does not contain the completion commands; they have to be added before Exec.
  AddCompletionCommands(*t.root);
  ASSERT_TRUE(t.Exec({"completion", "bash"}).ok());
  EXPECT_NE(t.out.str().find("complete -o default -F _app_complete app"), std::string::npos);
  EXPECT_NE(t.out.str().find("__complete"), std::string::npos);

  Tree t2;
  AddCompletionCommands(*t2.root);
  // The last word is the unfinished one and the words before it choose the command: group with l
  // offers leaf, and run with --n offers --name and --num, one per line.
  ASSERT_TRUE(t2.Exec({"__complete", "group", "l"}).ok());
  EXPECT_EQ(t2.out.str(), "leaf\n");
  Tree t3;
  AddCompletionCommands(*t3.root);
  ASSERT_TRUE(t3.Exec({"__complete", "run", "--n"}).ok());
  EXPECT_EQ(t3.out.str(), "--name\n--num\n");
  Tree t4;
  AddCompletionCommands(*t4.root);
  EXPECT_FALSE(t4.Exec({"completion", "bash", "extra"}).ok());
}

}  // namespace
}  // namespace dv::common::cmdline
