// Finding and running external programs.
#include "common/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace dv::common {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Sets PATH for one test and puts the old value back.
class PathScope {
 public:
  explicit PathScope(const std::string& value) {
    // getenv returns null for an unset variable, which must not be used to build a string. The
    // value is copied because setenv may invalidate the pointer.
    if (const char* old = std::getenv("PATH")) old_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~PathScope() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

std::filesystem::path Script(const TempDir& dir, const std::string& name, const std::string& body,
                             bool executable = true) {
  auto p = dir.Write(name, "#!/bin/sh\n" + body);
  // This replaces the whole mode of the file. Without the execute bit the owner can still read and
  // write it, so a refusal to run it comes from that bit alone.
  std::filesystem::permissions(
      p, executable ? std::filesystem::perms::owner_all
                    : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return p;
}

TEST(LookPath, SearchesThePathInOrder) {
  TempDir dir;
  Script(dir, "a/tool", "exit 0\n", false);  // not executable: skipped
  auto b = Script(dir, "b/tool", "exit 0\n");
  Script(dir, "c/tool", "exit 0\n");
  std::filesystem::create_directories(dir / "d/tool");  // a directory: skipped
  {
    // The order is d, a, b, c. The directory in d and the plain file in a are passed over, b is
    // the first match that can run, and c shows that the search stops there.
    PathScope p((dir / "d").string() + ":" + (dir / "a").string() + ":" + (dir / "b").string() +
                ":" + (dir / "c").string());
    EXPECT_EQ(*LookPath("tool"), b.string());
    auto missing = LookPath("no-such-tool");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().Message(), "no-such-tool: executable file not found in $PATH");
    EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));
  }
  // A name with a "/" is taken as it is.
  EXPECT_EQ(*LookPath(b.string()), b.string());
  // Giving a path skips the search but not the check for the execute bit.
  EXPECT_FALSE(LookPath((dir / "a/tool").string()).ok());
}

TEST(RunProgram, ExitStatusSignalsAndEnvironment) {
  TempDir dir;
  const auto out = (dir / "out").string();
  // The script records its first argument and both variables, then exits with its second argument.
  // ${KEEP-unset} prints "unset" only when the variable is missing, not when it is empty.
  auto tool = Script(dir, "tool",
                     "printf '%s|%s|%s' \"$1\" \"${KEEP-unset}\" \"${DROP-unset}\" > '" + out +
                         "'\nexit \"$2\"\n");
  setenv("DROP", "inherited", 1);
  setenv("KEEP", "inherited", 1);
  // The first list entry is the program's own name, so "a b" arrives as $1, still one argument
  // despite the space. A nullopt removes the variable from the child's environment, and KEEP,
  // which is not listed, is inherited.
  EXPECT_TRUE(RunProgram({tool.string(), {"tool", "a b", "0"}, {{"DROP", std::nullopt}}}).ok());
  EXPECT_EQ(ReadFile(out), "a b|inherited|unset");
  // Here KEEP is replaced and DROP comes through from the parent, which also shows that the
  // earlier removal did not touch this process.
  auto failed = RunProgram({tool.string(), {"tool", "x", "3"}, {{"KEEP", "given"}}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "exit status 3");
  EXPECT_EQ(ReadFile(out), "x|given|inherited");
  unsetenv("DROP");
  unsetenv("KEEP");

  // $$ is the shell's own process id, so the script ends by a signal and has no exit status to
  // report.
  auto killed = Script(dir, "killed", "kill -9 $$\n");
  EXPECT_EQ(RunProgram({killed.string(), {"killed"}, {}}).error().Message(), "signal: killed");
  auto plain = Script(dir, "plain", "exit 0\n", false);
  // The program cannot be started at all, so the message names the failed start and the path, not
  // an exit status.
  EXPECT_EQ(RunProgram({plain.string(), {"plain"}, {}}).error().Message(),
            "fork/exec " + plain.string() + ": permission denied");
}

}  // namespace
}  // namespace dv::common
