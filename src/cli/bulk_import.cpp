/*
 * Holds the batch-size setting, checks it, runs one of two register importers over an already open
 * byte source and prints the resulting counts. The flag switches come from GetGlobals at the time
 * of the run, so the command line has to be parsed first. The batch size is a parameter of the
 * run, which does not check it again; CheckImportBatchSize is the place for that.
 */
#include "cli/bulk_import.h"

#include <ostream>

#include <fmt/format.h>

#include "cli/root.h"
#include "common/duration.h"
#include "common/log/log.h"
#include "importer/bolagsverket/importer.h"
#include "importer/scb/importer.h"

namespace dv::cli {

// The static lives as long as the program, so a flag may keep the address behind the returned
// reference and write to it later.
int& ImportBatchSize() {
  static int batch_size = kDefaultImportBatchSize;
  return batch_size;
}

Status CheckImportBatchSize(int batch_size) {
  // 0 and -5 are refused, 1 passes; there is no upper bound.
  if (batch_size < 1) {
    return Errorf(ErrorKind::kValidation, "invalid --batch-size {}: must be at least 1",
                  batch_size);
  }
  return {};
}

Result<importer::Stats> RunBulkImport(const Context& ctx, BulkRegister reg,
                                      database::Client& client, common::ByteSource& file,
                                      const std::string& source_name, int batch_size) {
  const Globals& g = GetGlobals();
  if (reg == BulkRegister::kScb) {
    namespace scb = importer::scb;
    const scb::ForetagImporter imp =
        scb::NewForetagImporter(client.DB(), {scb::WithBatchSize(batch_size),
                                              scb::WithDryRun(g.dry_run),
                                              scb::WithVerbose(g.verbose),
                                              scb::WithFastMode(g.fast)});
    // This importer takes a callable instead of a ByteSource. The lambda holds `file` by
    // reference, which is enough because Import is finished with before this function returns.
    scb::ByteSource source = [&file](char* buf, std::size_t n) { return file.Read(buf, n); };
    return imp.Import(ctx, std::move(source), source_name);
  }
  namespace bv = importer::bolagsverket;
  const bv::CompanyImporter imp(
      client.DB(),
      bv::ImportOptions{.batch_size = batch_size, .dry_run = g.dry_run, .fast_mode = g.fast},
      common::log::Logger(g.verbose));
  return imp.Import(ctx, file, source_name);
}

void PrintStatsBlock(std::ostream& out, std::string_view title, std::string_view underline,
                     const importer::Stats& stats) {
  out << fmt::format(
             "\n{}\n{}\n"
             "Total records:    {}\n"
             "Inserted:         {}\n"
             "Updated:          {}\n"
             "Unchanged:        {}\n"
             "Errors:           {}\n"
             "Processing time:  {}\n",
             title, underline, stats.total_records, stats.inserted, stats.updated,
             stats.unchanged, stats.errors, common::FormatDurationMs(stats.processing_time))
      << std::flush;
}

void PrintImportStats(std::ostream& out, std::string_view title, const importer::Stats& stats) {
  // Both strings are temporaries passed as views; they live until the call ends, so
  // PrintStatsBlock must not keep them.
  PrintStatsBlock(out, fmt::format("{} Import Complete", title), std::string(18, '='), stats);
}

}  // namespace dv::cli
