// What `import` and `sync` share: the batch-size setting that the import commands' flag
// writes, the run of each register's bulk importer over an open file, and the summary.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "common/byte_source.h"
#include "common/context.h"
#include "common/error.h"
#include "database/client.h"
#include "importer/stats.h"

namespace dv::cli {

// The records per batch both importers are given.
inline constexpr int kDefaultImportBatchSize = 1000;

// The one setting behind `import scb -b` and `import bolagsverket -b`; a `sync` run reads it
// too and finds the default there.
int& ImportBatchSize();

// A batch size below 1 is refused before any file or database work: the statistics office's
// importer cannot slice by it and the company importer would make every record a batch.
Status CheckImportBatchSize(int batch_size);

// The two bulk registers, each with its own importer.
enum class BulkRegister { kScb, kBolagsverket };

// Runs the register's importer once over `file` with the batch size, the global --dry-run,
// --verbose and --fast switches and the client's SQL pool; source_name is recorded as the
// rows' source file.
Result<importer::Stats> RunBulkImport(const Context& ctx, BulkRegister reg,
                                      database::Client& client, common::ByteSource& file,
                                      const std::string& source_name, int batch_size);

// The summary: a blank line, the title line, its underline, then the counts and the time
// (rounded to the millisecond). Deleted rows are not shown.
void PrintStatsBlock(std::ostream& out, std::string_view title, std::string_view underline,
                     const importer::Stats& stats);

// The summary of one part of a `sync` run: "<title> Import Complete" under 18 equals signs.
void PrintImportStats(std::ostream& out, std::string_view title, const importer::Stats& stats);

}  // namespace dv::cli
