/*
 * Checks what a company record derives from its own fields: the content hash that tells a changed
 * record from an unchanged one, the natural key, the primary name and the text dump. Most tests
 * take the shared sample record, alter one thing and look at what moves. The hash is held from two
 * sides, by a fixed digest and by the list of texts that go into it, and further tests sort fields
 * into those that count and those that do not.
 */
#include "importer/bolagsverket/record.h"

#include <gtest/gtest.h>

#include "importer/hash.h"
#include "support/company_records.h"

namespace dv::importer::bolagsverket {
namespace {

using common::Timestamp;
using testsupport::SampleCompanyRecord;

// Names enter the hash as name and type joined by a bar, with a semicolon between names, and dates
// as year-month-day.
TEST(CompanyRecord, ContentHashKnownAnswers) {
  CompanyRecord bare;
  bare.org_nr = "abc";
  // The literal digest pins the hashing itself. The next check computes its expected value with
  // HashFields, so it would follow along if that function changed, and hashes stored earlier would
  // then stop matching equal records.
  EXPECT_EQ(bare.ContentHash(), "bd2097fb27dc0c2502029c90af1aacfe8fe9454fcff8bdb6a65a5634dad9064a");

  // The 13 texts of a full record, in their order.
  EXPECT_EQ(
      SampleCompanyRecord().ContentHash(),
      HashFields({"5560000001", "ORGNR-IDORG", "0", "Exempel AB|FORETAGSNAMN-ORGNAM;Ex|SARSKILT",
                  "AB-ORGFO", "2022-05-06", "AVREG", "2001-02-03", "Konsult", "Gatan 1", "c/o Nils",
                  "114 55", "STOCKHOLM"}));
  // The sign is kept, so -4 and 4 hash differently. Missing texts, names and dates still take
  // their places as empty texts, which keeps the count at 13.
  CompanyRecord negative = bare;
  negative.namnskydds_lopnummer = -4;
  EXPECT_EQ(negative.ContentHash(),
            HashFields({"abc", "", "-4", "", "", "", "", "", "", "", "", "", ""}));
}

// A change in the first group leaves the hash as it was, so comparing hashes will not reveal it.
// Moving a field from one group to the other changes which records count as changed.
TEST(CompanyRecord, ContentHashIgnoresWhatIsNotCompared) {
  const std::string base = SampleCompanyRecord().ContentHash();
  // The lambdas capture nothing and so convert to plain function pointers, which lets a table pair
  // a label with a change. The indexes 0 and 1 need the sample to hold two names.
  const std::vector<std::pair<const char*, void (*)(CompanyRecord&)>> ignored = {
      {"registreringsland", [](CompanyRecord& r) { r.registreringsland = "DK"; }},
      {"reason text", [](CompanyRecord& r) { r.avregistreringsorsak_text = "other"; }},
      {"procedures", [](CompanyRecord& r) { r.avveckling_omstrukturering.clear(); }},
      {"land", [](CompanyRecord& r) { r.land = "NO"; }},
      {"name date", [](CompanyRecord& r) { r.organisationsnamn[0].registering_date = "x"; }},
      {"name description",
       [](CompanyRecord& r) { r.organisationsnamn[0].verksamhets_beskrivning = "x"; }},
  };
  for (const auto& [name, change] : ignored) {
    CompanyRecord r = SampleCompanyRecord();
    change(r);
    EXPECT_EQ(r.ContentHash(), base) << name;
  }
  const std::vector<std::pair<const char*, void (*)(CompanyRecord&)>> compared = {
      {"name order",
       [](CompanyRecord& r) { std::swap(r.organisationsnamn[0], r.organisationsnamn[1]); }},
      {"name type", [](CompanyRecord& r) { r.organisationsnamn[1].type = "X"; }},
      {"lopnummer", [](CompanyRecord& r) { r.namnskydds_lopnummer = 1; }},
      {"deregistration", [](CompanyRecord& r) { r.avregistreringsdatum = Timestamp{}; }},
      {"registration",
       [](CompanyRecord& r) { r.registreringsdatum = Timestamp::FromDate(2001, 2, 4); }},
      {"postort", [](CompanyRecord& r) { r.postort = "SOLNA"; }},
      // A value moved from one field to the next is a change: the zero byte keeps them apart.
      {"shifted text",
       [](CompanyRecord& r) {
         // The address becomes "Gatan 1c/o Nils" and the next field empty, so the plain run of
         // characters is the same as before.
         r.utdelningsadress += r.co_adress;
         r.co_adress.clear();
       }},
  };
  for (const auto& [name, change] : compared) {
    CompanyRecord r = SampleCompanyRecord();
    change(r);
    EXPECT_NE(r.ContentHash(), base) << name;
  }
}

TEST(CompanyRecord, NaturalKey) {
  CompanyRecord r;
  r.org_nr = "5560000001";
  // A number of 0, the default, adds nothing to the key, so the key is the bare organisation
  // number.
  EXPECT_EQ(r.NaturalKey(), "5560000001");
  r.namnskydds_lopnummer = 2;
  EXPECT_EQ(r.NaturalKey(), "5560000001-2");
  // A negative number keys the record as it keys a stored row with that number.
  r.namnskydds_lopnummer = -3;
  // The first dash is the separator and the second is the sign. Dropping the sign would make -3
  // collide with the key of number 3.
  EXPECT_EQ(r.NaturalKey(), "5560000001--3");
  EXPECT_EQ(r.NaturalKey(), NaturalKeyOf("5560000001", -3));
  EXPECT_NE(r.NaturalKey(), NaturalKeyOf("5560000001", 0));
  EXPECT_EQ(NaturalKeyOf("5560000001", 0), "5560000001");
}

TEST(CompanyRecord, PrimaryName) {
  struct Case {
    const char* name;
    std::vector<OrgName> names;
    std::string want;
    std::optional<Timestamp> date;
  };
  // The type decides first and the position second. The date comes from the chosen name alone:
  // with A and B both company names, A wins and has no date, and B's 2001-02-03 is not borrowed.
  const Case cases[] = {
      {"no names", {}, "", std::nullopt},
      {"the company name wins",
       {{"Other", "SARSKILT", "2000-01-01", ""}, {"Main", "FORETAGSNAMN-ORGNAM", "2001-02-03", ""}},
       "Main",
       Timestamp::FromDate(2001, 2, 3)},
      {"first of two company names",
       {{"A", "FORETAGSNAMN-ORGNAM", "", ""}, {"B", "FORETAGSNAMN-ORGNAM", "2001-02-03", ""}},
       "A",
       std::nullopt},
      {"else the first name",
       {{"First", "X", "1999-12-31", ""}, {"Second", "Y", "", ""}},
       "First",
       Timestamp::FromDate(1999, 12, 31)},
      {"date that is no date", {{"N", "FORETAGSNAMN-ORGNAM", "2001-02-30", ""}}, "N", std::nullopt},
      {"date is not trimmed", {{"N", "FORETAGSNAMN-ORGNAM", " 2001-02-03", ""}}, "N", std::nullopt},
  };
  for (const auto& c : cases) {
    const PrimaryName p = ExtractPrimaryName(c.names);
    EXPECT_EQ(p.name, c.want) << c.name;
    EXPECT_EQ(p.registered, c.date) << c.name;
  }
}

TEST(CompanyRecord, DebugStringDumpsEveryField) {
  CompanyRecord r = SampleCompanyRecord();
  // 103 bytes; the cut after 100 falls inside the two-byte letter.
  r.verksamhetsbeskrivning = std::string(99, 'x') +
                             "\xC3\xA5"
                             "yz";
  // Of the letter C3 A5 only the first byte fits within the 100, and as half a letter it is
  // printed as an escape. The length shown is that of the whole text, 103, and not of the part
  // printed.
  EXPECT_EQ(r.DebugString(),
            "CompanyRecord{\n"
            "  OrgNr:                    \"5560000001\" (len=10)\n"
            "  IDType:                   \"ORGNR-IDORG\" (len=11)\n"
            "  NamnskyddsLopnummer:      0\n"
            "  Registreringsland:        \"SE-LAND\" (len=7)\n"
            "  Organisationsnamn:        2 names\n"
            "    [0] Name=\"Exempel AB\" Type=\"FORETAGSNAMN-ORGNAM\"\n"
            "    [1] Name=\"Ex\" Type=\"SARSKILT\"\n"
            "  Organisationsform:        \"AB-ORGFO\" (len=8)\n"
            "  Avregistreringsdatum:     2022-05-06 00:00:00 +0000 UTC\n"
            "  AvregistreringsorsakKod:  \"AVREG\" (len=5)\n"
            "  AvregistreringsorsakText: \"Avregistrerad\" (len=13)\n"
            "  AvvOmstr:                 1 items\n"
            "  Registreringsdatum:       2001-02-03 00:00:00 +0000 UTC\n"
            "  Verksamhetsbeskrivning:   \"" +
                std::string(99, 'x') +
                "\\xc3...\" (len=103)\n"
                "  Utdelningsadress:         \"Gatan 1\" (len=7)\n"
                "  COAdress:                 \"c/o Nils\" (len=8)\n"
                "  Postnummer:               \"114 55\" (len=6)\n"
                "  Postort:                  \"STOCKHOLM\" (len=9)\n"
                "  Land:                     \"SE-LAND\" (len=7)\n"
                "}");

  CompanyRecord empty;
  empty.org_nr = "a\"b";
  const std::string dump = empty.DebugString();
  // The quote is escaped in the output, but the length counts the 3 bytes of the value itself.
  EXPECT_NE(dump.find("  OrgNr:                    \"a\\\"b\" (len=3)\n"), std::string::npos);
  EXPECT_NE(dump.find("  Organisationsnamn:        0 names\n  Organisationsform:"),
            std::string::npos);
  // A date that is not set is dumped as the first day of year 1, whereas FormatTime turns it into
  // an empty text.
  EXPECT_NE(dump.find("  Registreringsdatum:       0001-01-01 00:00:00 +0000 UTC\n"),
            std::string::npos);
}

TEST(CompanyRecord, TruncateForDisplayAndFormatTime) {
  // Exactly 100 bytes stay whole; the dots are added on top of the 100, so a cut text is 103 long.
  EXPECT_EQ(TruncateForDisplay(std::string(100, 'a')), std::string(100, 'a'));
  EXPECT_EQ(TruncateForDisplay(std::string(150, 'a')), std::string(100, 'a') + "...");
  EXPECT_EQ(TruncateForDisplay(""), "");
  EXPECT_EQ(FormatTime(Timestamp{}), "");
  EXPECT_EQ(FormatTime(Timestamp::FromDate(2021, 3, 4)), "2021-03-04");
}

}  // namespace
}  // namespace dv::importer::bolagsverket
