/*
 * Turns parsed records into compact rows and, when one is written, back into the parameters of its
 * database statement. MakeRow hashes the record and joins its texts with tabs; Values splits them
 * again and hands them to Build, which applies the per-column rules. Joining and splitting both
 * follow kSourceColumns, so the two must change together.
 */
#include "importer/scb/rows.h"

#include <array>

#include "importer/hash.h"

namespace dv::importer::scb {
namespace {

using entity::scbforetag::kSourceColumns;
constexpr std::size_t kTexts = kSourceColumns.size();
using Texts = std::array<std::string_view, kTexts>;

// Positions in kSourceColumns (which is the field order of the table).
constexpr std::size_t kNamn = 1;
constexpr std::size_t kForetagsnamn = 2;
constexpr std::size_t kReklamsparr = 15;
constexpr std::size_t kRegDatum = 16;
// These checks stop the build when the source columns are reordered, which would otherwise send
// the special rules in Build to the wrong column.
static_assert(kSourceColumns[kNamn].name == "Namn");
static_assert(kSourceColumns[kForetagsnamn].name == "Foretagsnamn");
static_assert(kSourceColumns[kReklamsparr].name == "Reklamsparrtyp");
static_assert(kSourceColumns[kRegDatum].name == "RegDatKtid");

database::Param Text(std::string_view s) {
  return s.empty() ? database::Param(std::nullopt) : database::Param(s);
}

database::Params Build(const Texts& t, const std::string& hash, const std::string& source) {
  database::Params out;
  out.reserve(kTexts + 2);
  for (std::size_t c = 0; c < kTexts; ++c) {
    switch (c) {
      case kNamn:
        out.push_back(Text(t[kNamn].empty() ? t[kForetagsnamn] : t[kNamn]));
        break;
      case kReklamsparr:
        // Only an empty text or "0" gives false; "00" or "1" gives true.
        out.emplace_back(!(t[c].empty() || t[c] == "0"));
        break;
      case kRegDatum: {
        // A text that is no date leaves the column alone (see ForetagTable's keep_when_null).
        auto date = ParseSCBDate(t[c]);
        out.push_back(date.ok() && date->has_value() ? database::Param(**date)
                                                     : database::Param(std::nullopt));
        break;
      }
      default:
        out.push_back(Text(t[c]));
    }
  }
  out.emplace_back(hash);
  out.push_back(Text(source));
  return out;
}

}  // namespace

ForetagRows::Row ForetagRows::MakeRow(const ForetagRecord& r) {
  Row row{.key = r.pe_org_nr, .hash = r.ContentHash(), .texts = {}};
  // Starting at kTexts leaves room for the separators: 17 texts need 16 tabs.
  std::size_t n = kTexts;
  for (const auto& c : kSourceColumns) n += (r.*c.text).size();
  row.texts.reserve(n);
  for (std::size_t c = 0; c < kTexts; ++c) {
    if (c > 0) row.texts += '\t';
    row.texts += r.*kSourceColumns[c].text;
  }
  return row;
}

database::Params ForetagRows::Values(std::size_t i) const {
  const Row& row = rows_[i];
  Texts t;
  std::string_view rest = row.texts;
  for (std::size_t c = 0; c < kTexts; ++c) {
    const std::size_t tab = rest.find('\t');
    t[c] = rest.substr(0, tab);
    // After the last text there is no tab, so rest becomes empty; "a\tb" gives "a", then "b", then
    // empty texts.
    rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
  }
  return Build(t, row.hash, source_);
}

}  // namespace dv::importer::scb
