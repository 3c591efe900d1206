// The company register's table family as the sync engine keeps it: bolagsverket.companies with
// its change log and archive. A company is identified by its natural key (the organisation
// number, with "-" and the name-protection number when that is not 0); its change rows name it
// by the organisation number alone. A company the file no longer holds is archived and
// soft-deleted by the database function bolagsverket.archive_company_soft_delete; one that
// returns later is revived with an UPDATE change row.
#pragma once

#include <array>
#include <string_view>

#include "sync/tablesql.h"

namespace dv::importer::bolagsverket {

// The author of the register's change rows.
inline constexpr std::string_view kChangedBy = "bv_bulk_import";

// The secondary indexes a bulk load drops and puts back, by the names the migrations give
// them (the table's declaration).
inline constexpr std::array<sync::Index, 3> kFastIndexes{{
    {"bvcompany_content_hash",
     "CREATE INDEX IF NOT EXISTS bvcompany_content_hash ON bolagsverket.companies USING btree "
     "(content_hash)"},
    {"bvcompany_organisationsform",
     "CREATE INDEX IF NOT EXISTS bvcompany_organisationsform ON bolagsverket.companies USING "
     "btree (organisationsform)"},
    {"bvcompany_avregistreringsdatum",
     "CREATE INDEX IF NOT EXISTS bvcompany_avregistreringsdatum ON bolagsverket.companies USING "
     "btree (avregistreringsdatum)"},
}};

const sync::TableSql& CompanyTable();

}  // namespace dv::importer::bolagsverket
