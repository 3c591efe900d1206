// Errors of system calls on files: "op path: reason", and a kind where callers decide by it (a
// missing file, a denied permission).
#include "common/fsutil/sys_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace dv::common::fsutil {
namespace {

TEST(PathError, TextAndKind) {
  const Error missing = PathError("open", "/tmp/x", ENOENT);
  EXPECT_EQ(missing.Message(), "open /tmp/x: no such file or directory");
  EXPECT_TRUE(missing.Is(ErrorKind::kNotFound));
  for (int denied : {EACCES, EPERM}) {
    const Error e = PathError("rename", "/data/a", denied).Wrap("renaming file");
    EXPECT_TRUE(e.Is(ErrorKind::kPermission)) << e.Message();
    EXPECT_FALSE(e.Is(ErrorKind::kNotFound));
  }
  const Error full = PathError("write", "", ENOSPC);
  EXPECT_EQ(full.Message(), "write: no space left on device");
  EXPECT_EQ(full.Kind(), ErrorKind::kOther);
}

}  // namespace
}  // namespace dv::common::fsutil
