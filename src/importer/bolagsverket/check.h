// Whether a record can be stored as it is: every path that writes companies (row by row, in
// batches or by COPY) checks it first, so that a record the table cannot hold is reported on
// its own and counted as an error, while the rest of its batch is written.
#pragma once

#include "common/error.h"
#include "importer/bolagsverket/record.h"

namespace dv::importer::bolagsverket {

// The limits that the data-access layer's validators put on the columns written (lengths in
// bytes; an organisation number that is not empty), with the same messages ("entity: validator
// failed for field \"BvCompany.postort\": value is greater than the required length"), and
// UTF-8 text in every field, names and procedures included ("invalid UTF-8 in <field>"), as
// the file's bytes are not checked on reading and the database takes nothing else. Errors of
// kind kValidation.
Status CheckRecord(const CompanyRecord& r);

}  // namespace dv::importer::bolagsverket
