// The program as operators run it: a child process with its own working directory and
// environment, checked on standard output, standard error and exit status.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using testsupport::RunDorvelanth;
using testsupport::RunOptions;
using testsupport::TempDir;

// Runs the program once per argument list and compares standard output, standard error and exit
// status with fixed text. In turns a test's temporary directory into the run options, so a file
// the test writes there beforehand is what the child can find as its configuration. No state
// passes between tests, since each makes its own directory. The last test goes a step further and
// feeds the program's output, a completion script, to a second process.
RunOptions In(const TempDir& dir) { return testsupport::IsolatedIn(dir.Str()); }

TEST(Program, VersionPrintsTheBuildVersion) {
  TempDir dir;
  // Extra words and flags leave the output of version unchanged. The directory holds no
  // configuration file, so even -v has nothing to announce on standard error.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"version"}, {"version", "extra", "words"}, {"version", "-v", "--dry-run", "--fast"}}) {
    auto r = RunDorvelanth(args, In(dir));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "dorvelanth dev\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Program, BareRootPrintsHelpWithoutReadingConfiguration) {
  TempDir dir;
  // The file has the default name and valid content, so a run that read it under -v would print
  // the notice. Without it, the empty standard error below would prove nothing.
  dir.Write("dorvelanth.yaml", "database:\n  url: postgres://x@y/z\n");
  auto r = RunDorvelanth({"-v"}, In(dir));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // A search with rfind from position 0 can match only at the start, so this is a prefix check:
  // the result is 0 or npos.
  EXPECT_EQ(r.out.rfind("Dorvelanth is a unified address registry that combines authoritative\n"
                        "Swedish government data sources into a queryable, enriched address "
                        "database.\n\nData sources:\n  - Lantm\xC3\xA4teriet (base addresses "
                        "with geodata)\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("Available Commands:"), std::string::npos);
  EXPECT_NE(r.out.find("completion"), std::string::npos);
  // With -v a read configuration file would be announced on standard error: help reads none.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"help"}, {"-h"}, {"-v", "help"}, {"help", "-v"}}) {
    auto h = RunDorvelanth(args, In(dir));
    EXPECT_EQ(h.exit_code, 0) << ::testing::PrintToString(args);
    // Compared with the output of the bare root, so these spellings must give the same help byte
    // for byte.
    EXPECT_EQ(h.out, r.out) << ::testing::PrintToString(args);
    EXPECT_EQ(h.err, "") << ::testing::PrintToString(args);
  }
  auto v = RunDorvelanth({"-v", "help", "version"}, In(dir));
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.err, "");
  EXPECT_EQ(v.out.rfind("Print the version number\n\nUsage:\n  dorvelanth version", 0), 0u) << v.out;
}

TEST(Program, ConfigFileNoticeWithVerbose) {
  struct Case {
    std::vector<std::string> files;  // written into the working directory
    std::vector<std::string> args;
    // The whole of standard error, where an empty string demands silence. A missing, malformed or
    // unsupported file, or a directory in its place, still gives exit status 0 and the normal
    // version output.
    std::string want_err;
  };
  const Case cases[] = {
      {{"dorvelanth.yaml"}, {"-v", "version"}, "Using config file: dorvelanth.yaml\n"},
      {{"dorvelanth.yaml"}, {"version"}, ""},
      {{}, {"-v", "version"}, ""},
      {{"other.yml"}, {"--config", "other.yml", "-v", "version"},
       "Using config file: other.yml\n"},
      {{"other.json"}, {"--config=other.json", "version", "--verbose"},
       "Using config file: other.json\n"},
      {{}, {"--config", "missing.yaml", "-v", "version"}, ""},
      {{"c.ini"}, {"--config", "c.ini", "-v", "version"}, ""},
      {{"bad.yaml"}, {"--config", "bad.yaml", "-v", "version"}, ""},
      {{"conf.yaml/"}, {"--config", "conf.yaml", "-v", "version"}, ""},
      {{"dorvelanth.yaml/"}, {"-v", "version"}, ""},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps the dorvelanth.yaml of one case from being found by a
    // later one that expects no notice.
    TempDir dir;
    for (const auto& f : c.files) {
      if (f.ends_with("/")) {  // a directory of that name
        std::filesystem::create_directory(dir.Path() / f);
        continue;
      }
      // The name picks the content. The test for bad.yaml has to come first, as that file needs
      // the unclosed bracket; c.ini falls through to the YAML text, so its case turns on the
      // extension.
      const std::string body = f == "bad.yaml"      ? "a: [b\n"
                               : f.ends_with("json") ? "{\"database\":{\"url\":\"x\"}}"
                                                     : "database:\n  url: x\n";
      dir.Write(f, body);
    }
    auto r = RunDorvelanth(c.args, In(dir));
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.want_err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "dorvelanth dev\n");
  }
}

TEST(Program, ParseErrorsExitOneWithoutUsage) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Only the unknown word at the root brings the hint to run --help; the one after "completion
  // bash" gives the error line alone.
  const Case cases[] = {
      {{"version", "--nope"}, "Error: unknown flag: --nope\n"},
      {{"--nope"}, "Error: unknown flag: --nope\n"},
      {{"nosuchcommand"},
       "Error: unknown command \"nosuchcommand\" for \"dorvelanth\"\n"
       "Run 'dorvelanth --help' for usage.\n"},
      {{"--verbose=maybe", "version"},
       "Error: invalid argument \"maybe\" for \"-v, --verbose\" flag: strconv.ParseBool: "
       "parsing \"maybe\": invalid syntax\n"},
      {{"completion", "bash", "extra"},
       "Error: unknown command \"extra\" for \"dorvelanth completion bash\"\n"},
  };
  for (const auto& c : cases) {
    auto r = RunDorvelanth(c.args, In(dir));
    EXPECT_EQ(r.exit_code, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
  }
}

TEST(Program, GroupWithUnknownWordPrintsItsHelp) {
  TempDir dir;
  // Unlike the root, a command group treats an unknown word as a request for its help and exits
  // with 0.
  auto r = RunDorvelanth({"completion", "fish-and-chips"}, In(dir));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Usage:\n  dorvelanth completion [command]"), std::string::npos) << r.out;
}

TEST(Program, BashCompletionCompletesCommands) {
  TempDir dir;
  auto r = RunDorvelanth({"completion", "bash"}, In(dir));
  ASSERT_EQ(r.exit_code, 0);
  // The output is saved as a file because the probe loads it with bash's source.
  auto script = dir.Write("completion.bash", r.out);
  // Load the script into a real bash and ask it to complete "dorvelanth ver".
  const std::string probe =
      "source " + script.string() + "\n" + "PATH=" +
      testsupport::ProgramPath().substr(0, testsupport::ProgramPath().rfind('/')) +
      ":$PATH\nCOMP_WORDS=(dorvelanth ver)\nCOMP_CWORD=1\n_dorvelanth_complete\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  // Bash fills COMP_WORDS and COMP_CWORD itself when Tab is pressed; the probe sets them by hand,
  // with index 1 pointing at "ver". The program's directory goes to the front of PATH so that the
  // name dorvelanth resolves to the tested binary. As printf writes one candidate per line,
  // "version\n" means exactly one match.
  auto b = testsupport::RunProcess({"bash", "-c", probe}, In(dir));
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(b.out, "version\n");
}

}  // namespace
}  // namespace dv::cli
