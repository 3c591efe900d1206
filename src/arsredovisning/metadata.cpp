/*
 * Carries facts over into the report-level fields and recognises organisation numbers.
 * ApplyMetadata first looks the element name up in kFieldRules, where the value is simply
 * assigned, and then handles the elements with rules of their own. Its outcome depends on the
 * order of the calls, because some rules look at what earlier facts left in the result.
 * Organisation numbers from facts and from titles pass through the same NormalizeOrgNr and
 * IsValidSwedishOrgNr.
 */
#include "arsredovisning/metadata.h"

#include <algorithm>

#include "arsredovisning/taxonomy.h"

namespace dv::arsredovisning {

namespace {

// Elements whose text becomes a field of the result, a later one overwriting an earlier one
// (also with an empty text).
struct FieldRule {
  std::string_view element;
  // A pointer to member, so that a new plain text field needs only another row in the table below.
  std::string ParseResult::*field;
};

constexpr FieldRule kFieldRules[] = {
    {"se-cd-base:ForetagetsNamn", &ParseResult::company_name},
    {"se-cd-base:Redovisningsvaluta", &ParseResult::currency},
    {"se-cd-base:RakenskapsarForstaDag", &ParseResult::fiscal_year_start},
    {"se-cd-base:RakenskapsarSistaDag", &ParseResult::fiscal_year_end},
    {"se-ar-base:RevisionAvslutandeDatum", &ParseResult::audit_date},
    {"se-ar-base:RevisionAvslutandeEtableringsort", &ParseResult::audit_location},
    {"se-ar-base:UnderskriftRevisionsberattelseRevisorTitel", &ParseResult::auditor_title},
    {"se-ar-base:UnderskriftRevisionsberattelseRevisorEfternamn", &ParseResult::auditor_last_name},
    {"se-ar-base:UnderskriftRevisionsberattelseRevisorTilltalsnamn",
     &ParseResult::auditor_first_name},
};

}  // namespace

void ApplyMetadata(ParseResult& result, const XBRLFact& fact) {
  const std::string_view name = fact.name;
  for (const FieldRule& rule : kFieldRules) {
    if (name == rule.element) {
      result.*rule.field = fact.value;
      return;
    }
  }
  if (name == "se-ar-base:Firma") {
    // ForetagetsNamn wins in either order: found earlier it blocks this line, found later it
    // overwrites the name set here.
    if (result.company_name.empty()) result.company_name = fact.value;
  } else if (name == "se-ar-base:Organisationsnummer" || name == "se-cd-base:Organisationsnummer") {
    // A tuple member names some other party (an auditor's firm, a group company).
    if (fact.category == "tuple_member" || !result.org_nr.empty()) return;
    std::string org_nr = NormalizeOrgNr(fact.value);
    // An invalid number leaves the field empty, so a later fact can still fill it.
    if (IsValidSwedishOrgNr(org_nr)) result.org_nr = std::move(org_nr);
  } else if (name == "se-ar-base:UttalandeText") {
    if (!result.opinion_text.empty()) result.opinion_text += ' ';
    result.opinion_text += fact.value;
  }
}

std::string NormalizeOrgNr(std::string_view text) {
  std::string out(text);
  std::erase(out, '-');
  return out;
}

bool IsValidSwedishOrgNr(std::string_view text) {
  const std::string digits = NormalizeOrgNr(text);
  if (digits.size() != 10 && digits.size() != 12) return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // The ban on a leading zero applies to the ten-digit form only; twelve digits may start with
  // "0".
  return digits.size() == 12 || digits[0] != '0';
}

std::string ExtractOrgNrFromTitle(std::string_view title) {
  // Candidates that fail the check are passed over, so a digit group that is no organisation
  // number does not hide a valid one after it.
  for (std::string_view match : FindOrgNrCandidates(title)) {
    std::string org_nr = NormalizeOrgNr(match);
    if (IsValidSwedishOrgNr(org_nr)) return org_nr;
  }
  return "";
}

}  // namespace dv::arsredovisning
