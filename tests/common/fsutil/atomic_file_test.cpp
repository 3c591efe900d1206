#include "common/fsutil/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace dv::common::fsutil {
namespace {

namespace fs = std::filesystem;
using testsupport::ListTree;
using testsupport::ReadFile;
using testsupport::TempDir;

TEST(AtomicFile, AppearsOnlyOnCommit) {
  TempDir d;
  auto f = AtomicFile::Create(d.Str(), "data.txt");
  ASSERT_TRUE(f.ok()) << f.error().Message();
  ASSERT_TRUE(f->Write("hello ").ok());
  ASSERT_TRUE(f->Write("world").ok());
  EXPECT_EQ(f->Written(), 11);
  EXPECT_FALSE(fs::exists(d / "data.txt"));
  ASSERT_EQ(ListTree(d.Path()).size(), 1u);  // only the hidden temporary
  EXPECT_EQ(ListTree(d.Path())[0].front(), '.');
  ASSERT_TRUE(f->Commit().ok());
  EXPECT_EQ(ReadFile(d / "data.txt"), "hello world");
  EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"data.txt"});
  EXPECT_EQ(f->Path(), (d / "data.txt").string());
}

TEST(AtomicFile, DiscardedWithoutCommitKeepsTheOldFile) {
  TempDir d;
  d.Write("data.txt", "complete old version");
  {
    auto f = AtomicFile::Create(d.Str(), "data.txt");
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(f->Write("half of the ne").ok());
  }
  EXPECT_EQ(ReadFile(d / "data.txt"), "complete old version");
  EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"data.txt"});
}

TEST(AtomicFile, ReplacesALinkInsteadOfWritingThroughIt) {
  TempDir d;
  TempDir elsewhere;
  const auto victim = elsewhere.Write("victim", "untouched");
  fs::create_symlink(victim, d / "data.txt");
  auto f = AtomicFile::Create(d.Str(), "data.txt");
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f->Write("new").ok());
  ASSERT_TRUE(f->Commit().ok());
  EXPECT_EQ(ReadFile(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(d / "data.txt"));
  EXPECT_EQ(ReadFile(d / "data.txt"), "new");
}

TEST(AtomicFile, RefusesBadNamesLinkedDirectoriesAndDirectoryTargets) {
  TempDir d;
  fs::create_directory(d / "real");
  fs::create_directory_symlink(d / "real", d / "link");
  fs::create_directory(d / "real" / "sub");

  auto linked = AtomicFile::Create((d / "link").string(), "x");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().Message(),
            "directory is a symbolic link: \"" + (d / "link").string() + "\"");
  EXPECT_TRUE(fs::is_empty(d / "real" / "sub"));
  // Also when the name is written so that the kernel would follow the link.
  for (const std::string& spelled : {(d / "link").string() + "/", (d / "link").string() + "/."}) {
    auto r = AtomicFile::Create(spelled, "x");
    ASSERT_FALSE(r.ok()) << spelled;
    EXPECT_EQ(r.error().Message(), "directory is a symbolic link: \"" + spelled + "\"");
  }
  EXPECT_FALSE(fs::exists(d / "real" / "x"));

  auto dir_target = AtomicFile::Create((d / "real").string(), "sub");
  ASSERT_FALSE(dir_target.ok());
  EXPECT_EQ(dir_target.error().Message(),
            "open " + (d / "real" / "sub").string() + ": is a directory");

  for (const char* bad : {"", ".", "..", "a/b"}) {
    auto r = AtomicFile::Create(d.Str(), bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().Is(ErrorKind::kValidation)) << bad;
  }

  auto missing = AtomicFile::Create((d / "missing").string(), "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "open " + (d / "missing").string() + ": no such file or directory");
}

