/*
 * Checks how a company record is laid out as a database row. Column names and values come from two
 * separate calls and belong together only by position, so both must be asked for the same kind of
 * write. Insert and copy fill the whole row, while update leaves out the two columns that identify
 * it. The kinds also differ in how they store what is missing: as NULL, as an empty text or as an
 * empty JSON list.
 */
#include "importer/bolagsverket/row.h"

#include <gtest/gtest.h>

#include <map>

#include "support/company_records.h"

namespace dv::importer::bolagsverket {
namespace {

using common::Timestamp;

// Column name to value text ("NULL" for NULL).
std::map<std::string, std::string> Row(const CompanyRecord& r, RowWrite write) {
  const auto& columns = CompanyColumns(write);
  // The hash and the source file are handed in and not worked out from the record, so any text
  // will do here.
  const database::Params values = CompanyValues(r, write, "hash", "bv.txt");
  // A difference in length is reported here, and the loop stops at the shorter list so that it
  // cannot read past the end.
  EXPECT_EQ(columns.size(), values.size());
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
    out[std::string(columns[i])] = values[i].IsNull() ? "NULL" : values[i].Text();
  }
  return out;
}

TEST(CompanyRow, ColumnsFollowTheTableDeclaration) {
  // The map built by Row loses the order, so the order is checked here on its own. A copy sends
  // its values by position, and a swapped pair would land in the wrong columns.
  const std::vector<std::string_view> all = {"org_nr",
                                             "id_type",
                                             "namnskyddslopnummer",
                                             "registreringsland",
                                             "organisationsnamn",
                                             "organisationsnamn_registreringsdatum",
                                             "organisationsnamn_alla",
                                             "organisationsform",
                                             "avregistreringsdatum",
                                             "avregistreringsorsak_kod",
                                             "avregistreringsorsak_text",
                                             "avveckling_omstrukturering",
                                             "registreringsdatum",
                                             "verksamhetsbeskrivning",
                                             "utdelningsadress",
                                             "co_adress",
                                             "postnummer",
                                             "postort",
                                             "land",
                                             "content_hash",
                                             "source_file"};
  EXPECT_EQ(CompanyColumns(RowWrite::kInsert), all);
  EXPECT_EQ(CompanyColumns(RowWrite::kCopy), all);
  // This drops org_nr; the lines below keep id_type and step over namnskyddslopnummer, so 19 of
  // the 21 columns remain.
  const std::vector<std::string_view> update(all.begin() + 1, all.end());
  std::vector<std::string_view> want_update = {update.front()};
  want_update.insert(want_update.end(), update.begin() + 2, update.end());  // key columns left
  EXPECT_EQ(CompanyColumns(RowWrite::kUpdate), want_update);
}

TEST(CompanyRow, ValuesOfAFullRecord) {
  CompanyRecord r = testsupport::SampleCompanyRecord();
  // A number other than the default 0 shows that the record's own value is written.
  r.namnskydds_lopnummer = 2;
  r.avregistreringsorsak_text.clear();
  // Dates become UTC timestamps, but inside the JSON lists they stay the text from the file. Empty
  // members are left out there: the second name has no registering_date. An empty name is the
  // exception, as the next test shows.
  const std::map<std::string, std::string> want = {
      {"org_nr", "5560000001"},
      {"id_type", "ORGNR-IDORG"},
      {"namnskyddslopnummer", "2"},
      {"registreringsland", "SE-LAND"},
      {"organisationsnamn", "Exempel AB"},
      {"organisationsnamn_registreringsdatum", "2001-02-03T00:00:00Z"},
      {"organisationsnamn_alla",
       R"([{"name":"Exempel AB","type":"FORETAGSNAMN-ORGNAM","registering_date":"2001-02-03",)"
       R"("verksamhets_beskrivning":"Handel"},{"name":"Ex","type":"SARSKILT"}])"},
      {"organisationsform", "AB-ORGFO"},
      {"avregistreringsdatum", "2022-05-06T00:00:00Z"},
      {"avregistreringsorsak_kod", "AVREG"},
      {"avregistreringsorsak_text", ""},  // written with its code, even when empty
      {"avveckling_omstrukturering",
       R"([{"code":"LI","text":"Likvidation","from_date":"2021-01-01"}])"},
      {"registreringsdatum", "2001-02-03T00:00:00Z"},
      {"verksamhetsbeskrivning", "Konsult"},
      {"utdelningsadress", "Gatan 1"},
      {"co_adress", "c/o Nils"},
      {"postnummer", "114 55"},
      {"postort", "STOCKHOLM"},
      {"land", "SE-LAND"},
      {"content_hash", "hash"},
      {"source_file", "bv.txt"},
  };
  EXPECT_EQ(Row(r, RowWrite::kInsert), want);
  EXPECT_EQ(Row(r, RowWrite::kCopy), want);
  // Apart from the two key columns an update writes the same values as an insert when nothing but
  // the reason text is missing.
  auto update = want;
  update.erase("org_nr");
  update.erase("namnskyddslopnummer");
  EXPECT_EQ(Row(r, RowWrite::kUpdate), update);
}

TEST(CompanyRow, WhatIsMissingIsStoredPerWrite) {
  CompanyRecord r;
  r.org_nr = "1";
  r.registreringsland = "SE";
  r.avregistreringsorsak_text = "text without a code";
  // The list has an entry but its name is empty and its date unreadable, so the single-name
  // columns become NULL while the list is still stored as it came.
  r.organisationsnamn = {{"", "FORETAGSNAMN-ORGNAM", "not a date", ""}};
  const auto insert = Row(r, RowWrite::kInsert);
  EXPECT_EQ(insert.at("id_type"), "");  // the entity path stores the empty text
  EXPECT_EQ(insert.at("namnskyddslopnummer"), "0");
  EXPECT_EQ(insert.at("organisationsnamn"), "NULL");  // the primary name is empty
  EXPECT_EQ(insert.at("organisationsnamn_registreringsdatum"), "NULL");
  EXPECT_EQ(insert.at("organisationsnamn_alla"),
            R"([{"name":"","type":"FORETAGSNAMN-ORGNAM","registering_date":"not a date"}])");
  EXPECT_EQ(insert.at("avregistreringsdatum"), "NULL");
  EXPECT_EQ(insert.at("registreringsdatum"), "NULL");
  EXPECT_EQ(insert.at("avregistreringsorsak_kod"), "NULL");
  EXPECT_EQ(insert.at("avregistreringsorsak_text"), "NULL");  // no code, no text
  EXPECT_EQ(insert.at("avveckling_omstrukturering"), "NULL");
  // The legal form has no NULL for missing; it is stored as an empty text.
  EXPECT_EQ(insert.at("organisationsform"), "");

  EXPECT_EQ(Row(r, RowWrite::kCopy).at("id_type"), "NULL");
  const auto update = Row(r, RowWrite::kUpdate);
  // An update writes an empty list where an insert writes NULL, so a query for companies without
  // procedures has to expect both.
  EXPECT_EQ(update.at("avveckling_omstrukturering"), "[]");
  EXPECT_EQ(update.at("organisationsnamn"), "NULL");

  r.organisationsnamn.clear();
  EXPECT_EQ(Row(r, RowWrite::kInsert).at("organisationsnamn_alla"), "NULL");
  // Clearing the names has the same split: NULL on insert, an empty list on update.
  EXPECT_EQ(Row(r, RowWrite::kUpdate).at("organisationsnamn_alla"), "[]");
}

}  // namespace
}  // namespace dv::importer::bolagsverket
