// The Swedish reporting taxonomies as this program reads them: which element names carry the
// six core key figures, the readable key and the category of every known element, and the
// pattern of an organisation number in free text. The tables are fixed and only read, so any
// number of parse workers use them at once.
//
//   GetTagCategory("se-gen-base:Nettoomsattning")   // "core"
//   GetReadableName("se-gen-base:Nettoomsattning")  // "net_revenue"
//   CoreMetricOf("se-gen-base:ResultatForeSkatt")   // CoreMetricType::kProfitBeforeTax
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace dv::arsredovisning {

// The six core key figures; CoreMetricKey gives each one's key ("revenue", ...).
enum class CoreMetricType {
  kRevenue,
  kProfitBeforeTax,
  kProfitAfterTax,
  kTotalAssets,
  kEquity,
  kEmployees,
};
inline constexpr int kCoreMetricCount = 6;

// "revenue", "profit_before_tax", "profit_after_tax", "total_assets", "equity", "employees".
std::string_view CoreMetricKey(CoreMetricType type);

// The core key figure an element name feeds, if any.
std::optional<CoreMetricType> CoreMetricOf(std::string_view element_name);

// The category of an element name: the first of the core, balance-sheet, income-statement,
// metadata, ratio and other tables that holds it ("core", "balance_sheet",
// "income_statement", "metadata", "ratio", "other"), else "unknown".
std::string_view GetTagCategory(std::string_view element_name);

// The readable key of an element name from the first of the balance-sheet,
// income-statement, metadata, ratio and other tables that holds it (the core table is not
// consulted); a name in none of them comes back unchanged.
std::string_view GetReadableName(std::string_view element_name);

// Every non-overlapping match, left to right, of an organisation number in text: six digits,
// "-" and four digits, or ten digits, between word boundaries (ASCII digits and word
// characters).
std::vector<std::string_view> FindOrgNrCandidates(std::string_view text);

}  // namespace dv::arsredovisning
