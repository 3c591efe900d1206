// What the inline-XBRL parser makes of one report: every tagged fact, the report's
// identifying metadata, the audit report's signature fields, six core key figures and tag
// counters. The field names are also the keys of the report's JSON form (json_output.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/decimal.h"

namespace dv::arsredovisning {

using common::Decimal;

// One tagged fact: an ix:nonFraction (a number) or ix:nonNumeric (a text) element.
struct XBRLFact {
  std::string name;         // qualified taxonomy element, e.g. "se-gen-base:Nettoomsattning"
  std::string context_ref;  // the report's own context id, e.g. "period0"
  std::string unit_ref;
  std::string value;                     // the text content, white space trimmed
  std::optional<Decimal> numeric_value;  // numeric facts whose text holds a number
  std::string format;                    // the Inline XBRL transformation's name
  std::int64_t scale = 0;
  std::string sign;
  std::string decimals;  // as written; never applied
  bool is_numeric = false;
  // "tuple_member" or the taxonomy category ("core", "balance_sheet", ..., "unknown").
  std::string category;
};

struct ParseResult {
  std::string org_nr;  // 10 or 12 digits without "-", or empty
  std::string company_name;
  std::string fiscal_year_start;  // as the report writes it
  std::string fiscal_year_end;
  std::string currency;
  std::string document_title;
  std::string software;
  std::string software_version;
  std::string auditor_first_name;
  std::string auditor_last_name;
  std::string auditor_title;
  std::string audit_date;  // as written
  std::string audit_location;
  std::string opinion_text;     // the auditor's statements joined by one blank
  std::vector<XBRLFact> facts;  // document order

  // Core key figures, in SEK (employees: the average number).
  std::optional<std::int64_t> revenue;
  std::optional<std::int64_t> profit_before_tax;
  std::optional<std::int64_t> profit_after_tax;
  std::optional<std::int64_t> total_assets;
  std::optional<std::int64_t> equity;
  std::optional<std::int32_t> employees;

  int total_tags = 0;
  int numeric_tags = 0;
  int text_tags = 0;
  std::vector<std::string> parse_errors;  // reserved; the parser adds nothing

  // True for an audit report rather than an annual report: the title speaks of an audit
  // ("revision", "revisor", "granskning" in any letter case), or auditor signature fields are
  // filled while revenue, total assets and equity are all absent.
  bool IsAuditorReport() const;
  // Copies of the facts of one category, in document order.
  std::vector<XBRLFact> GetFactsByCategory(std::string_view category) const;
  // The first fact with this element name; null when none has it. Points into `facts`.
  const XBRLFact* GetFactByName(std::string_view name) const;

  // Every numeric fact with a value under a readable key: the taxonomy's key, else the element
  // name without a leading "se-gen-base:" or "se-cd-base:"; a context other than "period0"
  // and "balans0" is appended as "_" and its id. A later fact replaces an earlier one with the
  // same key. ToFinancialsMap holds the nearest doubles and leaves out values beyond a
  // double's range; ToDecimalMap holds the exact values.
  std::map<std::string, double> ToFinancialsMap() const;
  std::map<std::string, Decimal> ToDecimalMap() const;
};

}  // namespace dv::arsredovisning