TEST(AtomicFile, PermissionsFollowTheUmask) {
  TempDir d;
  const mode_t old = ::umask(027);
  auto f = AtomicFile::Create(d.Str(), "m");
  ::umask(old);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f->Commit().ok());
  struct stat st {};
  ASSERT_EQ(::stat((d / "m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(AtomicFile, AbandonedTemporariesAreRemovedOnceIdleLongEnough) {
  TempDir d;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(d.Write(".dv-0011223344556677.part", "left by a killed run"), old);
  d.Write(".dv-8899aabbccddeeff.part", "being written right now");
  fs::last_write_time(d.Write("old.gpkg", "a finished file"), old);
  fs::last_write_time(d.Write(".dv-notes.txt", "not a temporary"), old);
  fs::create_directory(d / ".dv-dir.part");
  fs::last_write_time(d / ".dv-dir.part", old);
  // A temporary that is open right now and only just created.
  auto live = AtomicFile::Create(d.Str(), "live.gpkg");
  ASSERT_TRUE(live.ok());

  EXPECT_EQ(RemoveAbandonedTemporaries(d.Str(), std::chrono::hours(1)), 1);
  EXPECT_FALSE(fs::exists(d / ".dv-0011223344556677.part"));
  EXPECT_TRUE(fs::exists(d / ".dv-8899aabbccddeeff.part"));
  EXPECT_TRUE(fs::exists(d / "old.gpkg"));
  EXPECT_TRUE(fs::exists(d / ".dv-notes.txt"));
  EXPECT_TRUE(fs::exists(d / ".dv-dir.part"));
  ASSERT_TRUE(live->Write("x").ok());
  ASSERT_TRUE(live->Commit().ok());
  EXPECT_EQ(ReadFile(d / "live.gpkg"), "x");
  EXPECT_EQ(RemoveAbandonedTemporaries((d / "missing").string(), std::chrono::hours(1)), 0);
}

TEST(MkdirAll, CreatesParentsAndAcceptsExisting) {
  TempDir d;
  const auto deep = d / "a" / "b" / "c";
  ASSERT_TRUE(MkdirAll(deep.string()).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(MkdirAll(deep.string()).ok());
  d.Write("file", "x");
  auto r = MkdirAll((d / "file" / "sub").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "mkdir " + (d / "file").string() + ": not a directory");
}

TEST(AtomicFile, NamedTemporaryIsVisibleExclusiveAndOwnsItsCommit) {
  TempDir d;
  auto f = AtomicFile::CreateNamed(d.Str(), "a.zip", "a.zip.tmp", std::chrono::minutes(30));
  ASSERT_TRUE(f.ok()) << f.error().Message();
  ASSERT_TRUE(f->Write("abc").ok());
  EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"a.zip.tmp"});
  EXPECT_EQ(f->TempPath(), (d / "a.zip.tmp").string());

  // A second writer of the same name is refused while the first one works.
  auto second = AtomicFile::CreateNamed(d.Str(), "a.zip", "a.zip.tmp", std::chrono::minutes(30));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(), "open " + (d / "a.zip.tmp").string() + ": file exists");

  ASSERT_TRUE(f->Commit().ok());
  EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"a.zip"});
  EXPECT_EQ(ReadFile(d / "a.zip"), "abc");
}

TEST(AtomicFile, NamedTemporaryOfADeadWriterIsReplaced) {
  TempDir d;
  TempDir elsewhere;
  const auto victim = elsewhere.Write("victim", "untouched");
  fs::create_symlink(victim, d / "a.zip.tmp");
  // A fresh link is someone else's: refused, and never written through.
  auto f = AtomicFile::CreateNamed(d.Str(), "a.zip", "a.zip.tmp", std::chrono::minutes(30));
  ASSERT_FALSE(f.ok());
  // An old one is replaced (the link itself goes, its target stays).
  f = AtomicFile::CreateNamed(d.Str(), "a.zip", "a.zip.tmp", std::chrono::seconds(0));
  ASSERT_TRUE(f.ok()) << f.error().Message();
  ASSERT_TRUE(f->Write("new").ok());
  ASSERT_TRUE(f->Commit().ok());
  EXPECT_EQ(ReadFile(victim), "untouched");
  EXPECT_EQ(ReadFile(d / "a.zip"), "new");
}

TEST(AtomicFile, NamedTemporaryTakenOverIsNotCommitted) {
  TempDir d;
  auto f = AtomicFile::CreateNamed(d.Str(), "a.zip", "a.zip.tmp", std::chrono::minutes(30));
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f->Write("mine").ok());
  // Another process took the name over (it judged the file stale).
  fs::remove(d / "a.zip.tmp");
  d.Write("a.zip.tmp", "theirs, half written");
  const Status st = f->Commit();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "rename " + (d / "a.zip").string() +
                                      ": the temporary file was replaced by another writer");
  EXPECT_FALSE(fs::exists(d / "a.zip"));
  EXPECT_EQ(ReadFile(d / "a.zip.tmp"), "theirs, half written");
}

TEST(MkdirAllBelow, RefusesLinksBelowTheRoot) {
  TempDir d;
  TempDir elsewhere;
  ASSERT_TRUE(MkdirAllBelow((d / "root").string(), "a/b/c").ok());
  EXPECT_TRUE(fs::is_directory(d / "root/a/b/c"));
  ASSERT_TRUE(MkdirAllBelow((d / "root").string(), "a/b/c").ok());  // existing ones are fine

  fs::create_directory_symlink(elsewhere.Path(), d / "root/link");
  Status st = MkdirAllBelow((d / "root").string(), "link/x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(),
            "directory is a symbolic link: \"" + (d / "root/link").string() + "\"");
  EXPECT_TRUE(fs::is_empty(elsewhere.Path()));

  d.Write("root/file", "");
  EXPECT_FALSE(MkdirAllBelow((d / "root").string(), "file/x").ok());
  EXPECT_FALSE(MkdirAllBelow((d / "root").string(), "a/../../x").ok());
  EXPECT_FALSE(fs::exists(d / "x"));

  // The root itself may be a link the operator chose.
  fs::create_directory_symlink(elsewhere.Path(), d / "rootlink");
  ASSERT_TRUE(MkdirAllBelow((d / "rootlink").string(), "y").ok());
  EXPECT_TRUE(fs::is_directory(elsewhere / "y"));
}

}  // namespace
}  // namespace dv::common::fsutil
