#include "lantmateriet/importers/tables.h"

#include <deque>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "database/param.h"
#include "entity/migrate/table.h"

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

// A bulk load of a municipality into a table that holds little else is several times faster
// without the indexes that every row must enter: it drops every index of the main table but
// its unique key (which lookups and the key's uniqueness need) and the geometry's, and every
// index of the change log, and re-creates them once the load is done, as the migrations made
// them (texts keeps the statements). A load that is small beside what a table holds keeps
// that table's indexes (see kDropShare). extra: the indexes the migrations made beyond the
// declared ones and the geometry's.
std::vector<sync::Index> FastIndexes(const Entity& main, const Entity& changelog,
                                     std::span<const sync::Index> extra,
                                     std::deque<std::string>& texts) {
  using database::QuoteIdent;
  std::vector<sync::Index> out;
  auto add = [&](std::string name, std::string create, bool of_changelog, bool spatial) {
    texts.push_back(std::move(name));
    const std::string_view n = texts.back();
    texts.push_back(std::move(create));
    out.push_back(
        {.name = n, .create = texts.back(), .other_table = of_changelog, .long_build = spatial});
  };
  for (const Entity* e : {&main, &changelog}) {
    const std::string table = QuoteIdent(e->schema) + "." + QuoteIdent(e->table);
    for (const auto& index : entity::migrate::TableOf(e->id).indexes) {
      if (index.unique) continue;
      add(std::string(index.name), entity::migrate::CreateIndexIfMissing(index, table),
          e == &changelog, false);
    }
    if (e->geometry.kind != entity::schema::GeometryKind::kNone) {
      const std::string name = fmt::format("{}_geom", e->package);
      add(name,
          fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} USING gist (geom)", QuoteIdent(name),
                      table),
          e == &changelog, true);
    }
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The properties' designation, a column the database derives from the register unit's parts.
constexpr sync::Index kPropertyExtra[] = {
    {.name = "lmproperty_beteckning",
     .create = "CREATE INDEX IF NOT EXISTS lmproperty_beteckning ON lantmateriet.properties "
               "USING btree (beteckning)"}};

// Re-creating an index sorts the whole table once; keeping it costs a tree descent per row
// written, several times a sorted row's cost: a load of at least a quarter of what the table
// holds is faster without it.
constexpr double kDropShare = 0.25;

// A bulk load's settings, and each index made again after the load built by its own process
// alone: they are made side by side, one per lane, and their parallel workers would only queue
// for the same processors (twice as slow as without them, measured).
std::vector<database::SessionSetting> LoadSettings() {
  std::vector<database::SessionSetting> out = database::BulkLoadSettings();
  out.push_back({"max_parallel_maintenance_workers", "0"});
  return out;
}

sync::TableDesc MunicipalityFamily(const Entity& main, const Entity& changelog,
                                   const Entity& archive, std::deque<std::string>& texts,
                                   std::span<const sync::Index> extra = {}) {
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
                                  .copy_ids = true,
                                  .settings = LoadSettings(),
                                  .indexes = FastIndexes(main, changelog, extra, texts),
                                  .analyze = true,
                                  .drop_share = kDropShare,
                                  .restore_side_by_side = true}};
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
  static std::deque<std::string> texts;
  static const sync::TableSql kTable(MunicipalityFamily(entity::lmaddress::kDescriptor,
                                                        entity::lmaddresschangelog::kDescriptor,
                                                        entity::lmaddressarchive::kDescriptor, texts));
  return kTable;
}

const sync::TableSql& BuildingTable() {
  static std::deque<std::string> texts;
  static const sync::TableSql kTable(MunicipalityFamily(entity::lmbuilding::kDescriptor,
                                                        entity::lmbuildingchangelog::kDescriptor,
                                                        entity::lmbuildingarchive::kDescriptor, texts));
  return kTable;
}

const sync::TableSql& PropertyTable() {
  static std::deque<std::string> texts;
  static const sync::TableSql kTable(MunicipalityFamily(entity::lmproperty::kDescriptor,
                                                        entity::lmpropertychangelog::kDescriptor,
                                                        entity::lmpropertyarchive::kDescriptor, texts,
                                                        kPropertyExtra));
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
