/*
 * Feeds company export text to the parser and checks what comes out: columns are found by the
 * names in the header row, fields are split at semicolons, and a row becomes a new record. The
 * header has to be read before the first record, which the Parse helper does for most tests; those
 * about column positions and failures build their own parser. The end of the input is a good
 * result that holds no record, while a failure is a result that is not ok and names the step it
 * happened in.
 */
#include "importer/bolagsverket/parser.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/chunked_source.h"

namespace dv::importer::bolagsverket {
namespace {

using common::Timestamp;
using testsupport::ChunkedSource;

// The rows below rely on this order, so a field's place in a row decides the column it lands in.
// The header ends in CRLF while most rows end in a bare LF, so both line ends meet in one input.
constexpr const char* kHeader =
    "organisationsidentitet;namnskyddslopnummer;registreringsland;organisationsnamn;"
    "organisationsform;avregistreringsdatum;avregistreringsorsak;"
    "pagandeAvvecklingsEllerOmstruktureringsforfarande;registreringsdatum;"
    "verksamhetsbeskrivning;postadress\r\n";

// The text with every "~" made a NUL byte.
std::string WithNul(std::string s) {
  // A NUL typed into a literal would end the text when std::string is built from it, so the bytes
  // are put in once the string exists.
  std::replace(s.begin(), s.end(), '~', '\0');
  return s;
}

// Every record of a text, read through a parser; fails the test on any error.
std::vector<CompanyRecord> Parse(const std::string& text) {
  ChunkedSource source(text);
  Parser parser = NewParser(source);
  const Status header = parser.ParseHeader();
  // The streamed message is evaluated only when the check fails, so error() is not asked of a good
  // status.
  EXPECT_TRUE(header.ok()) << header.error().Message();
  std::vector<CompanyRecord> out;
  for (;;) {
    auto next = parser.Next();
    EXPECT_TRUE(next.ok()) << next.error().Message();
    // A failed check does not leave the function, and a failed parser keeps failing, so without
    // this return on an error the loop would not end.
    if (!next.ok() || !next->has_value()) return out;
    out.push_back(std::move(**next));
  }
}

TEST(Parser, ReadsEveryColumnOfARow) {
  // In the file text the quotes around IT are escaped with a backslash. A dollar sign separates
  // the parts of one field, and a bar separates one name from the next.
  const std::string row =
      "\"556000-0001$ORGNR-IDORG\";\"2\";\"SE-LAND\";"
      "\"Exempel AB$FORETAGSNAMN-ORGNAM$2001-02-03|Ex Handel$SARSKILT-FORETAGSNAMN-ORGNAM\";"
      "\"AB-ORGFO\";\"2022-05-06\";\"AVREG$Avregistrerad enligt lag\";"
      "\"LI$Likvidation$2021-01-01\";\"2001-02-03\";"
      "\"Konsult \\\"IT\\\" och  handel  \";\"Gatan 1$c/o Nils$STOCKHOLM$114 55$SE-LAND\"\r\n";
  const auto records = Parse(kHeader + row);
  ASSERT_EQ(records.size(), 1u);
  const CompanyRecord& r = records[0];
  EXPECT_EQ(r.org_nr, "5560000001");
  EXPECT_EQ(r.id_type, "ORGNR-IDORG");
  EXPECT_EQ(r.namnskydds_lopnummer, 2);
  EXPECT_EQ(r.registreringsland, "SE-LAND");
  // The second name has only two parts, so its date stays empty. Neither name has a fourth part,
  // which leaves both descriptions empty.
  EXPECT_EQ(r.organisationsnamn,
            (std::vector<OrgName>{{"Exempel AB", "FORETAGSNAMN-ORGNAM", "2001-02-03", ""},
                                  {"Ex Handel", "SARSKILT-FORETAGSNAMN-ORGNAM", "", ""}}));
  EXPECT_EQ(r.organisationsform, "AB-ORGFO");
  EXPECT_EQ(r.avregistreringsdatum, Timestamp::FromDate(2022, 5, 6));
  EXPECT_EQ(r.avregistreringsorsak_kod, "AVREG");
  EXPECT_EQ(r.avregistreringsorsak_text, "Avregistrerad enligt lag");
  EXPECT_EQ(r.avveckling_omstrukturering,
            (std::vector<AvvOmstr>{{"LI", "Likvidation", "2021-01-01"}}));
  EXPECT_EQ(r.registreringsdatum, Timestamp::FromDate(2001, 2, 3));
  EXPECT_EQ(r.verksamhetsbeskrivning, "Konsult \"IT\" och  handel  ");  // trailing blanks kept
  EXPECT_EQ(r.utdelningsadress, "Gatan 1");
  EXPECT_EQ(r.co_adress, "c/o Nils");
  EXPECT_EQ(r.postnummer, "114 55");  // the town came first in the file
  EXPECT_EQ(r.postort, "STOCKHOLM");
  EXPECT_EQ(r.land, "SE-LAND");
}

TEST(Parser, RowsOfEveryShape) {
  struct Case {
    const char* name;
    std::string row;
    // org_nr, lopnummer, registreringsland, organisationsform, verksamhetsbeskrivning
    std::string org_nr;
    std::int64_t lopnummer;
    std::string land_code;
    std::string form;
    std::string description;
    bool has_registration_date;
  };
  // The dates fail for different reasons: 30 February is not a day, and 2021-2-3 lacks the
  // two-digit month and day. NUL bytes go before the number is read, so a NUL followed by 4 still
  // gives 4. A line of blanks is not an empty line: it yields a record, with its organisation
  // number trimmed to nothing.
  const Case cases[] = {
      {"short row fills what it reaches", "5560000001$ORGNR-IDORG;3", "5560000001", 3, "SE", "", "",
       false},
      {"empty country becomes SE", "5560000001;;;;HB-ORGFO;;;;2020-01-01", "5560000001", 0, "SE",
       "HB-ORGFO", "", true},
      {"bad dates leave no date", "1;;;;;2021-02-30;;;2021-2-3", "1", 0, "SE", "", "", false},
      {"lopnummer with trailing blank is 0", "1;3 ;DK", "1", 0, "DK", "", "", false},
      {"NUL bytes removed", WithNul("55~6;~4;S~E;;AB~;;;;;te~xt"), "556", 4, "SE", "AB", "text",
       false},
      {"more fields than the header", "1;;;;;;;;;d;;x;y;z", "1", 0, "SE", "", "d", false},
      {"line of blanks", "   ", "", 0, "SE", "", "", false},
  };
  for (const auto& c : cases) {
    const auto records = Parse(kHeader + c.row + "\n");
    ASSERT_EQ(records.size(), 1u) << c.name;
    const CompanyRecord& r = records[0];
    EXPECT_EQ(r.org_nr, c.org_nr) << c.name;
    EXPECT_EQ(r.namnskydds_lopnummer, c.lopnummer) << c.name;
    EXPECT_EQ(r.registreringsland, c.land_code) << c.name;
    EXPECT_EQ(r.organisationsform, c.form) << c.name;
    EXPECT_EQ(r.verksamhetsbeskrivning, c.description) << c.name;
    EXPECT_EQ(!r.registreringsdatum.IsZero(), c.has_registration_date) << c.name;
    EXPECT_TRUE(r.avregistreringsdatum.IsZero()) << c.name;
    // No case reaches the name or address columns with a value. With more fields than the header,
    // x, y and z must be dropped and not spill into the address.
    EXPECT_TRUE(r.postnummer.empty() && r.organisationsnamn.empty()) << c.name;
  }
}

TEST(Parser, HeaderNamesAreFoundHoweverWritten) {
  struct Case {
    const char* name;
    std::string header;
    bool org_nr_found;
  };
  const Case cases[] = {
      {"byte-order mark", "\uFEFForganisationsidentitet;registreringsland", true},
      {"upper case and blanks", "  ORGANISATIONSIDENTITET \t;Registreringsland", true},
      {"quoted", "\"Organisationsidentitet\";registreringsland", true},
      // The mark is removed after the row is split, so the quotes stay part of the name.
      {"quoted behind a byte-order mark", "\xEF\xBB\xBF\"organisationsidentitet\";x", false},
      {"other name", "orgnr;registreringsland", false},
  };
  for (const auto& c : cases) {
    // The dash in the number is taken out, so a found column gives 5560000001.
    const auto records = Parse(c.header + "\n556000-0001;DK\n");
    ASSERT_EQ(records.size(), 1u) << c.name;
    // A header without the organisation number column is no error here: the row still gives a
    // record, only with an empty number. Callers cannot take the number for granted.
    EXPECT_EQ(records[0].org_nr, c.org_nr_found ? "5560000001" : "") << c.name;
  }

  // Of two columns with one name the later counts; unknown columns are passed over.
  const auto records = Parse("x;Organisationsform;y;ORGANISATIONSFORM\nA;B;C;D\n");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].organisationsform, "D");

