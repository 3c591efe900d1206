// The text form of records, field by field kind, as String prints it.
#include <gtest/gtest.h>

#include "entity/bvarsredovisningfile/bvarsredovisningfile.h"
#include "entity/lmbuilding/lmbuilding.h"
#include "entity/record.h"
#include "entity/scbforetagchangelog/scbforetagchangelog.h"

namespace dv::entity {
namespace {

// Builds records in memory, without a database, and compares their text and JSON forms. A record
// without values still prints its fields, with a time that was not set shown as the first day of
// year 1. The whole text is compared, so adding, renaming or moving a field of this entity means
// changing it here.
TEST(RecordString, ZeroRecordShowsZeroValues) {
  BvArsredovisningFile f;
  EXPECT_EQ(f.String(),
            "BvArsredovisningFile(id=0, org_nr=, fiscal_year=, pdf_filename=, storage_path=, "
            "file_size_bytes=0, page_count=0, has_text=false, parse_status=, error_message=, "
            "extracted_text=, extracted_at=Mon Jan  1 00:00:00 0001, parsed_at=Mon Jan  1 "
            "00:00:00 0001, created_at=Mon Jan  1 00:00:00 0001, updated_at=Mon Jan  1 00:00:00 "
            "0001)");
}

TEST(RecordString, NillableFieldsLeaveTheirPlaceEmpty) {
  LmBuilding b;
  b.id = 12;
  b.objekt_identitet = "obj";
  b.lagesosakerhet_plan = 1e6;
  b.lagesosakerhet_hojd = std::nullopt;
  b.objektversion = 3;
  b.kommunkod = "0180";
  // The parsed result is dereferenced unchecked, so the text must be a valid timestamp. It prints
  // below as 07:04:05, in its own offset and not converted to UTC.
  b.created_at = *common::ParsePostgresTimestamp("2024-03-05 07:04:05+01");
  const std::string s = b.String();
  // The unset height prints as nothing between two separators, so the position of a field in the
  // text does not depend on which values are present.
  EXPECT_EQ(s.rfind("LmBuilding(id=12, objekt_identitet=obj, version_giltig_fran=Mon Jan  1 "
                    "00:00:00 0001, lagesosakerhet_plan=1e+06, , ursprunglig_organisation=, "
                    "objektversion=3, , objekttyp=",
                    0),
            0u)
      << s;
  EXPECT_NE(s.find("created_at=Tue Mar  5 07:04:05 2024"), std::string::npos) << s;
  // deleted_at is the last field: a separator straight before the parenthesis.
  EXPECT_EQ(s.substr(s.size() - 3), ", )") << s;
}

TEST(RecordString, NumbersAndLists) {
  struct Case {
    double v;
    const char* text;
  };
  // The cases sit on both sides of the switch to exponent form: 123456 and 0.0001 stay plain,
  // while 1e6 and 0.00001 change. Digits are not cut to six: 1234567.5 keeps them all as
  // 1.2345675e+06.
  const Case cases[] = {{1e6, "1e+06"},     {123456, "123456"},          {1.5, "1.5"},
                        {0.0001, "0.0001"}, {0.00001, "1e-05"},          {-2.5e10, "-2.5e+10"},
                        {0, "0"},           {1234567.5, "1.2345675e+06"}};
  for (const auto& c : cases) {
    LmBuilding b;
    b.lagesosakerhet_plan = c.v;
    const std::string s = b.String();
    // The comma after the number makes the match cover the whole value, so "1.5" would not be
    // found in a longer number that begins the same way.
    EXPECT_NE(s.find(std::string("lagesosakerhet_plan=") + c.text + ","), std::string::npos)
        << c.text << " in " << s;
  }
  ScbForetagChangelog ch;
  ch.changed_fields = {"namn", "postort"};
  ch.operation = scbforetagchangelog::kOperationUPDATE;
  const std::string s = ch.String();
  EXPECT_NE(s.find("operation=UPDATE"), std::string::npos) << s;
  // A list prints in brackets with spaces between its items. The closing parenthesis shows that it
  // is the last field.
  EXPECT_NE(s.find("changed_fields=[namn postort])"), std::string::npos) << s;
}

// Value must work on a record that has no selected values at all, and answer with an error naming
// the one asked for.
TEST(Records, SelectedValuesAreOnlyThoseRead) {
  BvArsredovisningFile f;
  auto missing = f.Value("n");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "n value was not selected");
  f.select_values = std::make_shared<SelectValues>();
  f.select_values->values["n"] = SelectedValue{std::int64_t{4}};
  EXPECT_EQ(std::get<std::int64_t>(f.Value("n")->value), 4);
}

}  // namespace
}  // namespace dv::entity

namespace dv::entity {
namespace {

// The JSON form leaves out a plain field that is zero or empty, but writes a nillable field
// whenever it holds a value. The plan uncertainty of 0.0 therefore appears, while the unset fields
// do not.
TEST(RecordJSON, ZeroValuesAreLeftOutNillableValuesAreNot) {
  LmBuilding b;
  b.id = 7;
  b.objekt_identitet = "obj \"1\"";
  b.lagesosakerhet_plan = 0.0;  // nillable: a value, written although zero
  b.husnummer = 12;
  b.kommunkod = "0180";
  b.created_at = *common::ParsePostgresTimestamp("2024-03-05 07:04:05.25+01");
  EXPECT_EQ(b.JSON(),
            R"({"id":7,"objekt_identitet":"obj \"1\"","lagesosakerhet_plan":0.0,"husnummer":12,)"
            R"("kommunkod":"0180","created_at":"2024-03-05T07:04:05.25+01:00"})");
  ScbForetagChangelog ch;
  ch.changed_fields = {"namn", "postort"};
  ch.operation = scbforetagchangelog::kOperationUPDATE;
  // Keys follow the record's field order, not the order of assignment: changed_fields was set
  // first but comes last.
  EXPECT_EQ(ch.JSON(), R"({"operation":"UPDATE","changed_fields":["namn","postort"]})");
  // Bytes that are no UTF-8 do not stop the form.
  ch.natural_key = std::string("a\xff", 2);
  // The byte 0xFF cannot occur in UTF-8, so it is written as the replacement character U+FFFD,
  // whose three bytes are EF BF BD.
  const std::string replaced = "{\"natural_key\":\"a\xEF\xBF\xBD\",";
  EXPECT_EQ(ch.JSON().substr(0, replaced.size()), replaced);
}

}  // namespace
}  // namespace dv::entity
