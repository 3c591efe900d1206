/*
 * Lists the SQL migrations under a source directory that a macro fixes at compile time.
 */
#include "support/migrations.h"

#include <string>

#include "support/temp_dir.h"

namespace dv::testsupport {

std::filesystem::path MigrationsDir() {
  return std::filesystem::path(DV_TEST_SOURCE_DIR) / "migrations";
}

std::vector<std::filesystem::path> MigrationFiles() {
  std::vector<std::filesystem::path> files;
  for (const std::string& rel : ListTree(MigrationsDir())) {  // sorted by name
    // A slash means a subdirectory: "old/1.sql" is skipped, "1.sql" kept.
    if (rel.ends_with(".sql") && rel.find('/') == std::string::npos)
      files.push_back(MigrationsDir() / rel);
  }
  return files;
}

}  // namespace dv::testsupport
