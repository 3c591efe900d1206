// The table family the bulk file keeps in step (scb.foretag, its change log and archive), as
// the sync engine writes it:
//   * a row is found by pe_org_nr, active or soft-deleted; a key that returns after its
//     soft deletion brings its row back (active again, with the file's values);
//   * new and changed rows get INSERT and UPDATE change rows ("scb-import", the file's name
//     as source_file) in the same transaction; an UPDATE row holds the content hash before
//     and after as old_values and new_values ({"content_hash":"<hash>"});
//   * an update leaves reg_datum as stored when the file gives no date;
//   * rows the file no longer holds go, in steps of the batch size, through the database
//     function scb.archive_foretag_soft_delete (archive row, DELETE change row, deleted_at);
//   * fast mode: new rows by COPY without change rows, synchronous_commit off and larger
//     memory limits on the run's connections, the five secondary indexes dropped for the run
//     and re-created after it, then ANALYZE.
#pragma once

#include <cstddef>

#include "sync/tablesql.h"

namespace dv::importer::scb {

inline constexpr std::string_view kChangedBy = "scb-import";

// The description with the soft deletion in steps of batch_size keys (at least 1).
const sync::TableSql& ForetagTable(std::size_t batch_size);

}  // namespace dv::importer::scb
