// A record as the generator writes one (here by hand, over a table of the tests' own): its
// values go in column order with an optional field's empty value as NULL and a required one
// as it is, its hash takes the declared positions with the geometry among them, its geometry
// travels as EWKB with the table's SRID, and a record that does not fit its table is told.
#include "sync/record.h"

#include <gtest/gtest.h>

#include <array>

#include "sync/ewkb.h"

namespace dv::sync {
namespace {

using entity::schema::Field;
using entity::schema::Kind;
using entity::schema::RecordField;

constexpr std::array<Field, 11> kFields{{
    {.name = "code", .member = "Code", .kind = Kind::kString, .limit = 20},
    {.name = "note",
     .member = "Note",
     .kind = Kind::kString,
     .limit = 20,
     .flags = entity::schema::kOptional},
    {.name = "count", .member = "Count", .kind = Kind::kInt},
    {.name = "amount",
     .member = "Amount",
     .kind = Kind::kInt,
     .flags = entity::schema::kOptional | entity::schema::kNillable},
    {.name = "ratio", .member = "Ratio", .kind = Kind::kFloat64},
    {.name = "number",
     .member = "Number",
     .kind = Kind::kFloat64,
     .flags = entity::schema::kOptional | entity::schema::kNillable},
    {.name = "flag", .member = "Flag", .kind = Kind::kBool},
    {.name = "seen", .member = "Seen", .kind = Kind::kTime, .flags = entity::schema::kOptional},
    {.name = "made", .member = "Made", .kind = Kind::kTime},
    {.name = "content_hash", .member = "ContentHash", .kind = Kind::kString, .limit = 64},
    {.name = "source_file", .member = "SourceFile", .kind = Kind::kString, .limit = 255},
}};
constexpr entity::schema::Entity kThing{
    .name = "Thing",
    .label = "thing",
    .package = "thing",
    .table = "things",
    .schema = "sync_test",
    .role = entity::schema::Role::kMain,
    .fields = kFields,
    .geometry = {.kind = entity::schema::GeometryKind::kPoint, .srid = 3021}};

struct Thing {
  std::string code, note;
  std::int64_t count = 0;
  std::optional<std::int64_t> amount;
  double ratio = 0;
  std::optional<double> number;
  bool flag = false;
  common::Timestamp seen, made;
  double geom_x = 0, geom_y = 0;
  bool has_geom = false;
  std::string content_hash, source_file;

  using Self = Thing;
  static constexpr const entity::schema::Entity& kEntity = kThing;
  static constexpr int kGeometryHash = 2;
  static constexpr std::span<const RecordField<Thing>> Fields();
  const std::string& Source() const { return source_file; }
};

// Hashed: code, the point, ratio (shortest), amount, flag, seen; the rest is not.
constexpr std::array<RecordField<Thing>, 9> kThingFields{{
    {.field = &kFields[0], .member = {.text = &Thing::code}, .hash = 1},
    {.field = &kFields[1], .member = {.text = &Thing::note}},
    {.field = &kFields[2], .member = {.integer = &Thing::count}},
    {.field = &kFields[3], .member = {.opt_int = &Thing::amount}, .hash = 4},
    {.field = &kFields[4],
     .member = {.real = &Thing::ratio},
     .hash = 3,
     .hash_text = entity::schema::HashText::kShortest},
    {.field = &kFields[5], .member = {.opt_real = &Thing::number}},
    {.field = &kFields[6], .member = {.flag = &Thing::flag}, .hash = 5},
    {.field = &kFields[7], .member = {.time = &Thing::seen}, .hash = 6},
    {.field = &kFields[8], .member = {.time = &Thing::made}},
}};
constexpr std::span<const RecordField<Thing>> Thing::Fields() { return kThingFields; }

std::vector<std::string> Texts(const database::Params& params) {
  std::vector<std::string> out;
  for (const auto& p : params) out.push_back(p.IsNull() ? "NULL" : p.Text());
  return out;
}

TEST(Record, EmptyValuesOfOptionalFieldsGoAsNull) {
  Thing t;
  t.content_hash = "h";
  t.source_file = "f";
  EXPECT_EQ(Texts(Values(t)),
            (std::vector<std::string>{"", "NULL", "0", "NULL", "0", "NULL", "false", "NULL",
                                      "0001-01-01T00:00:00Z", "NULL", "NULL", "h", "f"}));
  EXPECT_TRUE(CopyGeometry(t).IsNull());
  EXPECT_EQ(ColumnsOf<Thing>(),
            (std::vector<std::string_view>{"code", "note", "count", "amount", "ratio", "number",
                                           "flag", "seen", "made"}));
}

TEST(Record, ValuesHashAndGeometry) {
  Thing t;
  t.code = "c-1";
  t.note = "n";
  t.count = -3;
  t.amount = 12;
  t.ratio = 2.5;
  t.number = 0.25;
  t.flag = true;
  t.seen = *common::ParseRfc3339("2024-05-06T07:08:09.5+02:00");
  t.made = t.seen;
  t.geom_x = 1.5;
  t.geom_y = -2;
  t.has_geom = true;
  t.content_hash = ContentHash(t);
  t.source_file = "f";
  EXPECT_EQ(HashTexts(t), (std::vector<std::string>{"c-1", "1.500000", "-2.000000", "2.5", "12",
                                                    "J", "2024-05-06T07:08:09+02:00"}));
  EXPECT_EQ(t.content_hash, importer::HashFields(HashTexts(t)));
  EXPECT_EQ(Texts(Values(t)),
            (std::vector<std::string>{"c-1", "n", "-3", "12", "2.5", "0.25", "true",
                                      "2024-05-06T07:08:09.5+02:00", "2024-05-06T07:08:09.5+02:00",
                                      "1.5", "-2", t.content_hash, "f"}));
  // The table's own SRID, never a fixed one.
  EXPECT_EQ(CopyGeometry(t).Text(), PointToEWKBHex(1.5, -2, 3021));
}

}  // namespace
}  // namespace dv::sync
