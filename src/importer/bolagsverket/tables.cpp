#include "importer/bolagsverket/tables.h"

#include <chrono>

#include "database/pinned.h"
#include "entity/bvcompany/bvcompany.h"
#include "entity/bvcompanyarchive/bvcompanyarchive.h"
#include "entity/bvcompanychangelog/bvcompanychangelog.h"

namespace dv::importer::bolagsverket {

const sync::TableSql& CompanyTable() {
  static const sync::TableSql kTable(sync::TableDesc{
      .main = &entity::bvcompany::kDescriptor,
      .changelog = &entity::bvcompanychangelog::kDescriptor,
      .archive = &entity::bvcompanyarchive::kDescriptor,
      .key_columns = {"org_nr", "namnskyddslopnummer"},
      // The same key as NaturalKeyOf: a number other than 0 (a negative one too) follows "-".
      .key_sql = "{t}.org_nr || CASE WHEN COALESCE({t}.namnskyddslopnummer, 0) = 0 THEN '' "
                 "ELSE '-' || {t}.namnskyddslopnummer::text END",
      .changed_by = kChangedBy,
      .archive_rule = sync::Archive::kFunction,
      .archive_function = "bolagsverket.archive_company_soft_delete",
      // The vanished companies go to the archive function a thousand per statement; a
      // statement that fails is done again company by company, naming the one that fails.
      .delete_chunk = 1000,
      .deleted = sync::Deleted::kRevive,
      .revive_as_update = true,
      .keep = {"org_nr", "namnskyddslopnummer"},
      .fast = {.copy = true,
               .copy_changes = true,
               .settings = database::BulkLoadSettings(),
               .indexes = {kFastIndexes.begin(), kFastIndexes.end()},
               .analyze = true,
               // A delivery with nothing new or changed leaves the indexes alone.
               .drop_on_write = true,
               // Long enough to build the indexes of a whole register again.
               .restore_limit = std::chrono::minutes(15)},
      .archive_args = "{t}.org_nr, NULLIF({t}.namnskyddslopnummer, 0)"});
  return kTable;
}

}  // namespace dv::importer::bolagsverket
