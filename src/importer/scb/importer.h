// The bulk-file importer of the statistics office's register of enterprises: one file in,
// scb.foretag in step with it (see table.h for how rows are written).
//
//   auto imp = NewForetagImporter(client.DB(), {WithBatchSize(1000), WithFastMode(fast)});
//   DV_ASSIGN(auto source, FileSource(path));
//   DV_ASSIGN(auto stats, imp.Import(ctx, source, "scb_bulkfil.txt"));
//
// Import reads the whole file first (nothing is written when it cannot be read: a missing
// "PeOrgNr" column, a line over 1 MiB, a read failure), then runs the records through the
// sync engine in batches and soft-deletes the active rows whose key the file lacks.
//   * A record with a value longer than its column allows (or a NUL character) is not
//     written: it is counted in Errors and warned about, and its stored row (if any) stays
//     as it is, neither updated nor soft-deleted.
//   * A key repeated in the file is written at its first line and then compared with each
//     later one, in file order (the last line wins).
//   * A file without records while the table has active rows soft-deletes nothing: that is
//     far likelier a broken delivery than an emptied register, and is warned about.
//   * Dry run: the stored rows are read and compared, nothing is written and no fast mode is
//     entered (no session settings, no index is dropped); Deleted stays 0.
//   * Fast mode: see table.h. The indexes are re-created on every way out of the run, under
//     a time limit of its own, and every index that could not be dropped or re-created is
//     warned about, verbose or not.
// Failures read "parsing TSV: ...", "enabling fast mode: ...", "processing batch: ...",
// "soft-deleting missing records: ..."; after the first write, *partial (when given) receives
// the counts so far. A batch size below 1 is refused before anything is read.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "common/context.h"
#include "common/error.h"
#include "common/log/log.h"
#include "database/pool.h"
#include "importer/scb/reader.h"
#include "importer/stats.h"

namespace dv::importer::scb {

struct Options {
  std::int64_t batch_size = 5000;  // records per batch; at least 1
  bool dry_run = false;
  bool verbose = false;  // step lines on the log
  bool fast_mode = false;
};

using Option = std::function<void(Options&)>;
Option WithBatchSize(std::int64_t n);
Option WithDryRun(bool on);
Option WithVerbose(bool on);
Option WithFastMode(bool on);

class ForetagImporter {
 public:
  // db is borrowed: the importer never closes it.
  ForetagImporter(database::Pool db, Options opts);

  // Imports one file; source_name is stored as the rows' and change rows' source_file and
  // handed to the soft deletion.
  Result<Stats> Import(const Context& ctx, ByteSource source, const std::string& source_name,
                       Stats* partial = nullptr) const;

  const Options& Opts() const { return opts_; }

 private:
  database::Pool db_;
  Options opts_;
  common::log::Logger log_;
};

// An importer with batches of 5000 records, no dry run, quiet, no fast mode, then the options
// in order.
ForetagImporter NewForetagImporter(database::Pool db, std::initializer_list<Option> options);

}  // namespace dv::importer::scb
