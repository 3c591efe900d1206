/*
 * Checks the functions that turn one raw field of a company record into its values. A dollar sign
 * separates the parts of an entry and a vertical bar the entries of a list; parts are trimmed, and
 * missing ones come out empty. Bad input is treated differently by type: a date is refused with an
 * error, while an unreadable name-protection number becomes 0.
 */
#include "importer/bolagsverket/fields.h"

#include <gtest/gtest.h>

namespace dv::importer::bolagsverket {
namespace {

// Hyphens are removed from the number but kept in the type: 556000-0001$ORGNR-IDORG gives
// 5560000001 and ORGNR-IDORG.
TEST(Fields, OrgIdentitetAndCodeText) {
  struct Case {
    const char* in;
    const char* first;
    const char* second;
  };
  const Case identities[] = {
      {"556000-0001$ORGNR-IDORG", "5560000001", "ORGNR-IDORG"},
      {" 19800101-1234 $ PERSON-IDORG ", "198001011234", "PERSON-IDORG"},
      {"5560000001", "5560000001", ""},
      {"55-60-00$A$B", "556000", "A$B"},  // split at the first "$" only
      {"", "", ""},
  };
  for (const auto& c : identities) {
    const OrgIdentitet id = ParseOrgIdentitet(c.in);
    EXPECT_EQ(id.org_nr, c.first) << c.in;
    EXPECT_EQ(id.id_type, c.second) << c.in;
  }
  // Only the first dollar sign splits, so later ones stay in the text with the blanks around them.
  // An empty code does not discard the text after it.
  const Case reasons[] = {
      {"AVREG$Avregistrerad", "AVREG", "Avregistrerad"},
      {" KONK $ Konkurs $ mer ", "KONK", "Konkurs $ mer"},
      {"KOD", "KOD", ""},
      {"$text", "", "text"},
  };
  for (const auto& c : reasons) {
    const CodeText ct = ParseCodeText(c.in);
    EXPECT_EQ(ct.code, c.first) << c.in;
    EXPECT_EQ(ct.text, c.second) << c.in;
  }
}

// An entry counts only if its first part has at least one character before trimming. That is why
// blanks before the dollar sign give an entry with an empty name, while an entry starting with the
// dollar sign is dropped whole, whatever follows.
TEST(Fields, NameAndProcedureLists) {
  struct Case {
    const char* in;
    std::vector<OrgName> want;
  };
  const Case names[] = {
      {"", {}},
      {"Exempel AB$FORETAGSNAMN-ORGNAM$2001-02-03$Handel|Ex2$SARSKILT$2005-06-07",
       {{"Exempel AB", "FORETAGSNAMN-ORGNAM", "2001-02-03", "Handel"},
        {"Ex2", "SARSKILT", "2005-06-07", ""}}},
      {" Spaced $ TYP ", {{"Spaced", "TYP", "", ""}}},
      {"A$T$D$V$extra$more", {{"A", "T", "D", "V"}}},
      {"First$T|$Second$T", {{"First", "T", "", ""}}},  // second entry has no first part
      {"First$T|", {{"First", "T", "", ""}}},           // a trailing "|" adds nothing
      {"||Only", {{"Only", "", "", ""}}},
      {"   $T", {{"", "T", "", ""}}},  // blanks are a first part, trimmed to nothing
  };
  for (const auto& c : names) EXPECT_EQ(ParseOrganisationsnamn(c.in), c.want) << c.in;

  struct ProcCase {
    const char* in;
    std::vector<AvvOmstr> want;
  };
  // The same rules with three parts to an entry: a fourth is ignored, and an entry without a code
  // is dropped even when its other parts are filled.
  const ProcCase procedures[] = {
      {"", {}},
      {"LI$Likvidation$2020-01-01|KK$Konkurs",
       {{"LI", "Likvidation", "2020-01-01"}, {"KK", "Konkurs", ""}}},
      {"A$B$C$D", {{"A", "B", "C"}}},
      {"$B$C|A", {{"A", "", ""}}},
  };
  for (const auto& c : procedures) EXPECT_EQ(ParseAvvOmstr(c.in), c.want) << c.in;
}

// The third and fourth parts change places only when the fourth is a postal code and the third is
// not. STOCKHOLM followed by 114 55 is swapped; two codes or two towns keep their order. The code
// keeps its inner space as written.
TEST(Fields, PostalAddressTakesTheCodeFromWhereItIs) {
  struct Case {
    const char* in;
    Postadress want;
  };
  const Case cases[] = {
      {"Gatan 1$c/o Nils$114 55$STOCKHOLM$SE-LAND",
       {"Gatan 1", "c/o Nils", "114 55", "STOCKHOLM", "SE-LAND"}},
      {"Gatan 1$$STOCKHOLM$114 55$", {"Gatan 1", "", "114 55", "STOCKHOLM", ""}},  // swapped
      {"Gatan 1$$STOCKHOLM$11455", {"Gatan 1", "", "11455", "STOCKHOLM", ""}},
      {"$$11455$11456", {"", "", "11455", "11456", ""}},    // two codes stay
      {"$$KIRUNA$LULEÅ", {"", "", "KIRUNA", "LULEÅ", ""}},  // two towns stay
      {"$$$114 55", {"", "", "114 55", "", ""}},            // empty third part
      {" Väg 2 $ $ 123 45 $ Ort $ Land $ ignored", {"Väg 2", "", "123 45", "Ort", "Land"}},
      {"Box 5", {"Box 5", "", "", "", ""}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // Compared member by member, so a failure shows which part of the address is wrong.
    const Postadress got = ParsePostadress(c.in);
    EXPECT_EQ(got.utdelningsadress, c.want.utdelningsadress) << c.in;
    EXPECT_EQ(got.co_adress, c.want.co_adress) << c.in;
    EXPECT_EQ(got.postnummer, c.want.postnummer) << c.in;
    EXPECT_EQ(got.postort, c.want.postort) << c.in;
    EXPECT_EQ(got.land, c.want.land) << c.in;
  }

  // Five digits, with at most one space or tab after the third. The value is not checked against a
  // range, so 000 00 passes.
  for (const char* yes : {"11455", "114 55", "114\t55", "000 00"}) {
    EXPECT_TRUE(IsPostalCode(yes)) << yes;
  }
  // The text is not trimmed here, so a blank at either end is enough to refuse it. The last entry
  // consists of non-ASCII bytes, which do not count as digits.
  for (const char* no : {"", "1145", "114555", "114  55", "114\v55", "114-55", "11a55", " 11455",
                         "11455 ", "\xD9\xA1\xD9\xA1\xD9\xA4\xD9\xA5\xD9\xA5"}) {
    EXPECT_FALSE(IsPostalCode(no)) << no;
  }
}

TEST(Fields, DatesAreStrict) {
  struct Case {
    const char* in;
    // Blank input is no error: it expects a default Timestamp, which is distinct from nullopt.
    std::optional<common::Timestamp> want;  // nullopt: an error
  };
  // The calendar is checked as well as the form: February 29 is accepted in 2020 and refused in
  // 2021. "+202-01-01" has the right length and hyphens, but a sign is not a digit.
  const Case cases[] = {
      {"2021-02-28", common::Timestamp::FromDate(2021, 2, 28)},
      {" 2020-02-29\t", common::Timestamp::FromDate(2020, 2, 29)},
      {"", common::Timestamp{}},
      {"   ", common::Timestamp{}},
      {"2021-02-29", std::nullopt},
      {"2021-02-30", std::nullopt},
      {"2021-2-3", std::nullopt},
      {"21-02-03", std::nullopt},
      {"2021-13-01", std::nullopt},
      {"2021-00-10", std::nullopt},
      {"2021-01-00", std::nullopt},
      {"2021-01-01T00:00:00Z", std::nullopt},
      {"2021/01/01", std::nullopt},
      {"+202-01-01", std::nullopt},
      {"20210101", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = ParseDate(c.in);
    if (!c.want) {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_TRUE(got.error().Is(ErrorKind::kValidation));
      // A refused date holds no value, so the comparison below must not be reached.
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, *c.want) << c.in;
  }
  EXPECT_EQ(ParseDate("2021-2-3").error().Message(), "invalid date \"2021-2-3\": want YYYY-MM-DD");
}

// The whole text must be a number with at most one sign. Nothing is trimmed, so "3 " gives 0 and
// not 3. One above the largest 64-bit value also gives 0 instead of being capped, so a result of 0
// does not tell whether the field was empty, unreadable or really zero.
TEST(Fields, NameProtectionNumber) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"3", 3},
      {"+3", 3},
      {"-2", -2},
      {"0", 0},
      {"007", 7},
      {"", 0},
      {" ", 0},
      {"x", 0},
      {"3 ", 0},
      {"3x", 0},
      {"+", 0},
      {"-", 0},
      {"+-3", 0},
      {"--3", 0},
      {"1.0", 0},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", 0},  // out of range
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ParseLopnummer(in), want) << in;
}

}  // namespace
}  // namespace dv::importer::bolagsverket
