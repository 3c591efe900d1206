/*
 * Answers questions about an already parsed report by scanning its title and fields or its list of
 * facts.
 */
#include "arsredovisning/parse_result.h"

#include "common/text.h"

namespace dv::arsredovisning {

bool ParseResult::IsAuditorReport() const {
  const std::string title = common::ToLowerAscii(document_title);
  for (std::string_view word : {"revision", "revisor", "granskning"}) {
    if (title.find(word) != std::string::npos) return true;
  }
  const bool signed_by_auditor =
      !auditor_first_name.empty() || !auditor_last_name.empty() || !audit_date.empty();
  // Presence is what counts, so a revenue of 0 still marks an annual report.
  return signed_by_auditor && !revenue && !total_assets && !equity;
}

std::vector<XBRLFact> ParseResult::GetFactsByCategory(std::string_view category) const {
  std::vector<XBRLFact> out;
  for (const XBRLFact& fact : facts) {
    if (fact.category == category) out.push_back(fact);
  }
  return out;
}

const XBRLFact* ParseResult::GetFactByName(std::string_view name) const {
  for (const XBRLFact& fact : facts) {
    // The pointer becomes invalid when `facts` is changed or the result is destroyed.
    if (fact.name == name) return &fact;
  }
  return nullptr;
}

}  // namespace dv::arsredovisning
