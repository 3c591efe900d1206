// The checked-in migration files (migrations/*.sql), in the order they are applied.
#pragma once

#include <filesystem>
#include <vector>

namespace dv::testsupport {

std::filesystem::path MigrationsDir();
// The *.sql files of MigrationsDir(), sorted by name.
std::vector<std::filesystem::path> MigrationFiles();

}  // namespace dv::testsupport
