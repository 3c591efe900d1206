/*
 * Runs the parser from end to end: HTML with inline XBRL goes in as a file, a stream or a string,
 * and a ParseResult with facts, metadata, core figures and tag counts comes out. Two fixture
 * reports are checked as a whole, while small documents wrapped by Page pin single rules.
 * MustParse turns a failed parse into a recorded failure plus an empty result, so those tests can
 * work on the value directly. The audit report decision is tested on results filled by hand.
 */
#include "arsredovisning/parser.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace dv::arsredovisning {
namespace {

std::string Fixture(const std::string& name) {
  return std::string(DV_TEST_SOURCE_DIR) + "/tests/arsredovisning/testdata/" + name;
}

// ADD_FAILURE is used because the ASSERT macros return without a value and so work only in void
// functions. The caller goes on with an empty result, and its own checks then fail as well.
ParseResult MustParse(std::string_view document) {
  auto r = NewXBRLParser().Parse(document);
  if (!r.ok()) ADD_FAILURE() << r.error().Message();
  return r.ok() ? std::move(r).value() : ParseResult();
}

// The body comes first in the argument list although the head precedes it in the document, because
// most callers need no title or meta tags.
std::string Page(std::string_view body, std::string_view head = "") {
  return "<!DOCTYPE html><html><head>" + std::string(head) + "</head><body>" + std::string(body) +
         "</body></html>";
}

TEST(ParseFile, AnnualReport) {
  auto parsed = NewXBRLParser().ParseFile(Fixture("annual_report.xhtml"));
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
  // Refers into parsed, which has to stay alive and unchanged while r is used.
  const ParseResult& r = *parsed;

  EXPECT_EQ(r.org_nr, "5566778899");  // the tuple member's number before it does not count
  EXPECT_EQ(r.company_name, "Exempelbolaget AB");
  EXPECT_EQ(r.fiscal_year_start, "2023-01-01");
  EXPECT_EQ(r.fiscal_year_end, "2023-12-31");
  EXPECT_EQ(r.currency, "SEK");
  EXPECT_EQ(r.document_title, "556677-8899 Exempelbolaget AB - \xC3\x85rsredovisning 2023");
  EXPECT_EQ(r.software, "Bokslutsverktyget");
  EXPECT_EQ(r.software_version, "4.2.1");
  // The joined string is empty only if all four parts are, so one check covers them.
  EXPECT_EQ(r.auditor_first_name + r.auditor_last_name + r.audit_date + r.opinion_text, "");
  EXPECT_FALSE(r.IsAuditorReport());

  EXPECT_EQ(r.revenue, 2345123);  // the table's period0 figure, after the text's rounded one
  // The financials map below has no key of its own for this figure; it comes from the fact listed
  // there as profit_after_financial, which feeds this field too.
  EXPECT_EQ(r.profit_before_tax, 509623);
  EXPECT_EQ(r.profit_after_tax, 404640);
  EXPECT_EQ(r.total_assets, 2000000);
  EXPECT_EQ(r.equity, 829640);
  EXPECT_EQ(r.employees, 4);

  EXPECT_EQ(r.total_tags, 31);  // the fact inside the comment is none
  EXPECT_EQ(r.numeric_tags, 21);
  EXPECT_EQ(r.text_tags, 10);
  // Has to be an ASSERT, since the checks below index facts up to 10.
  ASSERT_EQ(r.facts.size(), 31u);
  EXPECT_TRUE(r.parse_errors.empty());

  // The tuple member stays in the list and in the counts; it is passed over only when the
  // organisation number is chosen.
  const XBRLFact& tuple = r.facts[3];
  EXPECT_EQ(tuple.name, "se-cd-base:Organisationsnummer");
  EXPECT_EQ(tuple.category, "tuple_member");

  // Text around a nested fact, with the blank between two paragraphs kept and ix:exclude
  // left out; the nested fact follows its container.
  const XBRLFact& activity = r.facts[8];
  EXPECT_EQ(activity.name, "se-gen-base:AllmanVerksamheten");
  // The two blanks after "till" mark where the nested fact stood: the text on either side keeps
  // its own blank, and the nested "2,3" does not enter the container's value.
  EXPECT_EQ(activity.value,
            "Bolaget bedriver konsultverksamhet inom IT. Oms\xC3\xA4ttningen uppgick till  "
            "miljoner kronor.");
  EXPECT_FALSE(activity.is_numeric);
  EXPECT_FALSE(activity.numeric_value.has_value());
  EXPECT_EQ(activity.category, "unknown");
  const XBRLFact& nested = r.facts[9];
  EXPECT_EQ(nested.name, "se-gen-base:Nettoomsattning");
  EXPECT_EQ(nested.value, "2,3");
  // With ixt:numcomma "2,3" reads as 2.3, and scale 6 moves the point six places to 2300000. The
  // decimals attribute is kept as text and does not round the value.
  EXPECT_EQ(nested.numeric_value->String(), "2300000");
  EXPECT_EQ(nested.scale, 6);
  EXPECT_EQ(nested.decimals, "-5");
  EXPECT_EQ(nested.unit_ref, "SEK");
  EXPECT_EQ(nested.format, "ixt:numcomma");
  EXPECT_EQ(nested.category, "core");

  // A continuation is not followed.
  EXPECT_EQ(r.facts[10].value, "Inga v\xC3\xA4sentliga h\xC3\xA4ndelser");

  // The rounded 2300000 from the running text is missing here because the table's 2345123 came
  // later under the same key. That is how 21 numeric facts give 20 entries.
  const std::map<std::string, double> financials = {
      {"net_revenue", 2345123},
      {"net_revenue_period1", 1987654},
      {"equity_ratio", 0.415},
      {"other_external_costs", -812400},
      {"personnel_costs", -1020000},
      {"operating_profit", 512723},
      {"interest_expense", -3100},
      {"profit_after_financial", 509623},
      {"income_tax", -104983},
      {"net_income", 404640},
      {"net_income_period1", 351200.5},
      {"cash_and_bank", 1234567},
      {"total_assets", 2000000},
      {"total_assets_balans1", 1800000},
      {"share_capital", 25000},
      {"retained_earnings", 0},
      {"equity", 829640},
      {"tax_liabilities", 0},
      {"equity_and_liabilities", 2000000},
      {"MedelantaletAnstallda", 4},
  };
  EXPECT_EQ(r.ToFinancialsMap(), financials);
}

TEST(ParseFile, AuditReport) {
  auto parsed = NewXBRLParser().ParseFile(Fixture("audit_report.xhtml"));
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
  const ParseResult& r = *parsed;
  EXPECT_TRUE(r.IsAuditorReport());
  // An audit report names its organisation number in a se-ar-base element, which must count just
  // like the se-cd-base one of an annual report.
  EXPECT_EQ(r.org_nr, "5566778899");
  EXPECT_EQ(r.company_name, "Exempelbolaget AB");
  EXPECT_EQ(r.document_title, "Revisionsber\xC3\xA4ttelse");
  EXPECT_EQ(r.software, "Revisionsverktyget");
  EXPECT_EQ(r.software_version, "2.0");
  EXPECT_EQ(r.auditor_first_name, "Anna");
  EXPECT_EQ(r.auditor_last_name, "Revisorsson");
  EXPECT_EQ(r.auditor_title, "Auktoriserad revisor");
  EXPECT_EQ(r.audit_date, "2024-03-15");
  EXPECT_EQ(r.audit_location, "Stockholm");
  EXPECT_EQ(r.opinion_text,
            "Vi har utf\xC3\xB6rt en revision av \xC3\xA5rsredovisningen f\xC3\xB6r "
            "Exempelbolaget AB f\xC3\xB6r \xC3\xA5r 2023. Enligt v\xC3\xA5r uppfattning har "
            "\xC3\xA5rsredovisningen uppr\xC3\xA4ttats i enlighet med "
            "\xC3\xA5rsredovisningslagen.");
  EXPECT_EQ(r.fiscal_year_end, "");
  // These are optionals, so the test is for presence: even a figure of 0 would fail it.
  EXPECT_FALSE(r.revenue || r.profit_before_tax || r.profit_after_tax || r.total_assets ||
               r.equity || r.employees);
  EXPECT_EQ(r.total_tags, 10);
  EXPECT_EQ(r.text_tags, 10);
  EXPECT_EQ(r.numeric_tags, 0);
  EXPECT_TRUE(r.ToFinancialsMap().empty());
}

TEST(ParseFile, ReportsWhatFailed) {
  const std::string missing = ::testing::TempDir() + "/no-such-report.xhtml";
  auto r = NewXBRLParser().ParseFile(missing);
  ASSERT_FALSE(r.ok());
  // The message carries the path and the system's reason, and the kind lets callers recognise a
  // missing file without comparing text.
  EXPECT_EQ(r.error().Message(), "opening file: open " + missing + ": no such file or directory");
  EXPECT_TRUE(r.error().Is(ErrorKind::kNotFound));

  const std::string dir = ::testing::TempDir();
  // A directory can be opened for reading on Linux and fails only at the first read, so the error
  // comes from the parsing step and not from opening.
  r = NewXBRLParser().ParseFile(dir);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "parsing HTML: read " + dir + ": is a directory");
}

