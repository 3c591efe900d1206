#include "lantmateriet/importers/tables.h"

#include "entity/lmaddress/lmaddress.h"
#include "entity/lmaddressarchive/lmaddressarchive.h"
#include "entity/lmaddresschangelog/lmaddresschangelog.h"
#include "entity/lmbuilding/lmbuilding.h"
#include "entity/lmbuildingarchive/lmbuildingarchive.h"
#include "entity/lmbuildingchangelog/lmbuildingchangelog.h"
#include "entity/lmkommun/lmkommun.h"
#include "entity/lmkommunchangelog/lmkommunchangelog.h"
#include "entity/lmlan/lmlan.h"
#include "entity/lmlanchangelog/lmlanchangelog.h"
#include "entity/lmplacename/lmplacename.h"
#include "entity/lmplacenamechangelog/lmplacenamechangelog.h"
#include "entity/lmproperty/lmproperty.h"
#include "entity/lmpropertyarchive/lmpropertyarchive.h"
#include "entity/lmpropertychangelog/lmpropertychangelog.h"
#include "entity/lmrike/lmrike.h"
#include "entity/lmrikechangelog/lmrikechangelog.h"

namespace dv::lantmateriet::importers {
namespace {

using entity::schema::Entity;

sync::TableDesc MunicipalityFamily(const Entity& main, const Entity& changelog,
                                   const Entity& archive) {
  return sync::TableDesc{.main = &main,
                         .changelog = &changelog,
                         .archive = &archive,
                         .key_columns = {"objekt_identitet"},
                         .scope_column = "kommunkod",
                         .changed_by = kChangedBy,
                         .archive_rule = sync::Archive::kCopy,
                         .deleted = sync::Deleted::kRevive,
                         .keep = {"objekt_identitet"},
                         .fast = {.copy = true,
                                  .copy_changes = true,
                                  .settings = database::BulkLoadSettings(),
                                  .analyze = true}};
}

sync::TableDesc UnitFamily(const Entity& main, const Entity& changelog,
                           std::string_view insert_failure) {
  return sync::TableDesc{
      .main = &main,
      .changelog = &changelog,
      .key_columns = {"objekt_identitet"},
      .scope_column = "dataset_version",
      .changed_by = kChangedBy,
      .deleted = sync::Deleted::kRevive,
      .keep = {"objekt_identitet", "dataset_version"},
      .fast = {.copy = false, .copy_changes = false, .settings = database::ReplicaSettings()},
      .messages = {.insert_failure = insert_failure, .step_messages = false}};
}

}  // namespace

const sync::TableSql& AddressTable() {
  static const sync::TableSql kTable(MunicipalityFamily(entity::lmaddress::kDescriptor,
                                                        entity::lmaddresschangelog::kDescriptor,
                                                        entity::lmaddressarchive::kDescriptor));
  return kTable;
}

const sync::TableSql& BuildingTable() {
  static const sync::TableSql kTable(MunicipalityFamily(entity::lmbuilding::kDescriptor,
                                                        entity::lmbuildingchangelog::kDescriptor,
                                                        entity::lmbuildingarchive::kDescriptor));
  return kTable;
}

const sync::TableSql& PropertyTable() {
  static const sync::TableSql kTable(MunicipalityFamily(entity::lmproperty::kDescriptor,
                                                        entity::lmpropertychangelog::kDescriptor,
                                                        entity::lmpropertyarchive::kDescriptor));
  return kTable;
}

const sync::TableSql& PlaceNameTable() {
  static const sync::TableSql kTable(sync::TableDesc{
      .main = &entity::lmplacename::kDescriptor,
      .changelog = &entity::lmplacenamechangelog::kDescriptor,
      .key_columns = {"lopnummer", "ortnamn", "kommunkod"},
      // A place name's identity (the natural key within its municipality) as SQL.
      .key_sql = "COALESCE({t}.lopnummer::text, {t}.ortnamn || '_' || COALESCE({t}.kommunkod, "
                 "'')) || '|' || COALESCE({t}.kommunkod, '')",
      .scope_column = "kommunkod",
      .changed_by = kChangedBy,
      .deleted = sync::Deleted::kInsert,
      .fast = {.copy = true, .copy_changes = false, .settings = database::ReplicaSettings()},
      .messages = {.step_messages = true,
                   .copy_begin = "",
                   .copy_start = "preparing COPY statement",
                   .copy_row = "copying record",
                   .copy_end = "finishing COPY"}});
  return kTable;
}

const sync::TableSql& KommunTable() {
  static const sync::TableSql kTable(UnitFamily(
      entity::lmkommun::kDescriptor, entity::lmkommunchangelog::kDescriptor, "inserting kommun"));
  return kTable;
}

const sync::TableSql& LanTable() {
  static const sync::TableSql kTable(
      UnitFamily(entity::lmlan::kDescriptor, entity::lmlanchangelog::kDescriptor, "inserting lan"));
  return kTable;
}

const sync::TableSql& RikeTable() {
  static const sync::TableSql kTable(UnitFamily(
      entity::lmrike::kDescriptor, entity::lmrikechangelog::kDescriptor, "inserting rike"));
  return kTable;
}

}  // namespace dv::lantmateriet::importers
