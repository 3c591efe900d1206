/*
 * Turns a batch of API records into the parameter rows of a table. The constructor pairs each
 * column with a record field once, Reset hashes the batch, and Values then builds a row by
 * following those pairs. Keys, hashes and values share one index, so CollapseRepeats, which moves
 * records about, has to run before Reset and not after it.
 */
#include "importer/scbimp/response_set.h"

#include <charconv>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "entity/schema/json_codec.h"
#include "scbapi/fields.h"
#include "scbapi/records.h"

namespace dv::importer::scbimp {

std::optional<std::int64_t> ParseApiInt(std::string_view s) {
  // from_chars accepts a minus but no plus, so one leading plus is dropped: "+12" gives 12.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v);
  // from_chars stops quietly at the first character that is no digit: "12,5" would give 12 if the
  // end were not checked. Overflow is reported through ec.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

namespace {

template <typename Record>
std::vector<ColumnSource> SourcesOf(const sync::TableSql& table) {
  const auto fields = scbapi::FieldsOf<Record>();
  std::vector<ColumnSource> out;
  // The result keeps the table's column order, which Values relies on when it pushes parameters by
  // position.
  for (const auto& col : table.Columns()) {
    ColumnSource src{.field = ColumnSource::kSniKoder, .type = col.type};
    if (col.name != "sni_koder") {
      std::size_t i = 0;
      while (i < fields.size() && fields[i].column != col.name) ++i;
      if (i == fields.size()) {
        throw std::logic_error(fmt::format("column {} of {} has no field of the API's records",
                                           col.name, table.Table().Quoted()));
      }
      src.field = i;
    }
    out.push_back(std::move(src));
  }
  return out;
}

}  // namespace

template <typename Record>
ResponseSet<Record>::ResponseSet(const sync::TableSql& table, std::string source)
    : columns_(SourcesOf<Record>(table)), source_(std::move(source)) {}

template <typename Record>
void ResponseSet<Record>::Reset(const std::vector<Record>* records) {
  // Only the pointer is kept, while the hashes are computed now: a record changed afterwards would
  // be written with an outdated hash.
  records_ = records;
  hashes_.clear();
  if (records == nullptr) return;
  hashes_.reserve(records->size());
  for (const auto& r : *records) hashes_.push_back(r.ContentHash());
}

template <typename Record>
database::Params ResponseSet<Record>::Values(std::size_t i) const {
  const Record& r = (*records_)[i];
  const auto fields = scbapi::FieldsOf<Record>();
  database::Params out;
  // Two more than the columns: the content hash and the source follow them, in that order.
  out.reserve(columns_.size() + 2);
  for (const auto& c : columns_) {
    if (c.field == ColumnSource::kSniKoder) {
      const auto codes = r.SNIKoder();
      out.push_back(codes.empty() ? database::Param(std::nullopt)
                                  : database::Param(entity::schema::ToJSON(codes)));
      continue;
    }
    const std::string& text = r.*(fields[c.field].member);
    if (c.type == "int8") {
      out.emplace_back(ParseApiInt(text));
    } else if (c.type == "timestamptz") {
      auto d = scbapi::ParseDate(text);
      // A date that fails to parse and one that is absent both become NULL, so a bad date does not
      // stop the batch.
      out.push_back(d.ok() && d->has_value() ? database::Param(**d)
                                             : database::Param(std::nullopt));
    } else {
      out.emplace_back(text);
    }
  }
  out.emplace_back(hashes_[i]);
  out.emplace_back(source_);
  return out;
}

template <typename Record>
std::vector<std::string> CollapseRepeats(std::vector<Record>& records) {
  std::vector<std::string> repeated;
  {
    // The sets hold views into the records' own keys, so they live in a scope that closes before
    // any record is moved.
    std::unordered_set<std::string_view> seen, again;
    seen.reserve(records.size());
    for (const auto& r : records) {
      // The second insert succeeds once per key, so a key that occurs three times is still
      // reported once.
      if (!seen.insert(r.NaturalKey()).second && again.insert(r.NaturalKey()).second) {
        repeated.push_back(r.NaturalKey());
      }
    }
  }
  if (repeated.empty()) return repeated;
  // Owns copies of the keys, because the records they come from are moved away during the loop.
  std::unordered_map<std::string, std::size_t> at;  // key -> position in the output
  at.reserve(records.size());
  std::vector<Record> out;
  out.reserve(records.size());
  for (auto& r : records) {
    auto [it, added] = at.try_emplace(r.NaturalKey(), out.size());
    if (added) {
      out.push_back(std::move(r));
    } else {
      // For A1 B1 A2, A is at 0 and B at 1, so A2 replaces A1 and the result is A2 B1.
      out[it->second] = std::move(r);
    }
  }
  records = std::move(out);
  return repeated;
}

// The template bodies are in this .cpp, so a further record type needs its own instantiations here
// to link.
template class ResponseSet<scbapi::ForetagResponse>;
template class ResponseSet<scbapi::ArbetstalleResponse>;
template std::vector<std::string> CollapseRepeats(std::vector<scbapi::ForetagResponse>&);
template std::vector<std::string> CollapseRepeats(std::vector<scbapi::ArbetstalleResponse>&);

}  // namespace dv::importer::scbimp
