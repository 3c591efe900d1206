// `sync scb`, `sync bolagsverket` and `sync all`: download the current bulk register file,
// unpack it, run it through the same importer as `import`, print the summary and, unless told
// to keep them, remove the archive and the data file again.
#include <chrono>
#include <iostream>
#include <optional>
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
#include "common/settings/store.h"
#include "database/client.h"
#include "downloader/downloader.h"

namespace dv::cli {
namespace {

constexpr auto kSyncTimeout = std::chrono::hours(1);

struct SyncFlags {
  bool keep_files = false;
  std::string output_dir{downloader::kDefaultOutputDir};
};

SyncFlags& Flags() {
  static SyncFlags f;
  return f;
}

// What tells the two registers' runs apart.
struct Part {
  BulkRegister reg;
  std::string_view first_line;
  std::string_view download_step;
  std::string_view archive_name;
  std::string_view title;
};

constexpr Part kScbPart{BulkRegister::kScb, "Syncing SCB F\xC3\xB6retagsregistret...",
                        "downloading SCB data", "scb_bulkfil.zip", "SCB"};
constexpr Part kBolagsverketPart{BulkRegister::kBolagsverket,
                                 "Syncing Bolagsverket company data...",
                                 "downloading Bolagsverket data", "bolagsverket_bulkfil.zip",
                                 "Bolagsverket"};

// Removes the archive and the data file on the way out, whatever happened after the download;
// a removal that fails is not reported (the next run overwrites both).
class RemoveDownloads {
 public:
  RemoveDownloads(downloader::Downloader& d, std::vector<std::string> paths)
      : d_(d), paths_(std::move(paths)) {}
  ~RemoveDownloads() { (void)d_.Cleanup(paths_); }
  RemoveDownloads(const RemoveDownloads&) = delete;
  RemoveDownloads& operator=(const RemoveDownloads&) = delete;

 private:
  downloader::Downloader& d_;
  std::vector<std::string> paths_;
};

// One register's download, import and summary with the given downloader, under a time limit
// of its own.
template <typename BulkDownloader>
Status RunPart(std::ostream& out, const Part& part, BulkDownloader d) {
  // No signal is handled: an interrupt ends the process, and the open transaction with it.
  const Context ctx = Context::Background().WithTimeout(kSyncTimeout);
  DV_ASSIGN_WRAP(const std::string data_path, d.DownloadBulk(ctx), part.download_step);
  // From here on every way out removes the archive, then the data file (after the data file
  // and the client are closed: they are declared below).
  std::optional<RemoveDownloads> remove;
  if (!Flags().keep_files) {
    remove.emplace(d, std::vector<std::string>{
                          common::fsutil::Join(d.OutputDir(), std::string(part.archive_name)),
                          data_path});
  }

  DV_ASSIGN(auto opened, OpenDatabase());
  database::Client& client = *opened;
  database::CloseOnExit closer(client);
  DV_ASSIGN_WRAP(common::FileSource file, common::FileSource::Open(data_path),
                 "opening data file");

  DV_ASSIGN_WRAP(const importer::Stats stats,
                 RunBulkImport(ctx, part.reg, client, file, common::fsutil::Base(data_path),
                               ImportBatchSize()),
                 "import failed");
  PrintImportStats(out, part.title, stats);
  // Records counted as failed are in the summary; as with `import`, a scheduler must also learn
  // from the exit status that some of the register did not reach the database.
  if (stats.errors > 0) return Errorf("{} records failed to import", stats.errors);
  return {};
}

Status SyncPart(std::ostream& out, const Part& part) {
  out << part.first_line << "\n" << std::flush;
  const std::vector<downloader::Option> opts{
      downloader::WithOutputDir(Flags().output_dir),
      downloader::WithVerbose(GetGlobals().verbose),
      downloader::WithBaseURL(common::settings::Global().GetString("sync.base_url"))};
  if (part.reg == BulkRegister::kScb) {
    return RunPart(out, part, downloader::NewSCBDownloader(opts));
  }
  return RunPart(out, part, downloader::NewBolagsverketDownloader(opts));
}

Status RunSyncAll(std::ostream& out) {
  out << "Syncing all data sources...\n\n" << std::flush;
  int failed = 0;
  // Each part has its own hour, its own client and its own clean-up; a failed part does not
  // keep the next one from running.
  if (auto st = SyncPart(out, kScbPart); !st.ok()) {
    ++failed;
    out << fmt::format("SCB sync failed: {}\n", st.error().Message());
  }
  out << "\n" << std::flush;
  if (auto st = SyncPart(out, kBolagsverketPart); !st.ok()) {
    ++failed;
    out << fmt::format("Bolagsverket sync failed: {}\n", st.error().Message());
  }
  out << std::flush;
  // Both parts had their turn; a scheduler still has to learn that one of them failed.
  if (failed > 0) return Errorf("{} of 2 sources failed to sync", failed);
  return {};
}

constexpr const char* kSyncScbLong =
    "Download the latest SCB bulk file and import it.\n"
    "\n"
    "This command:\n"
    "1. Downloads scb_bulkfil.zip from {}\n"
    "2. Extracts the data file\n"
    "3. Imports the data into the database\n"
    "4. Optionally cleans up downloaded files";

constexpr const char* kSyncBolagsverketLong =
    "Download the latest Bolagsverket bulk file and import it.\n"
    "\n"
    "This command:\n"
    "1. Downloads bolagsverket_bulkfil.zip from {}\n"
    "2. Extracts the CSV file\n"
    "3. Imports the data into the database\n"
    "4. Optionally cleans up downloaded files";

}  // namespace

void AddSyncCommands(Command& root) {
  auto& group = root.AddCommand("sync", "Download and import data from sources");
  group.long_desc = "Download bulk data files and import them into the database.";
  auto& pf = group.PersistentFlags();
  pf.AddBool("keep-files", 0, false, "Keep downloaded files after import", &Flags().keep_files);
  pf.AddString("output-dir", 0, std::string(downloader::kDefaultOutputDir),
               "Directory for downloaded files", &Flags().output_dir);

  // Words after the commands are accepted and ignored.
  auto& scb = group.AddCommand("scb", "Sync SCB F\xC3\xB6retagsregistret data");
  scb.long_desc = fmt::format(fmt::runtime(kSyncScbLong), downloader::kDefaultHost);
  scb.run = [](Command& self, const std::vector<std::string>&) {
    return SyncPart(self.Out(), kScbPart);
  };

  auto& bv = group.AddCommand("bolagsverket", "Sync Bolagsverket company data");
  bv.long_desc = fmt::format(fmt::runtime(kSyncBolagsverketLong), downloader::kDefaultHost);
  bv.run = [](Command& self, const std::vector<std::string>&) {
    return SyncPart(self.Out(), kBolagsverketPart);
  };

  auto& all = group.AddCommand("all", "Sync all data sources");
  all.long_desc = "Download and import data from all configured sources.";
  all.run = [](Command& self, const std::vector<std::string>&) { return RunSyncAll(self.Out()); };
}

}  // namespace dv::cli