  // The mark goes first and the blanks after it, and a no-break space (C2 A0) counts as a blank.
  EXPECT_EQ(HeaderKey("\xEF\xBB\xBF  OrganisationsForm\xC2\xA0"), "organisationsform");
  // Lower-cased as Unicode does: the Kelvin sign and the dotted capital I become k and i.
  EXPECT_EQ(HeaderKey("NAMNS\xE2\x84\xAAYDDSLOPNUMMER"), "namnskyddslopnummer");
  EXPECT_EQ(HeaderKey("\xC4\xB0"), "i");
  // A capital Å keeps its case, unlike the two letters above, which turn into plain ASCII ones.
  EXPECT_EQ(HeaderKey("\xC3\x85r"), "\xC3\x85r");

  ChunkedSource source("Namnskyddslopnummer;x\n");
  Parser p(source);
  ASSERT_TRUE(p.ParseHeader().ok());
  // Positions count from zero, and a column the header lacks has no position at all, which keeps
  // it apart from the first column.
  EXPECT_EQ(p.Position(Column::kNamnskyddslopnummer), std::optional<std::size_t>(0));
  EXPECT_EQ(p.Position(Column::kPostadress), std::nullopt);
}

TEST(Parser, EmptyInputsAndEmptyLines) {
  // Line ends alone are skipped before the header just as they are between rows, so the second
  // text counts as empty too.
  for (const char* empty : {"", "\n\r\n\n"}) {
    ChunkedSource source(empty);
    Parser p(source);
    const Status st = p.ParseHeader();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), "reading header: the input is empty (no header row)");
  }
  EXPECT_TRUE(Parse(kHeader).empty());  // only the header: no records
  EXPECT_EQ(Parse(std::string(kHeader) + "\n1\n\r\n\n2\n").size(), 2u);  // empty lines skipped
}

