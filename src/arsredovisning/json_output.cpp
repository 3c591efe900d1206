/*
 * Turns a parsed report into indented JSON text. ToJson fills an ordered object, so keys appear in
 * the order of its statements and moving a statement moves the key in the output. Optional fields
 * go through PutText and PutFigure, which decide whether a key appears at all, and FactJson makes
 * one object per fact. EscapeForHtml runs once, over the finished text, so the helpers store raw
 * values and must not escape anything themselves.
 */
#include "arsredovisning/json_output.h"

#include <nlohmann/json.hpp>

namespace dv::arsredovisning {

namespace {

using Json = nlohmann::ordered_json;

// An empty text gives no key at all rather than an empty string, so readers of the JSON have to
// treat a missing key as "no text".
void PutText(Json& j, const char* key, const std::string& value) {
  if (!value.empty()) j[key] = value;
}

template <typename T>
void PutFigure(Json& j, const char* key, const std::optional<T>& value) {
  // Presence is tested, not the number: a figure of 0 is written as 0, while an absent one gets no
  // key.
  if (value) j[key] = *value;
}

Json FactJson(const XBRLFact& fact) {
  Json j = Json::object();
  j["name"] = fact.name;
  PutText(j, "context", fact.context_ref);
  PutText(j, "unit", fact.unit_ref);
  j["value"] = fact.value;
  // Written as a string because many JSON readers turn numbers into doubles, which would round a
  // long decimal.
  if (fact.numeric_value) j["numeric_value"] = fact.numeric_value->String();
  PutText(j, "format", fact.format);
  if (fact.scale != 0) j["scale"] = fact.scale;
  PutText(j, "sign", fact.sign);
  PutText(j, "decimals", fact.decimals);
  j["is_numeric"] = fact.is_numeric;
  PutText(j, "category", fact.category);
  return j;
}

// "<", ">", "&", U+2028 and U+2029 as escapes. Outside strings the dump holds none of them.
std::string EscapeForHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // The three bytes E2 80 A8 (or A9) became one escape. Together with the loop's own ++i this
      // steps past all three, so the two trailing bytes are not copied as well.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string ToJson(const ParseResult& result) {
  Json j = Json::object();
  j["org_nr"] = result.org_nr;
  j["company_name"] = result.company_name;
  j["fiscal_year_start"] = result.fiscal_year_start;
  j["fiscal_year_end"] = result.fiscal_year_end;
  j["currency"] = result.currency;
  PutText(j, "document_title", result.document_title);
  PutText(j, "software", result.software);
  PutText(j, "software_version", result.software_version);
  PutText(j, "auditor_first_name", result.auditor_first_name);
  PutText(j, "auditor_last_name", result.auditor_last_name);
  PutText(j, "auditor_title", result.auditor_title);
  PutText(j, "audit_date", result.audit_date);
  PutText(j, "audit_location", result.audit_location);
  PutText(j, "opinion_text", result.opinion_text);
  Json facts = Json::array();
  for (const XBRLFact& fact : result.facts) facts.push_back(FactJson(fact));
  j["facts"] = std::move(facts);
  PutFigure(j, "revenue", result.revenue);
  PutFigure(j, "profit_before_tax", result.profit_before_tax);
  PutFigure(j, "profit_after_tax", result.profit_after_tax);
  PutFigure(j, "total_assets", result.total_assets);
  PutFigure(j, "equity", result.equity);
  PutFigure(j, "employees", result.employees);
  j["total_tags"] = result.total_tags;
  j["numeric_tags"] = result.numeric_tags;
  j["text_tags"] = result.text_tags;
  if (!result.parse_errors.empty()) j["parse_errors"] = result.parse_errors;
  // Invalid UTF-8 (from a badly encoded report) is written as U+FFFD rather than failing.
  return EscapeForHtml(j.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n";
}

}  // namespace dv::arsredovisning
