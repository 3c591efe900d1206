/*
 * Holds file rows in a compact form and finds the stored companies that belong to them. MakeEntry
 * takes a row's key and hash from its record and packs the raw fields into one string; Record
 * unpacks them and builds the record again when Values needs it. FetchCompanies looks up a set of
 * entries by organisation number and returns the stored rows by natural key.
 */
#include "importer/bolagsverket/window.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include "importer/bolagsverket/row.h"
#include "importer/bolagsverket/tables.h"

namespace dv::importer::bolagsverket {
namespace {

// Joined with the numbers rather than "= ANY($1)", so the planner probes the key's index
// however small the table was when the statement was planned.
const database::Statement& SelectByOrgNr() {
  // Matching on the number alone also returns companies with other name-protection numbers, so the
  // result can hold keys that were not asked for.
  static const database::Statement kSelect(fmt::format(
      "SELECT t.id, {}, t.content_hash, t.deleted_at IS NULL FROM unnest($1::text[]) AS k(org_nr) "
      "JOIN {} t ON t.org_nr = k.org_nr ORDER BY t.id",
      CompanyTable().KeyOf("t"), CompanyTable().Table().Quoted()));
  return kSelect;
}

}  // namespace

// The fields must be the whole row that r was built from, in file order, since Build finds them by
// header position. Their bytes are copied because the views end with the next read.
WindowEntry MakeEntry(const CompanyRecord& r, const std::vector<std::string_view>& fields) {
  WindowEntry e{.org_nr = r.org_nr, .key = r.NaturalKey(), .hash = r.ContentHash(), .fields = {}};
  std::size_t n = 0;
  for (const std::string_view f : fields) n += sizeof(std::uint32_t) + f.size();
  e.fields.reserve(n);
  for (const std::string_view f : fields) {
    const auto len = static_cast<std::uint32_t>(f.size());
    // Each field is its length in four bytes, then its text: "AB" and an empty field take 4 + 2 +
    // 4 + 0 = 10 bytes.
    e.fields.append(reinterpret_cast<const char*>(&len), sizeof len);
    e.fields.append(f);
  }
  return e;
}

CompanyRecord CompanyWindow::Record(std::size_t i) const {
  std::vector<std::string_view> fields;
  std::string_view rest = entries_[i].fields;
  while (rest.size() >= sizeof(std::uint32_t)) {
    std::uint32_t len = 0;
    // Copied rather than read in place, as a length can start at any offset: after "AB" the next
    // one starts at byte 6.
    std::memcpy(&len, rest.data(), sizeof len);
    rest.remove_prefix(sizeof len);
    fields.push_back(rest.substr(0, len));
    // Limited to what is left, because removing more than the view holds is undefined.
    rest.remove_prefix(std::min<std::size_t>(len, rest.size()));
  }
  std::string scratch;
  return parser_->Build(fields, scratch);
}

database::Params CompanyWindow::Values(std::size_t i) const {
  return CompanyValues(Record(i), RowWrite::kInsert, entries_[i].hash, source_file_);
}

sync::FetchRows FetchCompanies(const CompanyWindow& window) {
  // The window is captured by reference and must outlive the returned function.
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
        const std::string& n = window.OrgNr(i);
        // Entries may share a number, and a repeated one would make the join return its rows
        // twice.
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
      // Of rows with the same key an active one wins over a deleted one; between equals the higher
      // id wins, as rows come in id order. Active 3 stays ahead of deleted 7, but deleted 3 gives
      // way to deleted 7.
      if (!added && (e.active || !it->second.active)) it->second = std::move(e);
    }
    return out;
  };
}

}  // namespace dv::importer::bolagsverket
