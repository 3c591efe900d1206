#include "importer/bolagsverket/window.h"

#include <unordered_set>

#include <fmt/format.h>

#include "importer/bolagsverket/row.h"
#include "importer/bolagsverket/tables.h"

namespace dv::importer::bolagsverket {
namespace {

// Joined with the numbers rather than "= ANY($1)", so the planner probes the key's index
// however small the table was when the statement was planned.
const database::Statement& SelectByOrgNr() {
  static const database::Statement kSelect(fmt::format(
      "SELECT t.id, {}, t.content_hash, t.deleted_at IS NULL FROM unnest($1::text[]) AS k(org_nr) "
      "JOIN {} t ON t.org_nr = k.org_nr ORDER BY t.id",
      CompanyTable().KeyOf("t"), CompanyTable().Table().Quoted()));
  return kSelect;
}

}  // namespace

WindowEntry MakeEntry(CompanyRecord r) {
  WindowEntry e{.record = std::move(r), .key = {}, .hash = {}};
  e.key = e.record.NaturalKey();
  e.hash = e.record.ContentHash();
  return e;
}

database::Params CompanyWindow::Values(std::size_t i) const {
  return CompanyValues(entries_[i].record, RowWrite::kInsert, entries_[i].hash, source_file_);
}

sync::FetchRows FetchCompanies(const CompanyWindow& window) {
  return [&window](const Context& ctx, sync::Lane& lane,
                   const std::vector<std::size_t>& at) -> Result<sync::ExistingMap> {
    sync::ExistingMap out;
    if (at.empty()) return out;
    std::vector<std::string> numbers;
    numbers.reserve(at.size());
    {
      std::unordered_set<std::string_view> seen;
      seen.reserve(at.size());
      for (std::size_t i : at) {
        const std::string& n = window.Record(i).org_nr;
        if (seen.insert(n).second) numbers.push_back(n);
      }
    }
    DV_ASSIGN(const auto rows, lane.db->Ex().Query(ctx, SelectByOrgNr(), {numbers}));
    out.reserve(rows.size());
    for (const auto& row : rows) {
      std::string key;
      sync::Existing e;
      DV_TRY(row.ScanColumn(0, e.id));
      DV_TRY(row.ScanColumn(1, key));
      DV_TRY(row.ScanColumn(2, e.hash));
      DV_TRY(row.ScanColumn(3, e.active));
      auto [it, added] = out.try_emplace(std::move(key), e);
      if (!added && (e.active || !it->second.active)) it->second = std::move(e);
    }
    return out;
  };
}

}  // namespace dv::importer::bolagsverket
