/*
 * Answers questions about taxonomy element names from fixed tables and finds organisation numbers
 * in free text. On the first lookup the tables are merged into one hash index, which is never
 * changed afterwards; the category, readable-name and core-metric queries all go through it. Where
 * tables overlap, the order in which they are merged decides which one wins. The
 * organisation-number search is independent of the index and uses a regular expression. The views
 * returned point either at string literals or into the caller's own text.
 */
#include "arsredovisning/taxonomy.h"

#include <re2/re2.h>

#include <array>
#include <string>
#include <unordered_map>

namespace dv::arsredovisning {

namespace {

// In the core table the key must be one of kCoreMetricKeys; in the other tables it is the readable
// name.
struct TagRow {
  std::string_view name;
  std::string_view key;
};

// Several elements may feed one key figure: both Tillgangar and EgetKapitalSkulder give
// total_assets, the two sides of a balance sheet being equal.
constexpr std::array<TagRow, 10> kCoreMetricTags{{
    {"se-gen-base:Nettoomsattning", "revenue"},
    {"se-gen-base:RorelseintakterLagerforandringarMm", "revenue"},
    {"se-gen-base:ResultatEfterFinansiellaPoster", "profit_before_tax"},
    {"se-gen-base:ResultatForeSkatt", "profit_before_tax"},
    {"se-gen-base:AretsResultat", "profit_after_tax"},
    {"se-gen-base:AretsResultatEgetKapital", "profit_after_tax"},
    {"se-gen-base:Tillgangar", "total_assets"},
    {"se-gen-base:EgetKapitalSkulder", "total_assets"},
    {"se-gen-base:EgetKapital", "equity"},
    {"se-gen-base:MedelantaletAnstallda", "employees"},
}};

// Some of these names are also in the core table. Their category is then "core", while the
// readable key comes from here: EgetKapitalSkulder reads as "equity_and_liabilities".
constexpr std::array<TagRow, 19> kBalanceSheetTags{{
    {"se-gen-base:Tillgangar", "total_assets"},
    {"se-gen-base:Anlaggningstillgangar", "fixed_assets"},
    {"se-gen-base:FinansiellaAnlaggningstillgangar", "financial_fixed_assets"},
    {"se-gen-base:Omsattningstillgangar", "current_assets"},
    {"se-gen-base:KortfristigaFordringar", "short_term_receivables"},
    {"se-gen-base:KassaBank", "cash_and_bank"},
    {"se-gen-base:KassaBankExklRedovisningsmedel", "cash_excl_escrow"},
    {"se-gen-base:EgetKapitalSkulder", "equity_and_liabilities"},
    {"se-gen-base:EgetKapital", "equity"},
    {"se-gen-base:BundetEgetKapital", "restricted_equity"},
    {"se-gen-base:FrittEgetKapital", "unrestricted_equity"},
    {"se-gen-base:Aktiekapital", "share_capital"},
    {"se-gen-base:BalanseratResultat", "retained_earnings"},
    {"se-gen-base:ObeskattadeReserver", "untaxed_reserves"},
    {"se-gen-base:Periodiseringsfonder", "tax_allocation_reserves"},
    {"se-gen-base:KortfristigaSkulder", "short_term_liabilities"},
    {"se-gen-base:Skatteskulder", "tax_liabilities"},
    {"se-gen-base:UpplupnaKostnaderForutbetaldaIntakter", "accrued_expenses"},
    {"se-gen-base:OvrigaKortfristigaSkulder", "other_short_term_liabilities"},
}};

constexpr std::array<TagRow, 15> kIncomeStatementTags{{
    {"se-gen-base:Nettoomsattning", "net_revenue"},
    {"se-gen-base:RorelseintakterLagerforandringarMm", "operating_income"},
    {"se-gen-base:Rorelsekostnader", "operating_expenses"},
    {"se-gen-base:OvrigaExternaKostnader", "other_external_costs"},
    {"se-gen-base:Personalkostnader", "personnel_costs"},
    {"se-gen-base:Rorelseresultat", "operating_profit"},
    {"se-gen-base:FinansiellaPoster", "financial_items"},
    {"se-gen-base:OvrigaRanteintakterLiknandeResultatposter", "interest_income"},
    {"se-gen-base:RantekostnaderLiknandeResultatposter", "interest_expense"},
    {"se-gen-base:ResultatEfterFinansiellaPoster", "profit_after_financial"},
    {"se-gen-base:Bokslutsdispositioner", "appropriations"},
    {"se-gen-base:ForandringPeriodiseringsfond", "change_tax_allocation"},
    {"se-gen-base:ResultatForeSkatt", "profit_before_tax"},
    {"se-gen-base:SkattAretsResultat", "income_tax"},
    {"se-gen-base:AretsResultat", "net_income"},
}};

constexpr std::array<TagRow, 7> kMetadataTags{{
    {"se-cd-base:ForetagetsNamn", "company_name"},
    {"se-cd-base:Organisationsnummer", "org_number"},
    {"se-cd-base:RakenskapsarForstaDag", "fiscal_year_start"},
    {"se-cd-base:RakenskapsarSistaDag", "fiscal_year_end"},
    {"se-cd-base:Redovisningsvaluta", "currency"},
    {"se-cd-base:Land", "country"},
    {"se-cd-base:Sprak", "language"},
}};

constexpr std::array<TagRow, 1> kRatioTags{{
    {"se-gen-base:Soliditet", "equity_ratio"},
}};

constexpr std::array<TagRow, 5> kOtherTags{{
    {"se-gen-base:MedelDisponera", "funds_available"},
    {"se-gen-base:ForslagDisposition", "proposed_disposition"},
    {"se-gen-base:ForslagDispositionUtdelning", "proposed_dividend"},
    {"se-gen-base:ForslagDispositionBalanserasINyRakning", "proposed_retained"},
    {"se-gen-base:ForandringEgetKapitalAretsResultatAretsResultat", "equity_change_net_income"},
}};

// The order must match the enumerators of CoreMetricType, because positions are cast to the enum
// and back: "total_assets" at index 3 is kTotalAssets.
constexpr std::array<std::string_view, kCoreMetricCount> kCoreMetricKeys{
    "revenue", "profit_before_tax", "profit_after_tax", "total_assets", "equity", "employees"};

// What the tables say about one element name, gathered once so that a fact costs one lookup.
struct TagInfo {
  // Filled by the first table added that holds the name, so every entry in the index has one.
  std::string_view category;
  std::string_view readable;  // empty: no table but the core one holds the name
  // Set in a separate pass over the core table; stays empty for names that only other tables hold.
  std::optional<CoreMetricType> core;
};

using TagIndex = std::unordered_map<std::string_view, TagInfo>;

// Merges one table into the index. A field is written only while it is empty, so earlier calls
// take precedence over later ones. With readable false the row's key is left out, as it names a
// core figure instead.
template <std::size_t n>
void AddTable(TagIndex& index, const std::array<TagRow, n>& table, std::string_view category,
              bool readable) {
  for (const TagRow& row : table) {
    TagInfo& info = index[row.name];
    if (info.category.empty()) info.category = category;
    if (readable && info.readable.empty()) info.readable = row.key;
  }
}

const TagIndex& Index() {
  // Initialising a local static is thread-safe, so parse workers may race to the first call and
  // the index is still built once. Its keys are views of string literals, which live as long as
  // the program.
  static const TagIndex kIndex = [] {
    TagIndex built;
    // The order of these calls sets the precedence. AretsResultat is in the core and
    // income-statement tables: the first call makes its category "core", and the third gives the
    // readable name "net_income".
    AddTable(built, kCoreMetricTags, "core", false);
    AddTable(built, kBalanceSheetTags, "balance_sheet", true);
    AddTable(built, kIncomeStatementTags, "income_statement", true);
    AddTable(built, kMetadataTags, "metadata", true);
    AddTable(built, kRatioTags, "ratio", true);
    AddTable(built, kOtherTags, "other", true);
    for (const TagRow& row : kCoreMetricTags) {
      for (std::size_t i = 0; i < kCoreMetricKeys.size(); ++i) {
        // A core row whose key matches no entry of kCoreMetricKeys would silently get no metric,
        // so a new key needs an entry there and an enumerator.
        if (kCoreMetricKeys[i] == row.key) built[row.name].core = static_cast<CoreMetricType>(i);
      }
    }
    return built;
  }();
  return kIndex;
}

// Returns null for an unknown name. The pointer stays valid because the index is not modified once
// built.
const TagInfo* Find(std::string_view element_name) {
  const TagIndex& index = Index();
  const auto it = index.find(element_name);
  return it == index.end() ? nullptr : &it->second;
}

}  // namespace

// The value must be one of the declared enumerators; the array access does no range check.
std::string_view CoreMetricKey(CoreMetricType type) {
  return kCoreMetricKeys[static_cast<std::size_t>(type)];
}

// Empty both for an unknown name and for a known one that feeds no core figure.
std::optional<CoreMetricType> CoreMetricOf(std::string_view element_name) {
  const TagInfo* info = Find(element_name);
  return info ? info->core : std::nullopt;
}

std::string_view GetTagCategory(std::string_view element_name) {
  const TagInfo* info = Find(element_name);
  return info ? info->category : "unknown";
}

// Falls back to the argument for unknown names and for those only the core table holds, such as
// MedelantaletAnstallda. That view is the caller's own, so it is valid only as long as the
// caller's text.
std::string_view GetReadableName(std::string_view element_name) {
  const TagInfo* info = Find(element_name);
  return info && !info->readable.empty() ? info->readable : element_name;
}

// The results are views into text, which must outlive them. The word boundaries keep ten digits
// inside a longer run from matching, so a twelve-digit number yields nothing.
std::vector<std::string_view> FindOrgNrCandidates(std::string_view text) {
  // RE2's \d and \b are ASCII-only, as the numbers are.
  static const re2::RE2 kPattern(R"(\b(\d{6}-\d{4}|\d{10})\b)");
  std::vector<std::string_view> out;
  re2::StringPiece match;
  std::size_t pos = 0;
  // Searching from pos within the whole text keeps the characters before pos as context for
  // the word boundary.
  while (pos < text.size() && kPattern.Match(re2::StringPiece(text.data(), text.size()), pos,
                                             text.size(), re2::RE2::UNANCHORED, &match, 1)) {
    out.emplace_back(match.data(), match.size());
    // Resumes just after the match. In "nr 123456-7890" the match starts at 3 and is 11 long, so
    // pos becomes 14, the end of the text, and the loop stops. A match is never empty, so pos
    // always advances.
    pos = static_cast<std::size_t>(match.data() - text.data()) + match.size();
  }
  return out;
}

}  // namespace dv::arsredovisning
