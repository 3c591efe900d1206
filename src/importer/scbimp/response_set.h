// A batch of the API's records as the sync engine writes them. The values follow the table's
// declared columns, each taken from the record field that the API's field list (scbapi/fields.h)
// says fills it, converted by the column's declared kind: texts as the record holds them (an
// empty field stays the empty text), numbers by the integer rule (below), dates by ParseDate
// (midnight UTC), and the industry codes as their JSON list; a value the record does not give
// is NULL, so an update also clears what the register no longer holds. No field list is
// written out here: a column without a source field is a mistake caught at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/records.h"
#include "sync/tablesql.h"

namespace dv::importer::scbimp {

// An integer field of the API: an optional sign and decimal digits only, within 64 bits;
// anything else (the empty text, "12,5", "1 200") gives no value.
std::optional<std::int64_t> ParseApiInt(std::string_view s);

// How each column of a table is filled from a record of type Record: the position of the
// record's field in the API's field list, or kSniKoder for the industry-code list.
struct ColumnSource {
  static constexpr std::size_t kSniKoder = static_cast<std::size_t>(-1);
  std::size_t field = 0;
  std::string type;  // the column's parameter type (text, int8, timestamptz, jsonb)
};

template <typename Record>
class ResponseSet : public sync::RecordSet {
 public:
  // The records are used in place; the set sees the caller's vector until Reset.
  ResponseSet(const sync::TableSql& table, std::string source);

  // Points the set at a new batch and works out its keys and hashes.
  void Reset(const std::vector<Record>* records);

  std::size_t size() const override { return records_ == nullptr ? 0 : records_->size(); }
  const std::string& Key(std::size_t i) const override { return (*records_)[i].NaturalKey(); }
  const std::string& Hash(std::size_t i) const override { return hashes_[i]; }
  database::Params Values(std::size_t i) const override;
  database::Param CopyGeometry(std::size_t) const override { return std::nullopt; }

 private:
  std::vector<ColumnSource> columns_;
  std::string source_;
  const std::vector<Record>* records_ = nullptr;
  std::vector<std::string> hashes_;
};

// Keeps one record per key, the last occurrence in its place of the first; returns the keys
// that occurred more than once, in order of first occurrence.
template <typename Record>
std::vector<std::string> CollapseRepeats(std::vector<Record>& records);

}  // namespace dv::importer::scbimp
