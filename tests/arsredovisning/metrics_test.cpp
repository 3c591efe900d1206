/*
 * Checks the two ways figures are drawn from a report's facts: MapCoreMetrics fills the six
 * integer fields of a ParseResult, while ToFinancialsMap and ToDecimalMap gather the numeric facts
 * under readable keys. The facts are built in code, and WithFacts puts them in a result and runs
 * the mapping, so no document is parsed. Their order in each list matters, because a later fact
 * can replace an earlier one.
 */
#include "arsredovisning/metrics.h"

#include <cmath>

#include <gtest/gtest.h>

namespace dv::arsredovisning {
namespace {

// The text goes straight to Decimal::FromString, so it must be a plain figure with a point; no
// format, scale or sign is applied here.
XBRLFact Num(const char* name, const char* context, const char* value) {
  XBRLFact f;
  f.name = name;
  f.context_ref = context;
  f.value = value;
  f.is_numeric = true;
  f.numeric_value = Decimal::FromString(value);
  return f;
}

XBRLFact Text(const char* name, const char* context, const char* value) {
  XBRLFact f;
  f.name = name;
  f.context_ref = context;
  f.value = value;
  return f;
}

// MapCoreMetrics reads r.facts and writes into the same result, so the facts must be in place
// before the call.
ParseResult WithFacts(std::vector<XBRLFact> facts) {
  ParseResult r;
  r.facts = std::move(facts);
  MapCoreMetrics(r);
  return r;
}

TEST(MapCoreMetrics, PrefersTheLastCurrentContextElseTheFirst) {
  // Revenue meets 900, 1000 and 800, and the 1000 wins as the only one in period0. Equity has no
  // current context and keeps its first figure, 300. For the profit before tax, "" and "Period0"
  // both count as other contexts, so the first, 70, stays.
  const ParseResult r = WithFacts({
      Num("se-gen-base:Nettoomsattning", "period1", "900"),
      Num("se-gen-base:Nettoomsattning", "period0", "1000"),
      Num("se-gen-base:Nettoomsattning", "period1", "800"),
      Num("se-gen-base:AretsResultat", "period0", "10"),
      Num("se-gen-base:AretsResultat", "period0", "20"),  // the later one in period0
      Num("se-gen-base:Tillgangar", "balans0", "5000"),
      Num("se-gen-base:EgetKapitalSkulder", "balans0", "5001"),  // same key, later
      Num("se-gen-base:EgetKapital", "balans1", "300"),          // only earlier years: the first
      Num("se-gen-base:EgetKapital", "balans2", "200"),
      Num("se-gen-base:ResultatForeSkatt", "", "70"),  // no context counts as another one
      Num("se-gen-base:ResultatEfterFinansiellaPoster", "Period0", "60"),  // case matters
  });
  EXPECT_EQ(r.revenue, 1000);
  EXPECT_EQ(r.profit_after_tax, 20);
  // Tillgangar and EgetKapitalSkulder feed the same field, so the later 5001 replaces 5000.
  EXPECT_EQ(r.total_assets, 5001);
  EXPECT_EQ(r.equity, 300);
  EXPECT_EQ(r.profit_before_tax, 70);
  EXPECT_FALSE(r.employees.has_value());
}

TEST(MapCoreMetrics, TakesTheIntegerPartOfNumericFactsWithAValue) {
  // Marked as numeric but holding no value, as after a figure that could not be read; it must
  // leave equity unset, not 0.
  XBRLFact no_value = Num("se-gen-base:EgetKapital", "balans0", "1");
  no_value.numeric_value.reset();
  const ParseResult r = WithFacts({
      Num("se-gen-base:Nettoomsattning", "period0", "1234.99"),
      Num("se-gen-base:AretsResultat", "period0", "-1234.99"),
      Num("se-gen-base:MedelantaletAnstallda", "period0", "3.7"),
      Text("se-gen-base:Tillgangar", "balans0", "5000"),  // a text fact is no candidate
      no_value,
  });
  EXPECT_EQ(r.revenue, 1234);
  // The fraction is cut off toward zero: rounding down would give -1235.
  EXPECT_EQ(r.profit_after_tax, -1234);
  EXPECT_EQ(r.employees, 3);
  EXPECT_FALSE(r.total_assets.has_value());
  EXPECT_FALSE(r.equity.has_value());
}

TEST(MapCoreMetrics, LeavesOutFiguresBeyondTheirColumnsRange) {
  // A figure out of range is left out, not clamped. Revenue is one above the largest 64-bit value
  // and equity one below the smallest, while employees has only 32 bits, so 2147483648 is already
  // too large.
  const ParseResult r = WithFacts({
      Num("se-gen-base:Nettoomsattning", "period0", "9223372036854775808"),
      Num("se-gen-base:Tillgangar", "balans0", "9223372036854775807"),
      Num("se-gen-base:EgetKapital", "balans0", "-9223372036854775809"),
      Num("se-gen-base:MedelantaletAnstallda", "period0", "2147483648"),
      Num("se-gen-base:AretsResultat", "period0", "-2147483649"),  // fine in 64 bits
  });
  EXPECT_FALSE(r.revenue.has_value());
  EXPECT_EQ(r.total_assets, INT64_MAX);
  EXPECT_FALSE(r.equity.has_value());
  EXPECT_FALSE(r.employees.has_value());
  EXPECT_EQ(r.profit_after_tax, -2147483649LL);

  EXPECT_EQ(WithFacts({Num("se-gen-base:MedelantaletAnstallda", "", "2147483647")}).employees,
            INT32_MAX);
  EXPECT_EQ(WithFacts({Num("se-gen-base:MedelantaletAnstallda", "", "-2147483648")}).employees,
            INT32_MIN);
}

TEST(FinancialsMaps, KeysByReadableNameAndContext) {
  // The key is the readable name, or the element name without its prefix where there is none. The
  // contexts period0, balans0 and "" add nothing; another one is appended, as in
  // net_revenue_period1. Both NagotAnnat facts lose their prefix and share a key, so the later 2
  // stays.
  const ParseResult r = WithFacts({
      Num("se-gen-base:Nettoomsattning", "period0", "1000"),
      Num("se-gen-base:Nettoomsattning", "period1", "900"),
      Num("se-gen-base:Tillgangar", "balans0", "5000"),
      Num("se-gen-base:EgetKapitalSkulder", "balans0", "5000"),
      Num("se-gen-base:MedelantaletAnstallda", "period0", "4"),
      Num("se-gen-base:Soliditet", "balans0", "0.415"),
      Num("se-gen-base:NagotAnnat", "period0", "1"), Num("se-cd-base:NagotAnnat", "period0", "2"),
      Num("se-gen-base:se-cd-base:Dubbel", "", "3"),  // both prefixes, one after the other
      Num("se-xx-base:Annat", "period0", "4"),        // other prefixes stay
      Num("se-gen-base:KassaBank", "", "10"),
      Num("se-gen-base:KassaBank", "balans0", "11"),      // shares the key; the later stays
      Text("se-gen-base:EgetKapital", "balans0", "999"),  // text facts never enter
  });
  const std::map<std::string, double> want = {
      {"net_revenue", 1000},
      {"net_revenue_period1", 900},
      {"total_assets", 5000},
      {"equity_and_liabilities", 5000},
      {"MedelantaletAnstallda", 4},
      {"equity_ratio", 0.415},
      {"NagotAnnat", 2},
      {"Dubbel", 3},
      {"se-xx-base:Annat", 4},
      {"cash_and_bank", 11},
  };
  EXPECT_EQ(r.ToFinancialsMap(), want);

  const auto decimals = r.ToDecimalMap();
  // Equal sizes, together with each wanted key being found, prove that both maps have the same
  // keys.
  ASSERT_EQ(decimals.size(), want.size());
  for (const auto& [key, value] : want) {
    ASSERT_TRUE(decimals.count(key)) << key;
    EXPECT_EQ(decimals.at(key).ToDouble(), value) << key;
  }
}

TEST(FinancialsMaps, DecimalMapIsExactAndNonFiniteDoublesAreLeftOut) {
  XBRLFact huge = Num("se-gen-base:KassaBank", "balans0", "1");
  // Moving the point by 400 places gives 10^400, far above the largest double of about 1.8e308.
  huge.numeric_value = huge.numeric_value->ShiftPoint(400);
  const ParseResult r = WithFacts({
      Num("se-gen-base:Aktiekapital", "balans0", "0.1000000000000000000001"),
      Num("se-gen-base:KassaBank", "balans0", "5"),
      huge,  // replaces the 5, and has no double
  });
  const auto doubles = r.ToFinancialsMap();
  // Only share_capital is left. The huge figure had already replaced the 5 under cash_and_bank,
  // and the 5 does not come back when that key is dropped.
  EXPECT_EQ(doubles.size(), 1u);
  // The extra 1e-22 is far below the spacing of doubles near 0.1, so both round to the same
  // double; only the decimal map keeps it.
  EXPECT_EQ(doubles.at("share_capital"), 0.1);
  for (const auto& [key, value] : doubles) EXPECT_TRUE(std::isfinite(value)) << key;

  const auto decimals = r.ToDecimalMap();
  EXPECT_EQ(decimals.at("share_capital").String(), "0.1000000000000000000001");
  EXPECT_EQ(decimals.at("cash_and_bank").String(), "1" + std::string(400, '0'));
}

TEST(FinancialsMaps, EmptyWithoutNumericFacts) {
  EXPECT_TRUE(ParseResult().ToFinancialsMap().empty());
  EXPECT_TRUE(ParseResult().ToDecimalMap().empty());
}

}  // namespace
}  // namespace dv::arsredovisning
