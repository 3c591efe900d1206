/*
 * Describes both table families through one shared function, so that they differ only in their
 * entities, key column, changed_by name and archive function. Each description becomes a TableSql
 * that is built once and handed out by reference.
 */
#include "importer/scbimp/tables.h"

#include "database/pinned.h"
#include "entity/scbarbetsstalle/scbarbetsstalle.h"
#include "entity/scbarbetstallearchive/scbarbetstallearchive.h"
#include "entity/scbarbetstallechangelog/scbarbetstallechangelog.h"
#include "entity/scbforetagapi/scbforetagapi.h"
#include "entity/scbforetagapiarchive/scbforetagapiarchive.h"
#include "entity/scbforetagapichangelog/scbforetagapichangelog.h"

namespace dv::importer::scbimp {
namespace {

using entity::schema::Entity;

// The description stores the addresses of the three entities and views of the names, so pass
// objects and texts with static lifetime. The entities share one type and so do the three names:
// two swapped arguments would still compile.
sync::TableDesc ApiFamily(const Entity& main, const Entity& changelog, const Entity& archive,
                          std::string_view key, std::string_view changed_by,
                          std::string_view archive_function) {
  return sync::TableDesc{.main = &main,
                         .changelog = &changelog,
                         .archive = &archive,
                         .key_columns = {key},
                         .changed_by = changed_by,
                         .source_column = "source_sync",
                         .archive_rule = sync::Archive::kFunction,
                         .archive_function = archive_function,
                         .archive_calls_in_tx = true,
                         .deleted = sync::Deleted::kRevive,
                         .revive_as_update = true,
                         .keep = {key},
                         .fast = {.copy = true,
                                  .copy_changes = true,
                                  .settings = database::BulkLoadSettings(),
                                  .analyze = true}};
}

}  // namespace

// The static is built on the first call, and the language makes that safe when several threads
// arrive together. Later calls return the same object, so callers may keep the reference.
const sync::TableSql& ForetagTable() {
  static const sync::TableSql kTable(ApiFamily(
      entity::scbforetagapi::kDescriptor, entity::scbforetagapichangelog::kDescriptor,
      entity::scbforetagapiarchive::kDescriptor, "pe_org_nr", kForetagChangedBy,
      "scb.archive_foretag_api_soft_delete"));
  return kTable;
}

const sync::TableSql& ArbetsstalleTable() {
  // The key column and the archive function must belong to the same family as the entities; the
  // compiler cannot check these texts.
  static const sync::TableSql kTable(ApiFamily(
      entity::scbarbetsstalle::kDescriptor, entity::scbarbetstallechangelog::kDescriptor,
      entity::scbarbetstallearchive::kDescriptor, "cfar_nr", kArbetsstalleChangedBy,
      "scb.archive_arbetsstalle_soft_delete"));
  return kTable;
}

}  // namespace dv::importer::scbimp
