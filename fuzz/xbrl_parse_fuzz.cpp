// Feeds arbitrary bytes to the inline-XBRL parser as a report, then to everything a parse run
// does with the result (key figures, financials maps, the JSON form), and to the figure reader
// under each transformation format. Any crash, sanitizer report or hang is a finding; so is a
// result that breaks its own rules: tag counters that disagree with the facts, an
// organisation number that is not valid, a financials value that is not finite, JSON that does
// not read back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "arsredovisning/json_output.h"
#include "arsredovisning/metadata.h"
#include "arsredovisning/numeric_value.h"
#include "arsredovisning/parser.h"
#include "common/error.h"

namespace ar = dv::arsredovisning;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void FuzzFigure(std::string_view text) {
  static constexpr std::string_view kFormats[] = {
      "",
      "ixt:num-dot-decimal",
      "ixt:num-comma-decimal",
      "ixt:numdotcomma",
      "ixt:numspacecomma",
      "ixt:numspacedot",
      "ixt:numcommadot",
      "ixt:numcomma",
      "ixt:numdash",
      "ixt:fixed-zero",
  };
  for (std::string_view format : kFormats) {
    for (std::int64_t scale : {0, 3, -2, 50, -50}) {
      const auto value = ar::ParseNumericValue(text, format, scale, "-");
      if (value) {
        (void)value->String();
        (void)value->TruncatedInt64();
        (void)value->ToDouble();
      }
    }
  }
  (void)ar::ParseScale(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size <= 256) FuzzFigure(text);

  static const ar::XBRLParser kParser = ar::NewXBRLParser();
  auto parsed = kParser.Parse(text);
  if (!parsed.ok()) return 0;
  const ar::ParseResult& r = *parsed;

  Check(r.total_tags == static_cast<int>(r.facts.size()));
  Check(r.numeric_tags + r.text_tags == r.total_tags);
  Check(r.org_nr.empty() || ar::IsValidSwedishOrgNr(r.org_nr));
  for (const ar::XBRLFact& fact : r.facts) {
    Check(fact.is_numeric || !fact.numeric_value);
    Check(!fact.category.empty());
  }
  (void)r.IsAuditorReport();
  (void)r.GetFactsByCategory("core");
  for (const auto& [key, value] : r.ToFinancialsMap()) Check(std::isfinite(value));
  (void)r.ToDecimalMap();

  const auto json = nlohmann::json::parse(ar::ToJson(r), nullptr, false);
  Check(!json.is_discarded());
  Check(json["facts"].size() == r.facts.size());
  return 0;
}
