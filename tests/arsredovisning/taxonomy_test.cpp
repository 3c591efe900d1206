/*
 * Checks table lookups for annual-report element names and a text scan for organisation numbers.
 * An element name leads to a category, to a readable key and, for core elements, to a metric that
 * has a key of its own. The name has to match exactly, prefix and case included; a name in no
 * table gets the category "unknown" and comes back unchanged as its readable key. The tests share
 * no changing state, so they can run in any order.
 */
#include "arsredovisning/taxonomy.h"

#include <gtest/gtest.h>

namespace dv::arsredovisning {
namespace {

// One element with both expected answers, so the two lookups are checked against the same names.
// An element added to the tables needs a row here by hand, as nothing compares the number of rows
// with the tables.
struct Row {
  const char* name;
  const char* category;
  // Falls back to the full element name when no table has a key: EgetKapital gives "equity", yet
  // MedelantaletAnstallda, also a core element, gives itself back.
  const char* readable;  // GetReadableName
};

// Every element the tables know. Names in more than one table take the category of the
// first (core before balance sheet before income statement) and the readable key of the
// first table after the core one.
const Row kRows[] = {
    {"se-gen-base:Nettoomsattning", "core", "net_revenue"},
    {"se-gen-base:RorelseintakterLagerforandringarMm", "core", "operating_income"},
    {"se-gen-base:ResultatEfterFinansiellaPoster", "core", "profit_after_financial"},
    {"se-gen-base:ResultatForeSkatt", "core", "profit_before_tax"},
    {"se-gen-base:AretsResultat", "core", "net_income"},
    {"se-gen-base:AretsResultatEgetKapital", "core", "se-gen-base:AretsResultatEgetKapital"},
    {"se-gen-base:Tillgangar", "core", "total_assets"},
    {"se-gen-base:EgetKapitalSkulder", "core", "equity_and_liabilities"},
    {"se-gen-base:EgetKapital", "core", "equity"},
    {"se-gen-base:MedelantaletAnstallda", "core", "se-gen-base:MedelantaletAnstallda"},
    {"se-gen-base:Anlaggningstillgangar", "balance_sheet", "fixed_assets"},
    {"se-gen-base:FinansiellaAnlaggningstillgangar", "balance_sheet", "financial_fixed_assets"},
    {"se-gen-base:Omsattningstillgangar", "balance_sheet", "current_assets"},
    {"se-gen-base:KortfristigaFordringar", "balance_sheet", "short_term_receivables"},
    {"se-gen-base:KassaBank", "balance_sheet", "cash_and_bank"},
    {"se-gen-base:KassaBankExklRedovisningsmedel", "balance_sheet", "cash_excl_escrow"},
    {"se-gen-base:BundetEgetKapital", "balance_sheet", "restricted_equity"},
    {"se-gen-base:FrittEgetKapital", "balance_sheet", "unrestricted_equity"},
    {"se-gen-base:Aktiekapital", "balance_sheet", "share_capital"},
    {"se-gen-base:BalanseratResultat", "balance_sheet", "retained_earnings"},
    {"se-gen-base:ObeskattadeReserver", "balance_sheet", "untaxed_reserves"},
    {"se-gen-base:Periodiseringsfonder", "balance_sheet", "tax_allocation_reserves"},
    {"se-gen-base:KortfristigaSkulder", "balance_sheet", "short_term_liabilities"},
    {"se-gen-base:Skatteskulder", "balance_sheet", "tax_liabilities"},
    {"se-gen-base:UpplupnaKostnaderForutbetaldaIntakter", "balance_sheet", "accrued_expenses"},
    {"se-gen-base:OvrigaKortfristigaSkulder", "balance_sheet", "other_short_term_liabilities"},
    {"se-gen-base:Rorelsekostnader", "income_statement", "operating_expenses"},
    {"se-gen-base:OvrigaExternaKostnader", "income_statement", "other_external_costs"},
    {"se-gen-base:Personalkostnader", "income_statement", "personnel_costs"},
    {"se-gen-base:Rorelseresultat", "income_statement", "operating_profit"},
    {"se-gen-base:FinansiellaPoster", "income_statement", "financial_items"},
    {"se-gen-base:OvrigaRanteintakterLiknandeResultatposter", "income_statement",
     "interest_income"},
    {"se-gen-base:RantekostnaderLiknandeResultatposter", "income_statement", "interest_expense"},
    {"se-gen-base:Bokslutsdispositioner", "income_statement", "appropriations"},
    {"se-gen-base:ForandringPeriodiseringsfond", "income_statement", "change_tax_allocation"},
    {"se-gen-base:SkattAretsResultat", "income_statement", "income_tax"},
    {"se-cd-base:ForetagetsNamn", "metadata", "company_name"},
    {"se-cd-base:Organisationsnummer", "metadata", "org_number"},
    {"se-cd-base:RakenskapsarForstaDag", "metadata", "fiscal_year_start"},
    {"se-cd-base:RakenskapsarSistaDag", "metadata", "fiscal_year_end"},
    {"se-cd-base:Redovisningsvaluta", "metadata", "currency"},
    {"se-cd-base:Land", "metadata", "country"},
    {"se-cd-base:Sprak", "metadata", "language"},
    {"se-gen-base:Soliditet", "ratio", "equity_ratio"},
    {"se-gen-base:MedelDisponera", "other", "funds_available"},
    {"se-gen-base:ForslagDisposition", "other", "proposed_disposition"},
    {"se-gen-base:ForslagDispositionUtdelning", "other", "proposed_dividend"},
    {"se-gen-base:ForslagDispositionBalanserasINyRakning", "other", "proposed_retained"},
    {"se-gen-base:ForandringEgetKapitalAretsResultatAretsResultat", "other",
     "equity_change_net_income"},
    // Unknown names, also ones differing only in case or prefix.
    {"se-gen-base:AllmanVerksamheten", "unknown", "se-gen-base:AllmanVerksamheten"},
    {"se-gen-base:nettoomsattning", "unknown", "se-gen-base:nettoomsattning"},
    {"Nettoomsattning", "unknown", "Nettoomsattning"},
    {"se-ar-base:UttalandeText", "unknown", "se-ar-base:UttalandeText"},
    {"", "unknown", ""},
};

TEST(Taxonomy, CategoryAndReadableNameOfEveryElement) {
  for (const Row& r : kRows) {
    // The expected side is a plain const char*, so the lookups have to return a string class for
    // EXPECT_EQ to compare text. Two char pointers would be compared by address.
    EXPECT_EQ(GetTagCategory(r.name), r.category) << r.name;
    EXPECT_EQ(GetReadableName(r.name), r.readable) << r.name;
  }
}

// Several elements can feed one metric, as Tillgangar and EgetKapitalSkulder both give total
// assets. A category and a readable key are not enough to have one: KassaBank has both and still
// gives nullopt.
TEST(Taxonomy, CoreMetricOfEachCoreElement) {
  const std::pair<const char*, std::optional<CoreMetricType>> cases[] = {
      {"se-gen-base:Nettoomsattning", CoreMetricType::kRevenue},
      {"se-gen-base:RorelseintakterLagerforandringarMm", CoreMetricType::kRevenue},
      {"se-gen-base:ResultatEfterFinansiellaPoster", CoreMetricType::kProfitBeforeTax},
      {"se-gen-base:ResultatForeSkatt", CoreMetricType::kProfitBeforeTax},
      {"se-gen-base:AretsResultat", CoreMetricType::kProfitAfterTax},
      {"se-gen-base:AretsResultatEgetKapital", CoreMetricType::kProfitAfterTax},
      {"se-gen-base:Tillgangar", CoreMetricType::kTotalAssets},
      {"se-gen-base:EgetKapitalSkulder", CoreMetricType::kTotalAssets},
      {"se-gen-base:EgetKapital", CoreMetricType::kEquity},
      {"se-gen-base:MedelantaletAnstallda", CoreMetricType::kEmployees},
      {"se-gen-base:KassaBank", std::nullopt},
      {"se-cd-base:ForetagetsNamn", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(CoreMetricOf(name), want) << name;

  // These keys are separate from the readable names: Nettoomsattning reads as "net_revenue" but
  // its metric key is "revenue", and AretsResultat reads as "net_income" but is keyed
  // "profit_after_tax".
  EXPECT_EQ(CoreMetricKey(CoreMetricType::kRevenue), "revenue");
  EXPECT_EQ(CoreMetricKey(CoreMetricType::kProfitBeforeTax), "profit_before_tax");
  EXPECT_EQ(CoreMetricKey(CoreMetricType::kProfitAfterTax), "profit_after_tax");
  EXPECT_EQ(CoreMetricKey(CoreMetricType::kTotalAssets), "total_assets");
  EXPECT_EQ(CoreMetricKey(CoreMetricType::kEquity), "equity");
  EXPECT_EQ(CoreMetricKey(CoreMetricType::kEmployees), "employees");
}

// A candidate is ten digits, with an optional hyphen after the sixth, and no letter, digit or
// underscore touching either end. A hyphen does end a word, so "1234567890-1234" yields its first
// ten digits, while in "195566778899" the last ten have a digit right before them and are passed
// over.
TEST(Taxonomy, FindsOrganisationNumbersBetweenWordBoundaries) {
  using V = std::vector<std::string_view>;
  // The literal with the two UTF-8 bytes is split because a hex escape takes in every hex digit
  // that follows, so the digits of the number would become part of \xA5.
  const std::pair<const char*, V> cases[] = {
      {"556677-8899 Exempelbolaget AB", {"556677-8899"}},
      {"Bolag AB (5566778899) 2023", {"5566778899"}},
      {"556677-8899 och 5560000001", {"556677-8899", "5560000001"}},
      {"55667788990", {}},   // eleven digits: no boundary after the tenth
      {"x5566778899", {}},   // a letter before is a word character
      {"5566778899_", {}},   // so is "_"
      {"195566778899", {}},  // twelve digits are not matched here
      {"556677-889", {}},
      {"\xC3\xA5"
       "5566778899",
       {"5566778899"}},  // non-ASCII letters are no word characters
      {"1234567890-1234", {"1234567890"}},
      {"", {}},
  };
  // Results come in text order, and the check digit plays no part: 1234567890 is returned although
  // its Luhn sum is 43, not a multiple of 10. A caller that needs valid numbers has to check them
  // itself.
  for (const auto& [text, want] : cases) EXPECT_EQ(FindOrgNrCandidates(text), want) << text;
}

}  // namespace
}  // namespace dv::arsredovisning
