// Files that appear under their name only when complete.
//
// Downloads and extracted archive entries land in shared directories (the default output
// directory is under /tmp) and are picked up by later runs by name. An AtomicFile is written
// under a hidden temporary name in the target directory and renamed into place by Commit, so
// a failed, cancelled or cut-short write never leaves a file that looks finished. The
// directory is opened without following a symbolic link and every file is created exclusively
// with O_NOFOLLOW and O_CLOEXEC, so nobody else's link redirects the write. The writer holds a
// lock on its temporary file for as long as it lives, so that what a killed process left behind
// can be told from a write in progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace dv::common::fsutil {

// Creates the directory and any missing parents with `mode` (before the umask); existing
// directories are left as they are.
Status MkdirAll(const std::string& path, unsigned mode = 0755);

// Creates `rel` (elements joined by "/", no ".." element) below the existing-or-created
// directory `root`, element by element with `mode`, refusing any element below `root` that is
// a symbolic link, so that nothing is ever created through a link planted in the tree. `root`
// itself is made with MkdirAll and may be a link the operator chose.
Status MkdirAllBelow(const std::string& root, std::string_view rel, unsigned mode = 0755);

// A directory opened for creating files in it; refuses a directory that is a symbolic link.
class Directory {
 public:
  static Result<Directory> Open(const std::string& given);

  // The names of its entries (without "." and ".."), in the directory's order.
  Result<std::vector<std::string>> Names() const;
  Directory(Directory&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  Directory& operator=(Directory&& o) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }

 private:
  Directory(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

class AtomicFile {
 public:
  // Creates a temporary file in `dir` that Commit renames to `name` (a plain file name, no
  // separators). An existing directory of that name is refused at once. `mode` applies
  // before the process's umask.
  static Result<AtomicFile> Create(const std::string& dir, const std::string& name,
                                   unsigned mode = 0666);
  // Like Create, but the content is written under the visible name `temp_name` beside `name`
  // (such as "01_1.zip.tmp"), for stores whose layout names that file. The name is still
  // created exclusively and never through a link. One that was last written `stale_after` ago
  // or longer is taken as left by a process that died and is replaced; a newer one is taken
  // as another writer's at work and refused ("file exists"). Commit renames only the file
  // this object wrote: if the name was taken over in the meantime, Commit fails.
  static Result<AtomicFile> CreateNamed(const std::string& dir, const std::string& name,
                                        const std::string& temp_name,
                                        std::chrono::seconds stale_after, unsigned mode = 0666);

  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&& o) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Discards the file unless it was committed.
  ~AtomicFile();

  Status Write(std::string_view data);
  // Flushes to disk, closes and renames the file into place, replacing what was there.
  Status Commit();
  // Removes the temporary file; nothing appears under the name.
  void Discard();

  // The final path: directory and name joined.
  const std::string& Path() const { return path_; }
  // Where the content is until Commit, for checks of what was written (empty once committed
  // or discarded).
  std::string TempPath() const;
  std::int64_t Written() const { return written_; }
  // The open temporary file, for a child process that writes the content itself (Written
  // then counts only what went through Write).
  int Fd() const { return fd_; }

 private:
  AtomicFile(Directory dir, std::string name, std::string temp, int fd, std::string path);
  Directory dir_;
  std::string name_;
  std::string temp_;
  int fd_ = -1;
  std::string path_;
  std::int64_t written_ = 0;
  bool named_ = false;  // a visible temporary name that someone else may take over
};

// Removes the temporary files of AtomicFile in `dir` that nobody has written to for at least
// `idle`: what a process killed in the middle of a write left behind, which no later run
// would otherwise reclaim. Returns how many went; a directory that cannot be read gives 0.
int RemoveAbandonedTemporaries(const std::string& dir, std::chrono::seconds idle);

// Whether `name` in the directory is a temporary file of AtomicFile that no living writer
// holds: one left behind by a process that was killed. Links and other kinds of files never
// are.
bool IsLeftoverTemporary(const Directory& dir, const std::string& name);

}  // namespace dv::common::fsutil
