/*
 * Vets a path in order of cost, first its text, then its resolution, then the file system, and
 * stops at the first failure.
 */
#include "common/pathutil/pathutil.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/fsutil/path.h"
#include "common/fsutil/sys_error.h"
#include "common/text.h"

namespace dv::common::pathutil {

Status ValidateExecPath(std::string_view path) {
  // Looks at the last component only: "dir/-x" fails, while "-dir/x" passes and is covered by the
  // absolute form that SafeAbsPath returns.
  if (fsutil::Base(path).starts_with('-')) {
    return Errorf(ErrorKind::kValidation, "invalid path: filename cannot start with dash: {}",
                  Quote(path));
  }
  DV_ASSIGN_WRAP(const std::string abs, fsutil::Abs(path), "cannot resolve path");
  struct stat st {};
  if (::stat(abs.c_str(), &st) != 0) {
    return fsutil::PathError("stat", abs, errno).Wrap("path not accessible");
  }
  if (S_ISDIR(st.st_mode)) {
    return Errorf(ErrorKind::kValidation, "path is a directory, not a file: {}", Quote(abs));
  }
  return {};
}

Result<std::string> SafeAbsPath(std::string_view path) {
  DV_TRY(ValidateExecPath(path));
  return fsutil::Abs(path);
}

}  // namespace dv::common::pathutil
