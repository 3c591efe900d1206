// The company importer: brings bolagsverket.companies in step with one company bulk file. It
// reads the file record by record (parser.h), compares each company with the stored row of
// its natural key by content hash, inserts new companies, updates changed ones in place,
// revives returning ones, counts the unchanged, writes INSERT and UPDATE change rows
// ("bv_bulk_import") and at the end soft-deletes, through the database function that also
// archives them, the active companies the file no longer holds. The writes are the sync
// engine's (sync/run.h), in batches on parallel connections; the file is read beside them,
// window by window, so memory follows the window, not the file (beyond one key per company
// for the soft deletion).
//
//   CompanyImporter importer(pool, {.batch_size = 1000, .fast_mode = fast}, log);
//   DV_ASSIGN(Stats stats, importer.Import(ctx, file, "bolagsverket_bulkfil.txt", &partial));
#pragma once

#include <string_view>

#include "common/byte_source.h"
#include "common/context.h"
#include "common/error.h"
#include "common/log/log.h"
#include "database/pool.h"
#include "importer/stats.h"

namespace dv::importer::bolagsverket {

struct ImportOptions {
  // Records per batch; below 1 every record is a batch of its own.
  int batch_size = 1000;
  // Read, look up and count: Inserted and Updated count what would be written; nothing is
  // written or soft-deleted, and fast mode is not entered.
  bool dry_run = false;
  // New companies by COPY; the session settings of a bulk load on the run's connections; the
  // three secondary indexes of fast_indexes dropped for the run and re-created (IF NOT
  // EXISTS, under a time limit of their own, also after a failure or a cancellation), then
  // the table analysed.
  bool fast_mode = false;
};

class CompanyImporter {
 public:
  // log: the verbose lines (a quiet logger writes none).
  CompanyImporter(database::Pool pool, ImportOptions opts, common::log::Logger log = {})
      : pool_(std::move(pool)), opts_(opts), log_(std::move(log)) {}

  // Imports the file read from source; source_file (the file's base name) is recorded with
  // every row and change row written and in the archive. Failures: "parsing header: ...",
  // "enabling fast mode: ...", "processing batch: ...", "soft-deleting missing records: ...".
  // A record that cannot be stored (check.h) counts in Errors and the import goes on. A
  // failure to read the file stops the reading: what was read before is written, nothing is
  // soft-deleted, and the read error ("reading record: ...") is returned. On a failure after
  // the header, *partial (when given) receives the counts so far.
  Result<Stats> Import(const Context& ctx, common::ByteSource& source,
                       std::string_view source_file, Stats* partial = nullptr) const;

 private:
  database::Pool pool_;
  ImportOptions opts_;
  common::log::Logger log_;
};

}  // namespace dv::importer::bolagsverket
