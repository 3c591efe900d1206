// The checked-in migration files (migrations/*.sql), in the order they are applied.
#pragma once

#include <filesystem>
#include <vector>

namespace dv::testsupport {

std::filesystem::path migrations_dir();
// The *.sql files of migrations_dir(), sorted by name.
std::vector<std::filesystem::path> migration_files();

}  // namespace dv::testsupport
