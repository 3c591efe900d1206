// The core key figures of a parsed report, and the readable key of a numeric fact in the
// report's financials maps (ParseResult::ToFinancialsMap, ToDecimalMap).
#pragma once

#include <string>

#include "arsredovisning/parse_result.h"

namespace dv::arsredovisning {

// Sets the six core key figures from the numeric facts of the core elements. Per figure the
// facts of its elements are candidates in document order: the last one in the context
// "period0" or "balans0" wins, else the first. The figure is the integer part of the value;
// a value outside the figure's range (64 bits; employees 32 bits) leaves it absent.
void MapCoreMetrics(ParseResult& result);

// The key of a fact in the financials maps (see ParseResult::ToFinancialsMap).
std::string FinancialsKey(const XBRLFact& fact);

}  // namespace dv::arsredovisning
