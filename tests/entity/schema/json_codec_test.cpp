// The exact JSON forms of the entity model's value types, and reading them back.
#include "entity/schema/json_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dv::entity::schema {
namespace {

// name and type are written even when empty; registering_date and verksamhets_beskrivning are each
// left out on their own when empty. The last case shows the escaping: quotes, backslashes and line
// breaks are escaped, while letters outside ASCII stay as their UTF-8 bytes.
TEST(OrgName, WritesOptionalMembersOnlyWhenNotEmpty) {
  struct Case {
    OrgName value;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{"Acme AB", "FORETAGSNAMN-ORGNAM", "", ""},
       R"({"name":"Acme AB","type":"FORETAGSNAMN-ORGNAM"})"},
      {{"Acme AB", "FORETAGSNAMN-ORGNAM", "2001-02-03", ""},
       R"({"name":"Acme AB","type":"FORETAGSNAMN-ORGNAM","registering_date":"2001-02-03"})"},
      {{"A", "T", "", "Konsult"}, R"({"name":"A","type":"T","verksamhets_beskrivning":"Konsult"})"},
      {{"A", "T", "2001", "B"},
       R"({"name":"A","type":"T","registering_date":"2001","verksamhets_beskrivning":"B"})"},
      {{"", "", "", ""}, R"({"name":"","type":""})"},
      {{"Smörgås \"AB\"", "x\\y\n", "", ""},
       "{\"name\":\"Sm\xC3\xB6rg\xC3\xA5s \\\"AB\\\"\",\"type\":\"x\\\\y\\n\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToJSON(c.value), c.json);
}

// Unlike OrgName, this type has no optional members: an empty value is written as "" and its key
// stays.
TEST(AvvOmstr, WritesEveryMember) {
  EXPECT_EQ(ToJSON(AvvOmstr{}), R"({"code":"","text":"","from_date":""})");
  EXPECT_EQ(ToJSON(AvvOmstr{"LI", "Likvidation", "2020-01-01"}),
            R"({"code":"LI","text":"Likvidation","from_date":"2020-01-01"})");
}

// The members keep a fixed order that is not alphabetical, with avdelning_kod after text, in
// contrast to the sorted keys of JSONMap.
TEST(SNIKod, WritesEveryMemberInOrder) {
  EXPECT_EQ(
      ToJSON(SNIKod{"62010", "62.010", "Dataprogrammering", "J",
                    "Informations- och kommunikationsverksamhet"}),
      R"({"kod":"62010","kod_med_punkt":"62.010","text":"Dataprogrammering","avdelning_kod":"J",)"
      R"("avdelning_text":"Informations- och kommunikationsverksamhet"})");
  EXPECT_EQ(ToJSON(SNIKod{}),
            R"({"kod":"","kod_med_punkt":"","text":"","avdelning_kod":"","avdelning_text":""})");
}

// B before A in the second check shows that lists are not sorted. An empty list is "[]", not null.
TEST(Lists, WriteInListOrder) {
  EXPECT_EQ(ToJSON(std::vector<OrgName>{}), "[]");
  EXPECT_EQ(ToJSON(std::vector<OrgName>{{"B", "T", "", ""}, {"A", "T", "", ""}}),
            R"([{"name":"B","type":"T"},{"name":"A","type":"T"}])");
  EXPECT_EQ(ToJSON(std::vector<AvvOmstr>{{"1", "", ""}}),
            R"([{"code":"1","text":"","from_date":""}])");
  EXPECT_EQ(ToJSON(std::vector<SNIKod>{{"1", "", "", "", ""}, {"3", "", "", "", ""}}),
            R"([{"kod":"1","kod_med_punkt":"","text":"","avdelning_kod":"","avdelning_text":""},)"
            R"({"kod":"3","kod_med_punkt":"","text":"","avdelning_kod":"","avdelning_text":""}])");
  EXPECT_EQ(ToJSON(std::vector<std::string>{"namn", "postort"}), R"(["namn","postort"])");
  EXPECT_EQ(ToJSON(std::vector<std::string>{}), "[]");
}

TEST(Lists, InvalidUTF8IsReplacedNotRefused) {
  // 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, whose UTF-8 bytes are EF BF BD, and the
  // valid "a" before it is kept.
  EXPECT_EQ(ToJSON(std::vector<std::string>{"a\xFF"}), "[\"a\xEF\xBF\xBD\"]");
}

TEST(Lists, ReadBack) {
  // The second name has empty optional members, which are not written at all. The comparison holds
  // because reading turns the absent members back into empty texts.
  const std::vector<OrgName> names = {{"Acme AB", "FORETAGSNAMN-ORGNAM", "2001-02-03", "Konsult"},
                                      {"Acme Holding", "SARSKILT-FORETAGSNAMN", "", ""}};
  std::vector<OrgName> got;
  ASSERT_TRUE(FromJSON(ToJSON(names), got).ok());
  EXPECT_EQ(got, names);

  const std::vector<SNIKod> codes = {{"62010", "62.010", "Data", "J", "Info"}};
  std::vector<SNIKod> got_codes;
  ASSERT_TRUE(FromJSON(ToJSON(codes), got_codes).ok());
  EXPECT_EQ(got_codes, codes);

  std::vector<AvvOmstr> procs;
  ASSERT_TRUE(FromJSON(R"([{"code":"K","text":"Konkurs","from_date":"2020"}])", procs).ok());
  EXPECT_EQ(procs, (std::vector<AvvOmstr>{{"K", "Konkurs", "2020"}}));

  std::vector<std::string> fields;
  ASSERT_TRUE(FromJSON(R"(["a","b"])", fields).ok());
  EXPECT_EQ(fields, (std::vector<std::string>{"a", "b"}));
}

TEST(Lists, ReadMissingOrNullMembersAsEmptyAndIgnoreUnknownOnes) {
  std::vector<OrgName> got;
  // Three kinds of gap in one list: absent members, a null member beside an unknown one, and a
  // null element. The null element still takes its place as an empty OrgName, so the list keeps
  // its length of three.
  ASSERT_TRUE(FromJSON(R"([{"name":"A"},{"type":null,"other":1},null])", got).ok());
  EXPECT_EQ(got, (std::vector<OrgName>{{"A", "", "", ""}, {}, {}}));
  std::vector<SNIKod> codes;
  ASSERT_TRUE(FromJSON(R"([{"kod":"1"}])", codes).ok());
  EXPECT_EQ(codes, (std::vector<SNIKod>{{"1", "", "", "", ""}}));
}

TEST(Lists, EmptyOrNullDocumentsReadAsEmptyLists) {
  // Starting from a filled list shows that a successful read replaces the target instead of
  // appending to it or leaving it alone.
  std::vector<OrgName> names{{"old", "", "", ""}};
  ASSERT_TRUE(FromJSON("", names).ok());
  EXPECT_TRUE(names.empty());
  std::vector<std::string> fields{"old"};
  ASSERT_TRUE(FromJSON("null", fields).ok());
  EXPECT_TRUE(fields.empty());
}

TEST(Lists, RefuseWrongShapesAndKeepTheTarget) {
  struct Case {
    std::string json;
    std::string message;
  };
  // The message names the type, the member where there is one, and both the found and the expected
  // kind of value. The shape is checked from the outside in: list, then element, then member.
  const std::vector<Case> cases = {
      {R"({"name":"A"})", "a list of OrgName is an object, not an array"},
      {R"(["A"])", "OrgName is a text, not an object"},
      {R"([{"name":5}])", "OrgName member \"name\" is a number, not a text"},
      {R"([{"type":true}])", "OrgName member \"type\" is a boolean, not a text"},
  };
  for (const auto& c : cases) {
    std::vector<OrgName> target{{"kept", "", "", ""}};
    auto r = FromJSON(c.json, target);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error().Message(), c.message);
    // A refused document leaves the earlier element in place, so a caller keeps its old value
    // after an error.
    EXPECT_EQ(target.size(), 1u);
  }
  std::vector<std::string> fields;
  auto r = FromJSON("[1]", fields);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "an element of a list of texts is a number, not a text");
  r = FromJSON("[\"a\"", fields);
  ASSERT_FALSE(r.ok());
  // Malformed JSON is checked just for a fragment, as the rest of the message is not fixed by this
  // test.
  EXPECT_NE(r.error().Message().find("parse error"), std::string::npos) << r.error().Message();
}

TEST(JSONMap, SortedCompactObjects) {
  auto m =
      ParseJSONMap(R"({ "revenue": 1000, "assets": {"total": 5, "cash": null}, "notes": ["a"] })");
  ASSERT_TRUE(m.ok()) << m.error().Message();
  // Keys are sorted at every level, so cash comes before total inside assets too, and the blanks
  // of the input are dropped. Equal maps thus give equal texts whatever order they were written
  // in.
  EXPECT_EQ(m->Text(), R"({"assets":{"cash":null,"total":5},"notes":["a"],"revenue":1000})");
  EXPECT_EQ(ToJSON(*m), m->Text());
  EXPECT_EQ(ToJSON(JSONMap{}), "{}");

  JSONMap read;
  ASSERT_TRUE(FromJSON(R"({"b":1,"a":2})", read).ok());
  EXPECT_EQ(read.Text(), R"({"a":2,"b":1})");
  // read still holds two keys here, so the check also shows that null clears a map.
  ASSERT_TRUE(FromJSON("null", read).ok());
  EXPECT_TRUE(read.empty());

  auto bad = ParseJSONMap("[1,2]");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "a map is an array, not an object");
}

}  // namespace
}  // namespace dv::entity::schema
