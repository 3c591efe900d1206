// A source's records kept lean: of each row only what the diff needs (its key, its content
// hash, and where the source holds it), the full record built only for the rows that are
// written, batch by batch, and let go once the batch is written. A source read this way
// costs memory by its number of keys and the batches in flight, not by its text, and a row
// that turns out unchanged is never built.
//
//   std::vector<sync::LeanRow> rows = ...;  // hashed while reading (ContentHash of the record)
//   const sync::LeanRecords<Record> set(std::move(rows), [&](const Context& ctx, auto& at) {
//     return ReadRecordsAt(ctx, at);         // the full records of those locators, in order
//   });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


#include "common/error.h"
#include "sync/record.h"

namespace dv::sync {

// What a lean set keeps of one source row.
struct LeanRow {
  std::string key;
  std::string hash;          // the content hash of the record the row makes
  std::int64_t locator = 0;  // where the source holds the row (a row id, an offset...)
};

template <typename R>
class LeanRecords : public RecordSet {
 public:
  // The full records of the rows at the given locators, in that order; called by several
  // lanes side by side.
  using Build = std::function<Result<std::vector<R>>(const Context& ctx,
                                                     const std::vector<std::int64_t>& locators)>;

  LeanRecords(std::vector<LeanRow> rows, Build build)
      : rows_(std::move(rows)), build_(std::move(build)), built_(rows_.size()) {}

  std::size_t size() const override { return rows_.size(); }
  const std::string& Key(std::size_t i) const override { return rows_[i].key; }
  const std::string& Hash(std::size_t i) const override { return rows_[i].hash; }
  // Of a record not loaded: no values, which no statement takes.
  database::Params Values(std::size_t i) const override {
    return built_[i] ? sync::Values(*built_[i]) : database::Params{};
  }
  database::Param CopyGeometry(std::size_t i) const override {
    return built_[i] ? sync::CopyGeometry(*built_[i]) : database::Param(std::nullopt);
  }

  // Builds the records at the given positions. A record whose hash is not the one its row was
  // read with fails: the source changed under the run, and what is written would not be what
  // was compared.
  Status Load(const Context& ctx, const std::vector<std::size_t>& at) const override {
    std::vector<std::int64_t> locators;
    locators.reserve(at.size());
    for (std::size_t i : at) locators.push_back(rows_[i].locator);
    DV_ASSIGN(std::vector<R> records, build_(ctx, locators));
    if (records.size() != at.size()) {
      return Errorf("the source gave {} records for {} rows", records.size(), at.size());
    }
    for (std::size_t k = 0; k < at.size(); ++k) {
      const LeanRow& row = rows_[at[k]];
      if (records[k].content_hash != row.hash) {
        return Errorf("record {} changed while the source was read", row.key);
      }
      built_[at[k]] = std::make_unique<R>(std::move(records[k]));
    }
    return {};
  }
  void Unload(const std::vector<std::size_t>& at) const override {
    for (std::size_t i : at) built_[i].reset();
  }

  // The keys of the records, in order.
  std::vector<std::string_view> Keys() const {
    std::vector<std::string_view> out;
    out.reserve(rows_.size());
    for (const auto& r : rows_) out.push_back(r.key);
    return out;
  }

 private:
  std::vector<LeanRow> rows_;
  Build build_;
  // The records of the batches being written; lanes fill and empty positions of their own.
  mutable std::vector<std::unique_ptr<R>> built_;
};

}  // namespace dv::sync
