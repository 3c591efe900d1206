// Every entity created with only its required fields that have no default, against a migrated
// database: the constant defaults and the clock's defaults fill what the caller left unset, the
// other columns stay NULL and read back as absent (nillable) or as the kind's zero value; and
// leaving out any one required field without default is refused before a statement is sent.
// This holds for the derived companions as much as for the declared entities: an archive row
// needs its archived version's times, a DNS archive row its class, and an administrative
// unit's archive row keeps no dataset version unless one is given.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>
#include <vector>

#include "entity/create.h"
#include "entity/entity_client.h"
#include "entity/record.h"
#include "entity/schema/entities.h"
#include "support/entity_db.h"
#include "support/entity_samples.h"

namespace dv::entity {
namespace {

using testsupport::EntityDB;

bool required_without_default(const schema::Field& f) {
  return f.required() && f.def.kind == schema::DefaultKind::None;
}

FieldValue constant_default(const schema::Entity& e, const schema::Field& f) {
  switch (f.def.kind) {
    case schema::DefaultKind::Text:
      return KindOf(f) == ValueKind::Enum
                 ? FieldValue::Enum(e.package, f.enum_type, std::string(f.def.text))
                 : FieldValue::String(std::string(f.def.text));
    case schema::DefaultKind::Int:
      return KindOf(f) == ValueKind::Int64 ? FieldValue::Int64(f.def.integer)
                                           : FieldValue::Int(f.def.integer);
    case schema::DefaultKind::Bool:
      return FieldValue::Bool(f.def.boolean);
    default:
      break;
  }
  throw std::logic_error("no constant default");
}

// A create builder with the required fields without default set, except `skip`.
CreateBuilder minimal(const EntityClient& c, const schema::Entity& e, std::string_view skip) {
  CreateBuilder b = c.Create();
  for (const auto& f : e.fields) {
    if (!required_without_default(f) || f.name == skip) continue;
    EXPECT_TRUE(b.mutation().SetField(f.name, testing::SampleValue(e, f, 2)).ok()) << f.name;
  }
  return b;
}

class EveryEntityMinimal : public ::testing::TestWithParam<schema::EntityId> {};

TEST_P(EveryEntityMinimal, RequiredFieldsAloneMakeARow) {
  EntityDB t;
  Context ctx;
  const schema::Entity& e = schema::Describe(GetParam());
  EntityClient c(t.client.Config(), RecordTypeOf(e.id));

  // Leaving out any one required field without default is refused before any statement.
  std::size_t required = 0;
  for (const auto& f : e.fields) {
    if (!required_without_default(f)) continue;
    ++required;
    t.take_queries();
    auto r = minimal(c, e, f.name).Save(ctx);
    ASSERT_FALSE(r.ok()) << e.name << " saved without " << f.name;
    EXPECT_EQ(r.error().message(),
              fmt::format("entity: missing required field \"{}.{}\"", e.name, f.name));
    EXPECT_EQ(r.error().field(), f.name);
    EXPECT_TRUE(r.error().is(ErrorKind::Validation));
    EXPECT_TRUE(t.take_queries().empty()) << f.name;
  }
  EXPECT_GT(required, 0u) << "every entity has a required field without default";

  // With all of them set, the rest takes its default or stays NULL.
  const auto before = schema::Now();
  auto created = minimal(c, e, "").Save(ctx);
  const auto after = schema::Now();
  ASSERT_TRUE(created.ok()) << e.name << ": " << created.error().message();
  const std::int64_t id = *RecordTypeOf(e.id).id(created->pointer().get());
  auto got = c.Get(ctx, id);
  ASSERT_TRUE(got.ok()) << got.error().message();
  void* rec = got->pointer().get();
  for (std::size_t i = 0; i < e.fields.size(); ++i) {
    const schema::Field& f = e.fields[i];
    SCOPED_TRACE(std::string(e.name) + "." + std::string(f.name));
    const auto v = ReadField(RecordTypeOf(e.id), rec, i);
    const std::string stored = t.db.value(
        fmt::format(R"(SELECT CASE WHEN "{}" IS NULL THEN 'NULL' ELSE 'set' END FROM "{}"."{}" )"
                    R"(WHERE id = {})",
                    f.name, e.schema, e.table, id));
    if (required_without_default(f)) {
      ASSERT_TRUE(v.has_value());
      EXPECT_TRUE(testing::SameValue(*v, testing::SampleValue(e, f, 2)));
      EXPECT_EQ(stored, "set");
    } else if (f.def.constant()) {
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(*v, constant_default(e, f));
      EXPECT_EQ(stored, "set");
    } else if (f.def.kind == schema::DefaultKind::Now) {
      ASSERT_TRUE(v.has_value());
      EXPECT_FALSE(v->time().before(before));
      EXPECT_FALSE(after.before(v->time()));
      EXPECT_EQ(stored, "set");
    } else {
      ASSERT_TRUE(f.optional());
      EXPECT_EQ(stored, "NULL");
      if (f.nillable()) {
        EXPECT_FALSE(v.has_value());
      } else {
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, FieldValue::Zero(e, f));
      }
    }
  }
}

std::vector<schema::EntityId> all_entities() {
  std::vector<schema::EntityId> out;
  for (const schema::Entity* e : schema::Entities()) out.push_back(e->id);
  return out;
}

INSTANTIATE_TEST_SUITE_P(All, EveryEntityMinimal, ::testing::ValuesIn(all_entities()),
                         [](const auto& info) {
                           return std::string(schema::Describe(info.param).name);
                         });

}  // namespace
}  // namespace dv::entity
