// The tree helpers: walk order without following links, canonical paths, the exclusive copy.
#include "common/fsutil/tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace dv::common::fsutil {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

TEST(TreeTest, WalksInNameOrderAndNeverFollowsLinks) {
  TempDir t;
  t.Write("root/b/2.txt", "22");
  t.Write("root/b/1.txt", "1");
  t.Write("root/a.txt", "aaa");
  t.Write("outside/secret.txt", "do not walk me");
  fs::create_directory_symlink(t / "outside", t / "root/link");
  std::vector<std::string> seen;
  ASSERT_TRUE(Walk((t / "root").string(), [&](const TreeEntry& e) -> Status {
                seen.push_back(e.rel + (e.IsDir() ? "/" : e.IsRegular() ? "" : "@"));
                return {};
              }).ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "b/", "b/1.txt", "b/2.txt", "link@"}));
  const TreeSize size = MeasureTree((t / "root").string());
  EXPECT_EQ(size.files, 4);  // three files and the link itself
  EXPECT_EQ(size.bytes, 6 + static_cast<std::int64_t>((t / "outside").string().size()));
  EXPECT_EQ(MeasureTree((t / "missing").string()).files, 0);
}

TEST(TreeTest, WalkStopsOnTheCallbacksError) {
  TempDir t;
  t.Write("r/a", "1");
  t.Write("r/b", "2");
  int calls = 0;
  const Status st = Walk((t / "r").string(), [&](const TreeEntry&) -> Status {
    ++calls;
    return MakeError("enough");
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "enough");
  EXPECT_EQ(calls, 1);
}

TEST(TreeTest, CanonicalNamesOneDirectoryOnceHoweverSpelled) {
  TempDir t;
  fs::create_directories(t / "real/sub");
  fs::create_directory_symlink(t / "real", t / "alias");
  const std::string real = Canonical((t / "real").string()).value();
  EXPECT_EQ(Canonical((t / "alias").string()).value(), real);
  EXPECT_EQ(Canonical((t / "real/sub/..//").string()).value(), real);
  // A path that does not exist yet keeps its missing tail below the resolved head.
  EXPECT_EQ(Canonical((t / "alias/new/deeper").string()).value(), real + "/new/deeper");
}

TEST(TreeTest, CopyRegularFileCopiesAndRefusesToOverwriteOrFollowLinks) {
  TempDir t;
  const auto src = t.Write("src.bin", std::string(3 << 20, 'x') + "end");
  ASSERT_TRUE(CopyRegularFile(src.string(), (t / "dst.bin").string()).ok());
  EXPECT_EQ(ReadFile(t / "dst.bin"), ReadFile(src));

  t.Write("taken.bin", "keep me");
  const Status exists = CopyRegularFile(src.string(), (t / "taken.bin").string());
  ASSERT_FALSE(exists.ok());
  EXPECT_NE(exists.error().Message().find("file exists"), std::string::npos);
  EXPECT_EQ(ReadFile(t / "taken.bin"), "keep me");

  // A link planted at the target is not written through.
  t.Write("victim.txt", "victim");
  fs::create_symlink(t / "victim.txt", t / "planted");
  EXPECT_FALSE(CopyRegularFile(src.string(), (t / "planted").string()).ok());
  EXPECT_EQ(ReadFile(t / "victim.txt"), "victim");

  // A link as the source is refused, and so is a directory; no target is left behind.
  fs::create_symlink(src, t / "srclink");
  EXPECT_FALSE(CopyRegularFile((t / "srclink").string(), (t / "out1").string()).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "out1")));
  fs::create_directory(t / "adir");
  EXPECT_FALSE(CopyRegularFile((t / "adir").string(), (t / "out2").string()).ok());
  EXPECT_FALSE(fs::exists(t / "out2"));
}

TEST(TreeTest, RemoveAllRemovesLinksNotTheirTargets) {
  TempDir t;
  t.Write("keep/file.txt", "stay");
  t.Write("gone/sub/x.txt", "x");
  fs::create_directory_symlink(t / "keep", t / "gone/link");
  ASSERT_TRUE(RemoveAll((t / "gone").string()).ok());
  EXPECT_FALSE(fs::exists(t / "gone"));
  EXPECT_EQ(ReadFile(t / "keep/file.txt"), "stay");
  EXPECT_TRUE(RemoveAll((t / "never").string()).ok());
}

}  // namespace
}  // namespace dv::common::fsutil
