// The two table families the API syncs keep in step: companies (scb.foretag_api, keyed by
// pe_org_nr) and workplaces (scb.arbetsstalle, keyed by cfar_nr). Each row and change row
// names the sync run that wrote it in source_sync. A row the register no longer holds is
// handed to the family's database function, which archives it, writes its DELETE change row
// and soft-deletes it; all calls of one run share a transaction, so a failing one leaves none
// done. A soft-deleted row whose key comes back is made active again, with an UPDATE change
// row.
#pragma once

#include <string_view>

#include "sync/tablesql.h"

namespace dv::importer::scbimp {

inline constexpr std::string_view kForetagChangedBy = "scbapi_foretag_sync";
inline constexpr std::string_view kArbetsstalleChangedBy = "scbapi_arbetsstalle_sync";

const sync::TableSql& ForetagTable();
const sync::TableSql& ArbetsstalleTable();

}  // namespace dv::importer::scbimp
