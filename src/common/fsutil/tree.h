// Whole directory trees: a walk in lexical order that never follows a symbolic link, the
// removal of a tree, the canonical form of a path that may not exist yet, and a copy of one
// regular file that neither overwrites nor writes through a link and is on disk before it
// reports success.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"

namespace dv::common::fsutil {

// One entry met by Walk, examined with lstat (a link is reported as a link, never followed).
struct TreeEntry {
  std::string path;  // the root joined with rel
  std::string rel;   // below the root, elements joined by "/"
  mode_t mode = 0;   // the lstat mode (type and permission bits)
  std::int64_t size = 0;

  bool IsDir() const;
  bool IsRegular() const;
};

// Calls fn for every entry below root (not for root itself), each directory's entries in
// lexical order of their names, a directory before its contents. Entries that cannot be
// examined and directories that cannot be read are passed over, as is a root that does not
// exist. An error of fn stops the walk and is returned.
Status Walk(const std::string& root, const std::function<Status(const TreeEntry&)>& fn);

// The files (every entry but directories) below root and their total size, as Walk sees them.
struct TreeSize {
  std::int64_t files = 0;
  std::int64_t bytes = 0;
};
TreeSize MeasureTree(const std::string& root);

// Removes path and everything below it; links are removed, never followed. A path that does
// not exist is no error.
Status RemoveAll(const std::string& path);

// The absolute path with every symbolic link of its existing leading part resolved; the
// elements that do not exist yet are appended cleaned. Two spellings of one directory give the
// same text.
Result<std::string> Canonical(const std::string& path);

// Copies the regular file src to dst, which must not exist yet (created with mode before the
// umask; an existing name, also a link, is refused as "file exists"). src is opened without
// following a link and must be a regular file. The data is flushed to disk and both files are
// closed with their errors checked before success is reported.
Status CopyRegularFile(const std::string& src, const std::string& dst, unsigned mode = 0666);

}  // namespace dv::common::fsutil
