/*
 * Checks the rules a path must meet before it is given to an external program: its base name has
 * no leading dash, and it leads to an existing file that is not a directory. SafeAbsPath applies
 * the same check first and then returns the absolute form, so its failures carry the same
 * messages. The tests work on real files, links and folders in a temporary directory.
 */
#include "common/pathutil/pathutil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "common/fsutil/path.h"
#include "support/temp_dir.h"

namespace dv::common::pathutil {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Runs a test body inside `dir`, restoring the working directory afterwards.
class InDir {
 public:
  // The old directory is saved in the initializer list, before the body changes it. The working
  // directory belongs to the whole process, so tests that use this must not run on parallel
  // threads.
  explicit InDir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(ValidateExecPath, Failures) {
  TempDir d;
  fs::create_directory(d / "dir");
  struct Case {
    std::string path;
    std::string want;
  };
  // The wanted texts are compared in full. In the last row the trailing slash of the input is
  // missing from the message, so the path is cleaned before it is reported.
  const Case cases[] = {
      {"-rf", "invalid path: filename cannot start with dash: \"-rf\""},
      {"/tmp/-x.gz", "invalid path: filename cannot start with dash: \"/tmp/-x.gz\""},
      {(d / "missing.gz").string(),
       "path not accessible: stat " + (d / "missing.gz").string() + ": no such file or directory"},
      {(d / "dir").string() + "/",
       "path is a directory, not a file: \"" + (d / "dir").string() + "\""},
  };
  for (const auto& c : cases) {
    auto st = ValidateExecPath(c.path);
    ASSERT_FALSE(st.ok()) << c.path;
    EXPECT_EQ(st.error().Message(), c.want);
  }
}

TEST(ValidateExecPath, RelativeFilePassesAndResolves) {
  TempDir d;
  d.Write("zones/se.zone.gz", "x");
  // Declared after `d`, so it is destroyed first and the process has left the folder by the time
  // the TempDir goes away.
  InDir in(d.Path());
  EXPECT_TRUE(ValidateExecPath("zones/se.zone.gz").ok());
  auto abs = SafeAbsPath("zones/./se.zone.gz");
  ASSERT_TRUE(abs.ok()) << abs.error().Message();
  // The expected path starts from the current directory, against which relative names resolve, and
  // the "./" in the input must be gone.
  EXPECT_EQ(*abs, fsutil::Join(fs::current_path().string(), "zones/se.zone.gz"));
  EXPECT_EQ(abs->front(), '/');
  // A dash inside a folder name is fine: only the base name could read as an option.
  d.Write("-odd/file", "x");
  EXPECT_TRUE(ValidateExecPath("-odd/file").ok());
}

TEST(ValidateExecPath, FollowsLinks) {
  TempDir d;
  const auto target = d.Write("real.gz", "x");
  fs::create_symlink(target, d / "link.gz");
  fs::create_directory_symlink(d.Path(), d / "dirlink");
  // A link is judged by its target: one to a file passes, one to a directory is refused.
  EXPECT_TRUE(ValidateExecPath((d / "link.gz").string()).ok());
  EXPECT_FALSE(ValidateExecPath((d / "dirlink").string()).ok());
  // Creating a link does not need its target to exist, so this one fails only when it is followed.
  fs::create_symlink(d / "nowhere", d / "dangling");
  auto st = ValidateExecPath((d / "dangling").string());
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Message().starts_with("path not accessible: "));
}

TEST(SafeAbsPath, PassesFailuresThrough) {
  auto r = SafeAbsPath("-x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "invalid path: filename cannot start with dash: \"-x\"");
}

}  // namespace
}  // namespace dv::common::pathutil
