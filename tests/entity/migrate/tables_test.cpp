// The table definitions against the golden list of every entity table (golden_tables.txt):
// columns in order with type, nullability, uniqueness and constant default, the unique-column
// indexes, the named indexes and the foreign keys.
#include "entity/migrate/table.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "entity/schema/entities.h"
#include "support/temp_dir.h"

namespace dv::entity::migrate {
namespace {

using Lines = std::vector<std::string>;

// The separator goes in only once there is text before it, so {"a", "b"} gives "a, b", one part
// stands alone and an empty span gives "".
std::string Join(std::span<const std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// Text is quoted as it stands, without escaping. The kinds that are not constants give "", but
// Render asks for a text only where def.Constant() holds, so a bare " default " is not written.
std::string DefaultText(const schema::Default& d) {
  switch (d.kind) {
    case schema::DefaultKind::kText:
      return fmt::format("'{}'", d.text);
    case schema::DefaultKind::kInt:
      return std::to_string(d.integer);
    case schema::DefaultKind::kBool:
      return d.boolean ? "true" : "false";
    default:
      return "";
  }
}

// One table in the golden file's form.
Lines Render(const Table& t) {
  // The database schema and the entity name of the heading come from the entity description,
  // reached through the table's entity id.
  const schema::Entity& e = schema::Describe(t.entity);
  Lines out{fmt::format("{}.{} {}", e.schema, t.name, e.name)};
  for (const Column& c : t.columns) {
    // An increment column has one fixed form. Its kind, nullability and default are passed over
    // here, so a change in those does not show in the comparison with the golden list.
    if (c.increment) {
      out.push_back(fmt::format("  {} bigint identity", c.name));
      continue;
    }
    std::string line = fmt::format("  {} {}", c.name, PostgresType(c));
    if (!c.nullable) line += " not null";
    if (c.unique) line += " unique";
    if (c.def.Constant()) line += " default " + DefaultText(c.def);
    out.push_back(line);
  }
  // A second pass, since the golden form puts these indexes after all the columns and the lines
  // are compared in order. The name is built here, not read from the table: column b of table a
  // gives "a_b_key".
  for (const Column& c : t.columns) {
    if (c.unique)
      out.push_back(fmt::format("  unique index {}_{}_key ({})", t.name, c.name, c.name));
  }
  for (const Index& i : t.indexes) {
    out.push_back(
        fmt::format("  {}index {} ({})", i.unique ? "unique " : "", i.name, Join(i.columns)));
  }
  for (const ForeignKey& f : t.foreign_keys) {
    // Only "SET NULL" is turned to lower case; another action is written just as the definition
    // holds it.
    out.push_back(fmt::format("  foreign key {} ({}) references {} ({}) on delete {}", f.symbol,
                              Join(f.columns), f.ref_table, Join(f.ref_columns),
                              f.on_delete == "SET NULL" ? "set null" : f.on_delete));
  }
  return out;
}

// The golden file: tables keyed by "schema.table", each its lines without the notes.
std::map<std::string, Lines> Golden() {
  std::istringstream in(
      testsupport::ReadFile(DV_TEST_SOURCE_DIR "/tests/entity/migrate/golden_tables.txt"));
  std::map<std::string, Lines> tables;
  Lines current;
  // Stores the block read so far under the first word of its heading, so "s.t Name" is filed under
  // "s.t". The check for an empty block lets several blank lines follow each other without front()
  // being called on an empty vector. A second block with the same key replaces the first.
  auto flush = [&] {
    if (!current.empty()) tables[current.front().substr(0, current.front().find(' '))] = current;
    current.clear();
  };
  for (std::string line; std::getline(in, line);) {
    // Notes are dropped before the test for a blank line, so a note inside a block does not end
    // it. Only a "#" in the first column counts.
    if (line.starts_with("#")) continue;
    if (line.empty()) {
      flush();
      continue;
    }
    current.push_back(line);
  }
  // The last block may end with the file instead of a blank line; without this call its table
  // would be lost.
  flush();
  return tables;
}

TEST(Tables, MatchTheGoldenList) {
  const auto want = Golden();
  // Stops the test at once, since a short list would otherwise show up as many misleading failures
  // below.
  ASSERT_EQ(want.size(), 42u) << "golden_tables.txt could not be read or lost a table";
  ASSERT_EQ(Tables().size(), 42u);
  std::set<std::string> seen;
  for (const Table& t : Tables()) {
    const std::string key = fmt::format("{}.{}", schema::Describe(t.entity).schema, t.name);
    seen.insert(key);
    auto it = want.find(key);
    ASSERT_NE(it, want.end()) << key << " is not in the golden list";
    // Whole line lists are compared, so a changed order of columns or indexes fails just as a
    // changed type does.
    EXPECT_EQ(Render(t), it->second) << key;
  }
  // Every key in seen was found in the golden list, so equal sizes mean that no golden table lacks
  // a definition. A table defined twice counts once in the set and would leave it short.
  EXPECT_EQ(seen.size(), want.size());
}

TEST(Tables, FollowEntityOrderAndReferToTheirOwnColumns) {
  std::size_t i = 0;
  for (const Table& t : Tables()) {
    // An entity's id is also its table's position: the first table has id 0, the next 1, without
    // gaps.
    EXPECT_EQ(static_cast<std::size_t>(t.entity), i++);
    // Addresses are compared, not contents: TableOf must hand out the very element of Tables(),
    // not a copy.
    EXPECT_EQ(&TableOf(t.entity), &t);
    ASSERT_EQ(t.primary_key.size(), 1u);
    EXPECT_EQ(t.primary_key[0], "id");
    EXPECT_EQ(t.columns.front().name, "id");
    for (const Index& idx : t.indexes) {
      for (std::string_view c : idx.columns)
        EXPECT_NE(t.Column(c), nullptr) << idx.name << ": " << c;
    }
    for (const ForeignKey& fk : t.foreign_keys) {
      for (std::string_view c : fk.columns) EXPECT_NE(t.Column(c), nullptr) << fk.symbol;
      // A foreign key holds its target both as an entity and as a table name, and the two must
      // agree.
      EXPECT_EQ(TableOf(fk.ref_entity).name, fk.ref_table);
    }
  }
}

// The columns follow the declarations: id, every field in order, then the edge columns; no
// column is narrower than its field's limit, and no archive column narrower than the main one.
TEST(Tables, ColumnsFollowTheDeclarations) {
  for (const Table& t : Tables()) {
    const schema::Entity& e = schema::Describe(t.entity);
    // An assertion, because the loops below index by position. With 3 fields and 1 foreign key
    // there are 5 columns: id at 0, the fields at 1 to 3 and the edge column at 4.
    ASSERT_EQ(t.columns.size(), 1 + e.fields.size() + e.foreign_keys.size()) << e.name;
    for (std::size_t i = 0; i < e.fields.size(); ++i) {
      const schema::Field& f = e.fields[i];
      const Column& c = t.columns[i + 1];
      EXPECT_EQ(c.name, f.name) << e.name;
      EXPECT_EQ(c.kind, f.kind) << e.name << "." << f.name;
      EXPECT_EQ(c.nullable, f.Optional()) << e.name << "." << f.name;
      EXPECT_EQ(c.unique, f.Unique()) << e.name << "." << f.name;
      // A column may be wider than its field's limit, but a narrower one could not hold every
      // value the field admits.
      if (f.kind == schema::Kind::kString) {
        EXPECT_GE(c.size, f.limit) << e.name << "." << f.name;
      }
      if (f.kind == schema::Kind::kEnum) {
        // Both sides are copied into vectors of one type, which compares the values together with
        // their order.
        EXPECT_EQ(std::vector<std::string_view>(c.enum_values.begin(), c.enum_values.end()),
                  std::vector<std::string_view>(f.enum_values.begin(), f.enum_values.end()));
      }
    }
    for (std::size_t i = 0; i < e.foreign_keys.size(); ++i) {
      EXPECT_EQ(t.columns[1 + e.fields.size() + i].name, e.foreign_keys[i]);
    }
    // Columns are matched by name with the main table of the same family. Those the main table
    // lacks, and pairs that are not both strings, have no width to compare and are passed over.
    if (e.role == schema::Role::kArchive) {
      const Table& main = TableOf(e.family);
      for (const Column& c : t.columns) {
        const Column* m = main.Column(c.name);
        if (m && m->kind == schema::Kind::kString && c.kind == schema::Kind::kString) {
          EXPECT_GE(c.size, m->size) << t.name << "." << c.name;
        }
      }
    }
  }
}

TEST(PostgresType, OfEveryKind) {
  struct Case {
    Column column;
    std::string type;
  };
  // For a string the size decides: 1000 gives a bounded type, kTextSize gives "text". The kinds
  // from enum onwards leave the size unset, and their type follows from the kind alone.
  const std::vector<Case> cases = {
      {{.name = "a", .kind = schema::Kind::kString, .size = 1000}, "character varying(1000)"},
      {{.name = "a", .kind = schema::Kind::kString, .size = kTextSize}, "text"},
      {{.name = "a", .kind = schema::Kind::kText, .size = kTextSize}, "text"},
      {{.name = "a", .kind = schema::Kind::kEnum}, "character varying"},
      {{.name = "a", .kind = schema::Kind::kInt}, "bigint"},
      {{.name = "a", .kind = schema::Kind::kInt64}, "bigint"},
      {{.name = "a", .kind = schema::Kind::kFloat64}, "double precision"},
      {{.name = "a", .kind = schema::Kind::kBool}, "boolean"},
      {{.name = "a", .kind = schema::Kind::kTime}, "timestamp with time zone"},
      {{.name = "a", .kind = schema::Kind::kJSON}, "jsonb"},
  };
  for (const auto& c : cases) EXPECT_EQ(PostgresType(c.column), c.type);
}

}  // namespace
}  // namespace dv::entity::migrate
