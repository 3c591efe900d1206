// The registry's seed file as a whole: its header, its rows as records, and the faults that
// refuse the whole file before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "importer/brf/record.h"

namespace dv::importer::brf {

// The header must have at least this many fields.
inline constexpr std::size_t kMinSeedColumns = 45;

// The records kept from a seed file's text (rows whose organisation number is not ten digits
// are skipped and counted). A header that is too short, a row of another width or an
// organisation number given twice fails the whole file.
struct SeedFile {
  std::vector<BrfRecord> records;
  std::int64_t skipped = 0;
};
Result<SeedFile> ParseSeedFile(std::string text);

}  // namespace dv::importer::brf
