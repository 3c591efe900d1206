#include "support/migrations.h"

#include <string>

#include "support/temp_dir.h"

namespace dv::testsupport {

std::filesystem::path migrations_dir() {
  return std::filesystem::path(DV_TEST_SOURCE_DIR) / "migrations";
}

std::vector<std::filesystem::path> migration_files() {
  std::vector<std::filesystem::path> files;
  for (const std::string& rel : list_tree(migrations_dir())) {  // sorted by name
    if (rel.ends_with(".sql") && rel.find('/') == std::string::npos)
      files.push_back(migrations_dir() / rel);
  }
  return files;
}

}  // namespace dv::testsupport
