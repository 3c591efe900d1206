// A table family of the tests' own for the sync engine, unknown to the entity model: items
// with a text key (code), a scope (grp), a text, an optional integer, a flag and, in one of
// the two tables, a point; each with its change log and archive. Described here as the
// entity model would declare them, and made in a test database by CreateItemTables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entity/schema/descriptor.h"
#include "support/pg.h"
#include "sync/records.h"

namespace dv::testsupport {

// sync_test.items (with a point in SRID 3006), sync_test.plain (no geometry); the archive of
// each lacks the flag column, and names the removal's source in archived_source_file.
const entity::schema::Entity& ItemsEntity();
const entity::schema::Entity& ItemsChangelog();
const entity::schema::Entity& ItemsArchive();
const entity::schema::Entity& PlainEntity();
const entity::schema::Entity& PlainChangelog();
const entity::schema::Entity& PlainArchive();

// Creates the schema sync_test with both families, an index items_grp on items (grp) and
// the function sync_test.archive_item(code, reason, source): archives and soft-deletes the
// active item of that code and says whether there was one.
void CreateItemTables(const PgDatabase& db);

struct Item {
  std::string code;
  std::string grp;
  std::string name;  // "" stored as NULL
  std::optional<std::int64_t> amount;
  bool flag = false;
  std::optional<std::pair<double, double>> point;
  std::string source = "items.txt";
  std::string content_hash{};  // set by Items
};

// Items as the engine reads them: values in the order code, grp, name, amount, flag, then
// (with geometry) X and Y, the content hash and the source.
class Items : public sync::RecordSet {
 public:
  Items(std::vector<Item> items, bool geometry);
  std::size_t size() const override { return items_.size(); }
  const std::string& Key(std::size_t i) const override { return items_[i].code; }
  const std::string& Hash(std::size_t i) const override { return items_[i].content_hash; }
  database::Params Values(std::size_t i) const override;
  database::Param CopyGeometry(std::size_t i) const override;
  const std::vector<Item>& All() const { return items_; }

 private:
  std::vector<Item> items_;
  bool geometry_;
};

}  // namespace dv::testsupport
