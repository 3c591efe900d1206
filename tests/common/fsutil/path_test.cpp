#include "common/fsutil/path.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace dv::common::fsutil {
namespace {

TEST(Clean, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"a/b", "a/b"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/b/", "a/b"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"/..", "/"},
      {"/../a", "/a"},
      {"//a///b//", "/a/b"},
      {"/", "/"},
      {"/a/b/../../..", "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Clean(in), want) << in;
}

TEST(BaseAndDir, Table) {
  struct Case {
    const char* in;
    const char* base;
    const char* dir;
  };
  const Case cases[] = {
      {"", ".", "."},    {"a", "a", "."},
      {"a/b", "b", "a"}, {"a/b/", "b", "a/b"},
      {"/", "/", "/"},   {"///", "/", "/"},
      {"/x", "x", "/"},  {"data/../../etc/passwd", "passwd", "../etc"},
      {"..", "..", "."}, {"dir/.hidden", ".hidden", "dir"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base(c.in), c.base) << c.in;
    EXPECT_EQ(Dir(c.in), c.dir) << c.in;
  }
}

TEST(Join, CleansAndSkipsEmpty) {
  EXPECT_EQ(Join("/tmp/dorvelanth", "scb_bulkfil.zip"), "/tmp/dorvelanth/scb_bulkfil.zip");
  EXPECT_EQ(Join("out/", "x"), "out/x");
  EXPECT_EQ(Join("", "x"), "x");
  EXPECT_EQ(Join("a", ""), "a");
  EXPECT_EQ(Join("", ""), "");
  EXPECT_EQ(Join("a/b", "../c"), "a/c");
}

TEST(Abs, AgainstTheWorkingDirectory) {
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(*Abs("x/../y"), Join(buf, "y"));
  EXPECT_EQ(*Abs("/a/./b/"), "/a/b");
  EXPECT_EQ(*Abs(""), Clean(buf));
}

TEST(IsInside, Table) {
  EXPECT_TRUE(IsInside("/d", "/d"));
  EXPECT_TRUE(IsInside("/d/x", "/d"));
  EXPECT_FALSE(IsInside("/dx", "/d"));
  EXPECT_FALSE(IsInside("/", "/d"));
  EXPECT_TRUE(IsInside("/anything", "/"));
}

}  // namespace
}  // namespace dv::common::fsutil