TEST(Parse, RefusesDocumentsAboveTheSizeLimit) {
  // Built from the constant, so the expected text follows a changed limit. The same message is
  // required from the string, stream and file entry points.
  const std::string want =
      "parsing HTML: document is larger than " + std::to_string(kMaxDocumentBytes) + " bytes";
  // One byte above the limit, the smallest size that must be refused.
  const std::string big(kMaxDocumentBytes + 1, ' ');
  auto r = NewXBRLParser().Parse(std::string_view(big));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), want);

  std::istringstream in(big);
  r = NewXBRLParser().Parse(in);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), want);

  const std::string path = ::testing::TempDir() + "/oversized-report.xhtml";
  std::ofstream(path).close();
  // Growing the empty file with truncate gives it the size without writing the bytes.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxDocumentBytes + 1)), 0);
  // The file is removed right after the parse and before the ASSERT, so a failing check does not
  // leave it behind.
  r = NewXBRLParser().ParseFile(path);
  ::unlink(path.c_str());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), want);
  EXPECT_TRUE(r.error().Is(ErrorKind::kValidation));
}

TEST(Parse, StreamAndTextGiveTheSameResult) {
  // Binary mode keeps the bytes as they are, so the stream and the string hold the same document.
  std::ifstream file(Fixture("annual_report.xhtml"), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  const std::string document = text.str();
  std::istringstream in(document);
  auto from_stream = NewXBRLParser().Parse(in);
  ASSERT_TRUE(from_stream.ok());
  const ParseResult from_text = MustParse(document);
  // Guards the comparisons that follow: two empty results would also be equal to each other.
  EXPECT_EQ(from_stream->total_tags, 31);
  EXPECT_EQ(from_stream->ToDecimalMap(), from_text.ToDecimalMap());
  EXPECT_EQ(from_stream->org_nr, from_text.org_nr);
}

TEST(Parse, FactsAndTheirText) {
  // One document holds many small cases, each looked up by name below. Nine elements become facts;
  // the ix:tuple and the ix:continuation inside it do not, while a fact within ix:hidden does.
  const ParseResult r = MustParse(Page(
      "<ix:nonNumeric name=\"a:Outer\" contextRef=\"c1\">Before <ix:nonFraction name=\"a:Inner\" "
      "contextRef=\"c1\">15</ix:nonFraction> after<ix:exclude> hidden</ix:exclude>"
      "<header> skipped</header>.</ix:nonNumeric>"
      "<ix:nonNumeric name=\"a:Digits\">123</ix:nonNumeric>"
      "<ix:nonNumeric name=\"a:Blanks\"><span>one</span> <span>two</span>\n<b>three</b>"
      "</ix:nonNumeric>"
      "<ix:NonFraction name=\"a:Case\" SCALE=\"2\" contextref=\"c2\">1</ix:NonFraction>"
      "<nonFraction name=\"a:Bare\" scale=\"x\">2<!-- 9 --></nonFraction>"
      "<ix:nonFraction name=\"a:Empty\">  </ix:nonFraction>"
      "<ix:nonFraction name=\"a:Letters\" unitRef=\"SEK\" decimals=\"INF\" sign=\"-\" "
      "format=\"ixt:numspacecomma\" tupleRef=\"t1\" other=\"ignored\">n/a</ix:nonFraction>"
      "<ix:hidden><ix:nonNumeric name=\"a:Hidden\">h</ix:nonNumeric></ix:hidden>"
      "<ix:tuple name=\"a:Tuple\"><ix:continuation id=\"x\">c</ix:continuation></ix:tuple>"));
  ASSERT_EQ(r.facts.size(), 9u);
  const XBRLFact* outer = r.GetFactByName("a:Outer");
  ASSERT_NE(outer, nullptr);
  // "Before " and " after" each keep their blank around the dropped nested fact; the ix:exclude
  // and header contents vanish, and the final point is still collected.
  EXPECT_EQ(outer->value, "Before  after.");
  EXPECT_EQ(outer->context_ref, "c1");
  EXPECT_EQ(r.facts[1].name, "a:Inner");
  EXPECT_EQ(r.facts[1].numeric_value->String(), "15");
  // The element decides whether a fact is numeric, not its content: "123" in a nonNumeric stays
  // text.
  EXPECT_FALSE(r.GetFactByName("a:Digits")->numeric_value.has_value());
  // White space between inline elements belongs to the text, so the blank and the line break both
  // survive.
  EXPECT_EQ(r.GetFactByName("a:Blanks")->value, "one two\nthree");

  const XBRLFact* upper = r.GetFactByName("a:Case");
  EXPECT_TRUE(upper->is_numeric);
  EXPECT_EQ(upper->scale, 2);  // attribute names are lower-cased by the HTML parser
  EXPECT_EQ(upper->context_ref, "c2");
  EXPECT_EQ(upper->numeric_value->String(), "100");

  // An element without the ix prefix is accepted as well. Its scale "x" cannot be read and counts
  // as 0, and the comment after the 2 adds nothing to the value.
  const XBRLFact* bare = r.GetFactByName("a:Bare");
  EXPECT_EQ(bare->scale, 0);
  EXPECT_EQ(bare->value, "2");

  // ParseNumericValue reads an empty text as 0, but a fact with only blanks must end up without a
  // value, so that an empty cell is not reported as zero.
  const XBRLFact* empty = r.GetFactByName("a:Empty");
  EXPECT_EQ(empty->value, "");
  EXPECT_FALSE(empty->numeric_value.has_value());

  // A figure that cannot be read loses only its value: the fact stays, with its attributes as
  // written. The tupleRef attribute is what makes it a tuple member.
  const XBRLFact* letters = r.GetFactByName("a:Letters");
  EXPECT_FALSE(letters->numeric_value.has_value());
  EXPECT_EQ(letters->unit_ref, "SEK");
  EXPECT_EQ(letters->decimals, "INF");
  EXPECT_EQ(letters->sign, "-");
  EXPECT_EQ(letters->format, "ixt:numspacecomma");
  EXPECT_EQ(letters->category, "tuple_member");

  EXPECT_EQ(r.GetFactByName("a:Hidden")->value, "h");
  EXPECT_EQ(r.GetFactByName("a:Tuple"), nullptr);
  EXPECT_EQ(r.GetFactByName("a:Nothing"), nullptr);
  EXPECT_EQ(r.total_tags, 9);
  // Inner, Case, Bare, Empty and Letters: the count goes by element, so the two without a value
  // are included.
  EXPECT_EQ(r.numeric_tags, 5);
  EXPECT_EQ(r.text_tags, 4);
}

TEST(Parse, OrganisationNumber) {
  // The third argument adds a tupleRef, the attribute that bars a fact from supplying the number.
  const auto fact = [](std::string_view name, std::string_view value, bool tuple = false) {
    return "<ix:nonNumeric name=\"" + std::string(name) + "\"" + (tuple ? " tupleRef=\"t\"" : "") +
           ">" + std::string(value) + "</ix:nonNumeric>";
  };
  struct Case {
    std::string label;
    std::string document;
    const char* want;
  };
  // A number has ten or twelve digits once the hyphen is removed. Ten digits may not begin with 0,
  // while twelve may, as in 005511223344. Facts are tried in document order and the title only
  // after them, under the same rule: 012345-6789 is passed over there and 5566778899 taken.
  const Case cases[] = {
      {"hyphen removed", Page(fact("se-cd-base:Organisationsnummer", "556677-8899")), "5566778899"},
      {"audit report's element", Page(fact("se-ar-base:Organisationsnummer", "5566778899")),
       "5566778899"},
      {"twelve digits, any first digit",
       Page(fact("se-cd-base:Organisationsnummer", "00551122-3344")), "005511223344"},
      {"ten digits beginning with 0 are no number",
       Page(fact("se-cd-base:Organisationsnummer", "0123456789")), ""},
      {"first valid one counts",
       Page(fact("se-cd-base:Organisationsnummer", "012345-6789") +
            fact("se-cd-base:Organisationsnummer", "556677-8899") +
            fact("se-cd-base:Organisationsnummer", "5560000001")),
       "5566778899"},
      {"tuple member never counts",
       Page(fact("se-cd-base:Organisationsnummer", "5560000001", true) +
            fact("se-cd-base:Organisationsnummer", "5566778899")),
       "5566778899"},
      {"letters", Page(fact("se-cd-base:Organisationsnummer", "55667788AB")), ""},
      {"blanks inside", Page(fact("se-cd-base:Organisationsnummer", "556677 8899")), ""},
      {"from the title when no fact has one",
       Page(fact("se-cd-base:Organisationsnummer", "1"),
            "<title>AB 012345-6789, 5566778899</title>"),
       "5566778899"},
      {"the fact before the title",
       Page(fact("se-cd-base:Organisationsnummer", "5560000001"), "<title>5566778899</title>"),
       "5560000001"},
      {"none anywhere", Page("", "<title>Bolaget AB</title>"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MustParse(c.document).org_nr, c.want) << c.label;
}

TEST(Parse, MetadataRules) {
  const auto fact = [](std::string_view name, std::string_view value) {
    return "<ix:nonNumeric name=\"" + std::string(name) + "\" contextRef=\"any\">" +
           std::string(value) + "</ix:nonNumeric>";
  };
  // Repeated elements follow different rules: Firma keeps the first name, the currency and the
  // audit date take the last fact, and the opinion texts are trimmed and joined with a blank, so "
  // Ett. " and "Tva." give "Ett. Tva.".
  ParseResult r = MustParse(Page(
      fact("se-ar-base:Firma", "Firma Ett") + fact("se-ar-base:Firma", "Firma Tva") +
      fact("se-cd-base:Redovisningsvaluta", "EUR") + fact("se-cd-base:Redovisningsvaluta", "") +
      fact("se-ar-base:UttalandeText", " Ett. ") + fact("se-ar-base:UttalandeText", "Tva.") +
      fact("se-ar-base:RevisionAvslutandeDatum", "2024-01-01") +
      fact("se-ar-base:RevisionAvslutandeDatum", "2024-02-02")));
  EXPECT_EQ(r.company_name, "Firma Ett");  // Firma only fills an empty name
  EXPECT_EQ(r.currency, "");               // a later fact overwrites, also with nothing
  EXPECT_EQ(r.opinion_text, "Ett. Tva.");
  EXPECT_EQ(r.audit_date, "2024-02-02");

  r = MustParse(Page(fact("se-ar-base:Firma", "Firma") + fact("se-cd-base:ForetagetsNamn", "Namn") +
                     fact("se-ar-base:Firma", "Senare")));
  // ForetagetsNamn replaces the name that Firma had set, and the later Firma finds the field
  // filled and leaves it alone.
  EXPECT_EQ(r.company_name, "Namn");

  // The rules go by the element name alone: a nonFraction counts as well.
  r =
      MustParse(Page("<ix:nonFraction name=\"se-cd-base:RakenskapsarSistaDag\">2023-06-30"
                     "</ix:nonFraction>"));
  // The date is taken from the fact's text, so it counts although "2023-06-30" is no readable
  // figure.
  EXPECT_EQ(r.fiscal_year_end, "2023-06-30");
}

TEST(Parse, TitleAndMetaTags) {
  // For the software the last matching meta tag wins, so B replaces A. "Programvara" is ignored
  // because the value of the name attribute is compared with case, and a tag without content gives
  // an empty version.
  ParseResult r = MustParse(Page("<p><title>Second</title></p>",
                                 "<title>  </title><meta name=\"programvara\" content=\"A\">"
                                 "<meta name=\"programvara\" content=\"B\">"
                                 "<meta name=\"programversion\">"
                                 "<meta name=\"Programvara\" content=\"C\">"));
  EXPECT_EQ(r.document_title, "Second");  // an empty title is passed over
  EXPECT_EQ(r.software, "B");
  EXPECT_EQ(r.software_version, "");

  // The first title with text wins, here the one in the head, and the white space around it is
  // removed.
  r = MustParse(Page("<title>Later</title>", "<title>\n Annual report \n</title>"));
  EXPECT_EQ(r.document_title, "Annual report");
}

TEST(Parse, DocumentWithoutFacts) {
  // The explicit length of 5 is needed because the zero byte would otherwise end the literal after
  // three characters. Broken or plain input is no error: it parses to a result without facts.
  for (const std::string& document : {std::string(), std::string("plain text"),
                                      std::string("\xFF\xFE<\x00>", 5), Page("<p>x</p>")}) {
    const ParseResult r = MustParse(document);
    EXPECT_TRUE(r.facts.empty());
    EXPECT_EQ(r.total_tags, 0);
    EXPECT_FALSE(r.revenue || r.profit_before_tax || r.profit_after_tax || r.total_assets ||
                 r.equity || r.employees);
    EXPECT_EQ(r.org_nr, "");
    EXPECT_FALSE(r.IsAuditorReport());
  }
}

TEST(Parse, DeepNestingNeedsNoDeepStack) {
  // A million open elements: walking or freeing the tree recursively would overflow the stack.
  constexpr int kDepth = 1000000;
  std::string document = "<ix:nonNumeric name=\"a:Deep\">start ";
  // A level takes the five bytes of "<q:x>", so eight per level leaves room to build the text
  // without growing the buffer again.
  document.reserve(static_cast<std::size_t>(kDepth) * 8 + 200);
  for (int i = 0; i < kDepth; ++i) document += "<q:x>";
  // Nothing closes the million elements, so the inner fact and "end" sit at the deepest level and
  // must still be credited to the outer fact at the top.
  document += "<ix:nonFraction name=\"a:Inner\">42</ix:nonFraction>end";
  const ParseResult r = MustParse(document);
  ASSERT_EQ(r.facts.size(), 2u);
  // "start " and "end" meet with a single blank, since the nested 42 adds nothing to the outer
  // text.
  EXPECT_EQ(r.facts[0].value, "start end");
  EXPECT_EQ(r.facts[1].numeric_value->String(), "42");
}

TEST(IsAuditorReport, TitleOrSignatureWithoutFigures) {
  struct Case {
    std::string label;
    ParseResult result;
    bool want;
  };
  // The title is decisive on its own: the revenue does not turn the result back into an annual
  // report, and the upper-case spelling still matches.
  ParseResult titled;
  titled.document_title = "REVISIONSBER\xC3\x84TTELSE";
  titled.revenue = 1000;
  ParseResult revisor;
  revisor.document_title = "Yttrande fr\xC3\xA5n Revisor";
  ParseResult review;
  review.document_title = "Granskningsrapport";
  ParseResult signed_only;
  signed_only.auditor_last_name = "Revisorsson";
  ParseResult dated;
  dated.audit_date = "2024-03-15";
  dated.profit_after_tax = 5;  // not one of the three figures that decide
  ParseResult signed_with_assets;
  signed_with_assets.auditor_first_name = "Anna";
  // A figure of 0 is still a figure: what counts is that total assets are present, not how large
  // they are.
  signed_with_assets.total_assets = 0;
  // Copies signed_only, which is an audit report by itself, so the added equity alone has to
  // change the answer.
  ParseResult signed_with_equity = signed_only;
  signed_with_equity.equity = -1;
  ParseResult annual;
  annual.document_title = "\xC3\x85rsredovisning";
  annual.auditor_title = "Auktoriserad revisor";  // the title field alone does not decide
  const Case cases[] = {
      {"title names an audit, figures or not", titled, true},
      {"revisor", revisor, true},
      {"granskning", review, true},
      {"signature without figures", signed_only, true},
      {"date without figures", dated, true},
      {"signature with total assets", signed_with_assets, false},
      {"signature with equity", signed_with_equity, false},
      {"annual report", annual, false},
      {"empty", ParseResult(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result.IsAuditorReport(), c.want) << c.label;
}

TEST(ParseResult, FactsByCategoryAreCopiesInDocumentOrder) {
  ParseResult r =
      MustParse(Page("<ix:nonFraction name=\"se-gen-base:KassaBank\">1</ix:nonFraction>"
                     "<ix:nonFraction name=\"se-gen-base:Tillgangar\">2</ix:nonFraction>"
                     "<ix:nonFraction name=\"se-gen-base:Aktiekapital\">3</ix:nonFraction>"));
  // The Tillgangar fact between the two belongs to "core", so the result must skip it and keep the
  // order of the others.
  std::vector<XBRLFact> balance = r.GetFactsByCategory("balance_sheet");
  ASSERT_EQ(balance.size(), 2u);
  EXPECT_EQ(balance[0].value, "1");
  EXPECT_EQ(balance[1].value, "3");
  // Changes only the returned vector; the check that follows shows that the result's own facts
  // stay as parsed.
  balance[0].value = "changed";
  EXPECT_EQ(r.facts[0].value, "1");
  EXPECT_EQ(r.GetFactsByCategory("core").size(), 1u);
  EXPECT_TRUE(r.GetFactsByCategory("ratio").empty());
}

TEST(NewXBRLParser, Options) {
  EXPECT_FALSE(NewXBRLParser().Verbose());
  EXPECT_TRUE(NewXBRLParser({WithParserVerbose(true)}).Verbose());
  // Options are applied in the order given, so the last one for a setting wins.
  EXPECT_FALSE(NewXBRLParser({WithParserVerbose(true), WithParserVerbose(false)}).Verbose());
}

}  // namespace
}  // namespace dv::arsredovisning
