/*
 * Pins the exact text ToJson writes for a ParseResult: key order, two-space indentation, escapes
 * and the closing newline. Two tests compare whole strings against results filled by hand, so a
 * renamed or moved key fails them. The other two read the output back with nlohmann::json, once
 * for a name that is not valid UTF-8 and once for a report that went through the real parser.
 */
#include "arsredovisning/json_output.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "arsredovisning/parser.h"

namespace dv::arsredovisning {
namespace {

// A default result shows which keys are unconditional: the identity fields and the currency stay
// as "", facts as [] and the three tag counts as 0. The other texts, the six figures and
// parse_errors are left out when they hold nothing.
TEST(ToJson, EmptyResult) {
  EXPECT_EQ(ToJson(ParseResult()),
            "{\n"
            "  \"org_nr\": \"\",\n"
            "  \"company_name\": \"\",\n"
            "  \"fiscal_year_start\": \"\",\n"
            "  \"fiscal_year_end\": \"\",\n"
            "  \"currency\": \"\",\n"
            "  \"facts\": [],\n"
            "  \"total_tags\": 0,\n"
            "  \"numeric_tags\": 0,\n"
            "  \"text_tags\": 0\n"
            "}\n");
}

TEST(ToJson, EveryFieldInOrder) {
  ParseResult r;
  r.org_nr = "5566778899";
  r.company_name = "Smith & <Sons> AB";
  r.fiscal_year_start = "2023-01-01";
  r.fiscal_year_end = "2023-12-31";
  r.currency = "SEK";
  r.document_title = "T";
  r.software = "S";
  r.software_version = "1";
  r.auditor_first_name = "A";
  r.auditor_last_name = "B";
  r.auditor_title = "C";
  r.audit_date = "2024-03-15";
  r.audit_location = "\xC3\x96rebro";
  r.opinion_text = "line\nbreak \"quoted\" \xE2\x80\xA8";
  XBRLFact number;
  number.name = "se-gen-base:Soliditet";
  number.context_ref = "balans0";
  number.unit_ref = "procent";
  number.value = "41,50";
  // The value is written as a string in its shortest plain form, so 0.41500 becomes "0.415", while
  // "41,50" stays as displayed.
  number.numeric_value = Decimal::FromString("0.41500");
  number.format = "ixt:numcomma";
  number.scale = -2;
  number.sign = "-";
  number.decimals = "3";
  number.is_numeric = true;
  number.category = "ratio";
  // With the optional members unset, the fact shrinks to name, value and is_numeric; value is
  // written even when empty.
  XBRLFact text;
  text.name = "a:B";
  text.value = "";
  r.facts = {number, text};
  // INT64_MIN needs the subtraction, because 9223372036854775808 does not fit a long long before
  // the minus applies. It must come out with its last digit intact.
  r.revenue = -9223372036854775807LL - 1;
  r.profit_before_tax = 2;
  r.profit_after_tax = 3;
  r.total_assets = 4;
  r.equity = 5;
  r.employees = 6;
  r.total_tags = 2;
  r.numeric_tags = 1;
  r.text_tags = 1;
  r.parse_errors = {"one", "two"};
  EXPECT_EQ(ToJson(r),
            "{\n"
            "  \"org_nr\": \"5566778899\",\n"
            "  \"company_name\": \"Smith \\u0026 \\u003cSons\\u003e AB\",\n"
            "  \"fiscal_year_start\": \"2023-01-01\",\n"
            "  \"fiscal_year_end\": \"2023-12-31\",\n"
            "  \"currency\": \"SEK\",\n"
            "  \"document_title\": \"T\",\n"
            "  \"software\": \"S\",\n"
            "  \"software_version\": \"1\",\n"
            "  \"auditor_first_name\": \"A\",\n"
            "  \"auditor_last_name\": \"B\",\n"
            "  \"auditor_title\": \"C\",\n"
            "  \"audit_date\": \"2024-03-15\",\n"
            "  \"audit_location\": \"\xC3\x96rebro\",\n"
            "  \"opinion_text\": \"line\\nbreak \\\"quoted\\\" \\u2028\",\n"
            "  \"facts\": [\n"
            "    {\n"
            "      \"name\": \"se-gen-base:Soliditet\",\n"
            "      \"context\": \"balans0\",\n"
            "      \"unit\": \"procent\",\n"
            "      \"value\": \"41,50\",\n"
            "      \"numeric_value\": \"0.415\",\n"
            "      \"format\": \"ixt:numcomma\",\n"
            "      \"scale\": -2,\n"
            "      \"sign\": \"-\",\n"
            "      \"decimals\": \"3\",\n"
            "      \"is_numeric\": true,\n"
            "      \"category\": \"ratio\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"a:B\",\n"
            "      \"value\": \"\",\n"
            "      \"is_numeric\": false\n"
            "    }\n"
            "  ],\n"
            "  \"revenue\": -9223372036854775808,\n"
            "  \"profit_before_tax\": 2,\n"
            "  \"profit_after_tax\": 3,\n"
            "  \"total_assets\": 4,\n"
            "  \"equity\": 5,\n"
            "  \"employees\": 6,\n"
            "  \"total_tags\": 2,\n"
            "  \"numeric_tags\": 1,\n"
            "  \"text_tags\": 1,\n"
            "  \"parse_errors\": [\n"
            "    \"one\",\n"
            "    \"two\"\n"
            "  ]\n"
            "}\n");
}

TEST(ToJson, InvalidTextStillGivesAValidDocument) {
  ParseResult r;
  // The byte FF never occurs in UTF-8, and nlohmann::json::parse throws on invalid UTF-8. ToJson
  // therefore has to replace it with U+FFFD, the bytes EF BF BD expected below.
  r.company_name = "bad \xFF byte";
  const std::string out = ToJson(r);
  const auto parsed = nlohmann::json::parse(out);
  EXPECT_EQ(parsed["company_name"], "bad \xEF\xBF\xBD byte");
}

TEST(ToJson, ReadsBackAsTheParsedReport) {
  auto parsed = NewXBRLParser().ParseFile(std::string(DV_TEST_SOURCE_DIR) +
                                          "/tests/arsredovisning/testdata/annual_report.xhtml");
  ASSERT_TRUE(parsed.ok());
  const auto j = nlohmann::json::parse(ToJson(*parsed));
  EXPECT_EQ(j["org_nr"], "5566778899");
  EXPECT_EQ(j["revenue"], 2345123);
  EXPECT_EQ(j["employees"], 4);
  // Has to be an ASSERT: the loop indexes j by position, and operator[] on a const json value is
  // undefined beyond the end.
  ASSERT_EQ(j["facts"].size(), parsed->facts.size());
  for (std::size_t i = 0; i < parsed->facts.size(); ++i) {
    const XBRLFact& f = parsed->facts[i];
    EXPECT_EQ(j["facts"][i]["name"], f.name);
    EXPECT_EQ(j["facts"][i]["value"], f.value);
    // A fact without a value must lack the key altogether; a null would fail the contains check.
    if (f.numeric_value) {
      EXPECT_EQ(j["facts"][i]["numeric_value"], f.numeric_value->String());
    } else {
      EXPECT_FALSE(j["facts"][i].contains("numeric_value"));
    }
  }
}

}  // namespace
}  // namespace dv::arsredovisning
