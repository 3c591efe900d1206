// What the engine needs of a source's records, whatever their kind: the natural key and
// content hash of each, and its values in the table's parameter order (see tablesql.h),
// built only for the records that are written; and how a batch of them is sorted against the
// stored rows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/param.h"
#include "sync/desc.h"

namespace dv::sync {

class RecordSet {
 public:
  virtual ~RecordSet() = default;
  virtual std::size_t size() const = 0;
  // What identifies the record among the source's and the stored rows.
  virtual const std::string& Key(std::size_t i) const = 0;
  // The natural key its change rows and messages name; its identity unless the set says
  // otherwise.
  virtual const std::string& ChangeKey(std::size_t i) const { return Key(i); }
  virtual const std::string& Hash(std::size_t i) const = 0;
  // The record's values: data columns, geometry, content hash, source.
  virtual database::Params Values(std::size_t i) const = 0;
  // The geometry as the COPY text format takes it (EWKB hex or EWKT), NULL for none; never
  // asked of a table without geometry.
  virtual database::Param CopyGeometry(std::size_t i) const = 0;
  // A set that builds its records only for the ones written (see lean.h) builds those at the
  // given positions here, before their Values or CopyGeometry are asked, and may let them go
  // at Unload. Lanes call them side by side, each for positions of its own.
  virtual Status Load(const Context& /*ctx*/, const std::vector<std::size_t>& /*at*/) const {
    return {};
  }
  virtual void Unload(const std::vector<std::size_t>& /*at*/) const {}
};

// One record per row, make(row), in row order; the rows are used up. Building a record hashes
// its texts and writes its geometry, which for a large source takes longer than reading
// it: the rows are shared out among a few threads, each also freeing the rows it is done with.
template <typename Row, typename Make>
auto BuildRecords(std::vector<Row>&& rows, const Make& make) {
  using R = decltype(make(rows.front()));
  std::vector<R> out(rows.size());
  const std::size_t threads =
      rows.size() < 4096 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  const std::size_t chunk = (rows.size() + threads - 1) / threads;
  auto part = [&](std::size_t from) {
    const std::size_t to = std::min(from + chunk, rows.size());
    for (std::size_t i = from; i < to; ++i) {
      out[i] = make(rows[i]);
      rows[i] = Row{};
    }
  };
  {
    std::vector<std::jthread> helpers;  // joined on every way out
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(part, t * chunk);
    if (!rows.empty()) part(0);
  }
  rows = {};
  return out;
}

// The first record of each key, in the order of the list; later ones are dropped. *repeated
// (when given) receives the number of keys that occurred more than once.
template <typename R, typename KeyOf>
std::vector<R> FirstOfEachKey(std::vector<R> records, KeyOf key_of,
                              std::size_t* repeated = nullptr) {
  std::vector<bool> keep(records.size());
  bool all = true;
  {
    std::unordered_set<std::string_view> seen, again;
    seen.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string_view key = key_of(records[i]);
      keep[i] = seen.insert(key).second;
      if (!keep[i]) again.insert(key);
      all = all && keep[i];
    }
    if (repeated != nullptr) *repeated = again.size();
  }
  if (all) return records;
  std::vector<R> out;
  out.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (keep[i]) out.push_back(std::move(records[i]));
  }
  return out;
}

// A stored row found for a natural key.
struct Existing {
  std::int64_t id = 0;
  std::string hash;
  bool active = true;  // false: soft-deleted
};
using ExistingMap = std::unordered_map<std::string, Existing>;

// Records of a batch sorted by what their stored row asks for.
struct Classified {
  std::vector<std::size_t> fresh;                             // no row: insert
  std::vector<std::pair<std::size_t, std::int64_t>> revive;   // soft-deleted row: bring back
  std::vector<std::pair<std::size_t, std::int64_t>> changed;  // another hash: update in place
  // Another hash, and the row belongs to another scope: updated in place with every value,
  // the scope included.
  std::vector<std::pair<std::size_t, std::int64_t>> adopt;
  std::int64_t unchanged = 0;
};

// Sorts the records at the given positions, in order, against the stored rows. A record
// whose row is soft-deleted is revived, inserted anew or compared, as `deleted` says.
Classified Classify(const RecordSet& set, const std::vector<std::size_t>& at,
                    const ExistingMap& existing, Deleted deleted);

// The positions whose key comes first in the list, and those whose key came earlier: these
// are written after the first ones, against the rows the first ones left.
std::pair<std::vector<std::size_t>, std::vector<std::size_t>> SplitRepeats(
    const RecordSet& set, const std::vector<std::size_t>& at);

}  // namespace dv::sync
