// The report-level fields taken from individual facts: company name, organisation number,
// fiscal year, currency and the audit report's signature and statements.
#pragma once

#include <string>
#include <string_view>

#include "arsredovisning/parse_result.h"

namespace dv::arsredovisning {

// Applies the metadata rule of the fact's element name (if any) to the result. Called for
// every fact in document order; a later fact overwrites what an earlier one set, except
// that "se-ar-base:Firma" only fills an empty company name, the first valid organisation
// number stays and statements accumulate.
void ApplyMetadata(ParseResult& result, const XBRLFact& fact);

// A Swedish organisation number: once every "-" is removed, 10 ASCII digits not starting with
// "0", or 12 ASCII digits. No check digit is tested.
bool IsValidSwedishOrgNr(std::string_view text);

// The text without any "-".
std::string NormalizeOrgNr(std::string_view text);

// The first valid organisation number written in the title (without "-"), or empty.
std::string ExtractOrgNrFromTitle(std::string_view title);

}  // namespace dv::arsredovisning
