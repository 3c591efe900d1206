// A company record in its stored form: the values of the columns of bolagsverket.companies
// that an import writes. The columns and their order come from the table's declaration
// (src/entity/schema/bv_company.toml, generated into entity/bvcompany): a column added there
// must be given its value here, or the build fails.
#pragma once

#include <string_view>
#include <vector>

#include "database/param.h"
#include "importer/bolagsverket/record.h"

namespace dv::importer::bolagsverket {

// How a record is written; the three differ only in how "none" is stored.
enum class RowWrite {
  // A new row through the data-access layer. Texts are stored as they are, empty ones as empty
  // texts; the primary name, the dates, the deregistration reason (when its code is empty) and
  // the empty lists are NULL.
  kInsert,
  // The new state of a stored row: as kInsert, but org_nr and namnskyddslopnummer are not
  // written (they are the row's key), and empty lists are stored as empty JSON lists.
  kUpdate,
  // A new row by COPY: as kInsert, but an empty identity type is NULL.
  kCopy,
};

// The columns written, in declared order: from org_nr to source_file, without the ones kUpdate
// leaves alone. created_at, updated_at and deleted_at are never among them.
const std::vector<std::string_view>& CompanyColumns(RowWrite write);

// The record's values of CompanyColumns(write), in the same order. The content hash and the
// source file's name are given, as the caller has them.
database::Params CompanyValues(const CompanyRecord& r, RowWrite write,
                               std::string_view content_hash, std::string_view source_file);

}  // namespace dv::importer::bolagsverket
