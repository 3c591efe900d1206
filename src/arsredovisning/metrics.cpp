/*
 * Derives figures and lookup maps from the numeric facts. MapCoreMetrics picks one fact per core
 * figure in a single pass and converts only the picks at the end, while the two map methods of
 * ParseResult share BuildMap and differ in how they store a value. All of them skip facts without
 * a numeric value. IsCurrentContext ties them together: it decides which candidate wins a figure
 * and which keys go without a context suffix.
 */
#include "arsredovisning/metrics.h"

#include <array>
#include <cmath>
#include <limits>

#include "arsredovisning/taxonomy.h"

namespace dv::arsredovisning {

namespace {

bool IsCurrentContext(std::string_view context) {
  return context == "period0" || context == "balans0";
}

// The caller's convert decides how a value enters the map. It runs in document order, which is
// what lets a later fact replace an earlier one.
template <typename Map, typename Convert>
Map BuildMap(const std::vector<XBRLFact>& facts, Convert convert) {
  Map out;
  for (const XBRLFact& fact : facts) {
    if (!fact.is_numeric || !fact.numeric_value) continue;
    convert(out, FinancialsKey(fact), *fact.numeric_value);
  }
  return out;
}

}  // namespace

void MapCoreMetrics(ParseResult& result) {
  // The chosen candidate of each figure; a candidate in a current context replaces any
  // earlier one, another context only fills an empty slot.
  std::array<const Decimal*, kCoreMetricCount> chosen{};
  for (const XBRLFact& fact : result.facts) {
    if (!fact.is_numeric || !fact.numeric_value) continue;
    const auto type = CoreMetricOf(fact.name);
    if (!type) continue;
    const Decimal*& slot = chosen[static_cast<std::size_t>(*type)];
    // With 90 in "period1", then 100 in "period0", then 80 in "period1", the slot goes 90, 100 and
    // stays at 100. The slots point into result.facts, which must not change until the figures are
    // read.
    if (slot == nullptr || IsCurrentContext(fact.context_ref)) slot = &*fact.numeric_value;
  }
  auto figure = [&](CoreMetricType type) -> std::optional<std::int64_t> {
    const Decimal* value = chosen[static_cast<std::size_t>(type)];
    if (value == nullptr) return std::nullopt;
    return value->TruncatedInt64();
  };
  result.revenue = figure(CoreMetricType::kRevenue);
  result.profit_before_tax = figure(CoreMetricType::kProfitBeforeTax);
  result.profit_after_tax = figure(CoreMetricType::kProfitAfterTax);
  result.total_assets = figure(CoreMetricType::kTotalAssets);
  result.equity = figure(CoreMetricType::kEquity);
  // Cleared first, so that a value outside 32 bits leaves the field absent instead of keeping an
  // older number.
  result.employees.reset();
  if (const auto employees = figure(CoreMetricType::kEmployees);
      employees && *employees >= std::numeric_limits<std::int32_t>::min() &&
      *employees <= std::numeric_limits<std::int32_t>::max()) {
    result.employees = static_cast<std::int32_t>(*employees);
  }
}

std::string FinancialsKey(const XBRLFact& fact) {
  std::string_view key = GetReadableName(fact.name);
  // An unchanged name means the taxonomy has no readable key for it; only then is a known prefix
  // cut off.
  if (key == fact.name) {
    if (key.starts_with("se-gen-base:")) key.remove_prefix(12);
    if (key.starts_with("se-cd-base:")) key.remove_prefix(11);
  }
  std::string out(key);
  // "Foo" in "period1" becomes "Foo_period1". Facts in "period0" and "balans0" both use the bare
  // key, so there the later of the two wins.
  if (!fact.context_ref.empty() && !IsCurrentContext(fact.context_ref)) {
    out += '_';
    out += fact.context_ref;
  }
  return out;
}

std::map<std::string, double> ParseResult::ToFinancialsMap() const {
  return BuildMap<std::map<std::string, double>>(
      facts, [](auto& out, std::string key, const Decimal& value) {
        const double v = value.ToDouble();
        // An infinite value cannot be stored as JSON; it also drops what an earlier fact put
        // under the key, as any later fact replaces an earlier one.
        if (std::isfinite(v)) {
          out[std::move(key)] = v;
        } else {
          out.erase(key);
        }
      });
}

std::map<std::string, Decimal> ParseResult::ToDecimalMap() const {
  return BuildMap<std::map<std::string, Decimal>>(
      facts, [](auto& out, std::string key, const Decimal& value) {
        out.insert_or_assign(std::move(key), value);
      });
}

}  // namespace dv::arsredovisning