// The first row fills the list of names and the second is too short to reach that column. If the
// parser reused one record, the name A would show up again under number 2.
TEST(Parser, EachRecordIsNew) {
  const auto records = Parse(std::string(kHeader) + "1;;;A$T\n2\n");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].organisationsnamn.size(), 1u);
  EXPECT_TRUE(records[1].organisationsnamn.empty());
  EXPECT_EQ(records[1].org_nr, "2");
}

TEST(Parser, SourceFailures) {
  // The source hands out its text and then fails where the input would have ended. The header has
  // no line end yet, so it must not be accepted as complete.
  ChunkedSource broken_header("organisationsidentitet;x", 0,
                              MakeError("read /data/bv.txt: input/output error"));
  Parser p1(broken_header);
  const Status st = p1.ParseHeader();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "reading header: read /data/bv.txt: input/output error");

  // Rows 1 and 2 are closed by a line end and come out as usual; the 3 has none, so it may be only
  // the start of a longer row.
  ChunkedSource broken_row(std::string(kHeader) + "1\n2\n3", 0,
                           MakeError("read /data/bv.txt: input/output error"));
  Parser p2(broken_row);
  ASSERT_TRUE(p2.ParseHeader().ok());
  ASSERT_EQ((*p2.Next())->org_nr, "1");
  ASSERT_EQ((*p2.Next())->org_nr, "2");
  // The row cut off by the failure is not returned, and the failure stays.
  for (int i = 0; i < 2; ++i) {
    auto next = p2.Next();
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().Message(), "reading record: read /data/bv.txt: input/output error");
  }
}

}  // namespace
}  // namespace dv::importer::bolagsverket
