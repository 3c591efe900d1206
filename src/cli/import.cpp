// `import scb <file>` and `import bolagsverket <file>`: one bulk register file already on disk
// through its importer, then the summary. The comparison with the stored rows, the writes and
// the soft deletion are the importers' work.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/bulk_import.h"
#include "cli/commands.h"
#include "cli/connect.h"
#include "cli/root.h"
#include "common/byte_source.h"
#include "common/context.h"
#include "common/fsutil/path.h"
#include "database/client.h"
#include "downloader/downloader.h"

namespace dv::cli {
namespace {

constexpr auto kImportTimeout = std::chrono::minutes(30);

bool Missing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

Status RunImport(Command& cmd, const std::vector<std::string>& args, BulkRegister reg) {
  const int batch_size = ImportBatchSize();
  DV_TRY(CheckImportBatchSize(batch_size));
  // No signal is handled: an interrupt ends the process, and the open transaction with it.
  const Context ctx = Context::Background().WithTimeout(kImportTimeout);
  auto& out = cmd.Out();
  const Globals& g = GetGlobals();

  const std::string& path = args[0];
  if (Missing(path)) return Errorf(ErrorKind::kNotFound, "file not found: {}", path);
  // Declared before the client, so the client is closed first.
  DV_ASSIGN_WRAP(common::FileSource file, common::FileSource::Open(path), "opening file");

  DV_ASSIGN(auto opened, ConnectDatabase(out));
  database::Client& client = *opened;
  database::CloseOnExit closer(client);

  const std::string name = common::fsutil::Base(path);
  if (g.verbose) {
    out << fmt::format("Importing from {}...\n", name);
    if (g.dry_run) out << "(dry run mode - no changes will be made)\n";
    out << std::flush;
  }
  DV_ASSIGN_WRAP(const importer::Stats stats, RunBulkImport(ctx, reg, client, file, name, batch_size),
                 "import failed");

  PrintStatsBlock(out, "Import Complete", std::string(15, '='), stats);
  if (stats.errors > 0) return Errorf("{} records failed to import", stats.errors);
  return {};
}

void AddBatchSizeFlag(Command& cmd) {
  cmd.Flags().AddInt("batch-size", 'b', kDefaultImportBatchSize,
                     "Number of records to process per batch", &ImportBatchSize());
}

}  // namespace

void AddImportCommands(Command& root) {
  auto& group = root.AddCommand("import", "Import data from various sources");
  group.long_desc = "Import data from SCB, Bolagsverket, or other sources.";

  auto& scb = group.AddCommand("scb <file>", "Import SCB F\xC3\xB6retagsregistret data");
  scb.args = common::cmdline::ExactArgs(1);
  scb.run = [](Command& self, const std::vector<std::string>& args) {
    return RunImport(self, args, BulkRegister::kScb);
  };
  AddBatchSizeFlag(scb);

  auto& bv = group.AddCommand("bolagsverket <file>", "Import Bolagsverket company data");
  bv.long_desc = fmt::format(
      "Import company data from Bolagsverket bulk CSV files.\n"
      "\n"
      "The file should be a semicolon-delimited CSV with Bolagsverket company data.\n"
      "Use the bulk download from {}",
      downloader::kDefaultHost);
  bv.args = common::cmdline::ExactArgs(1);
  bv.run = [](Command& self, const std::vector<std::string>& args) {
    return RunImport(self, args, BulkRegister::kBolagsverket);
  };
  AddBatchSizeFlag(bv);
}

}  // namespace dv::cli
