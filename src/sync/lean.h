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

#include <algorithm>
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

// Lean rows in blocks that keep their place: adding a row never moves the ones before (a
// growing list copies all of them at each doubling, into memory touched for the first time),
// and the rows of a source read in parts are joined by moving the parts' blocks.
class LeanRows {
 public:
  LeanRows() = default;
  explicit LeanRows(std::vector<LeanRow> rows) {
    if (rows.empty()) return;
    size_ = rows.size();
    blocks_.push_back(std::move(rows));
    ends_.push_back(size_);
  }

  void Add(LeanRow row) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      blocks_.emplace_back().reserve(kBlockRows);
      ends_.push_back(size_);
    }
    blocks_.back().push_back(std::move(row));
    ++size_;
    ++ends_.back();
  }
  // other's rows after these; other is left empty.
  void Append(LeanRows&& other) {
    for (auto& block : other.blocks_) {
      size_ += block.size();
      blocks_.push_back(std::move(block));
      ends_.push_back(size_);
    }
    other = LeanRows();
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const LeanRow& operator[](std::size_t i) const {
    const std::size_t b = Block(i);
    return blocks_[b][i - (b == 0 ? 0 : ends_[b - 1])];
  }
  LeanRow& operator[](std::size_t i) {
    const std::size_t b = Block(i);
    return blocks_[b][i - (b == 0 ? 0 : ends_[b - 1])];
  }

 private:
  // Rows per block: 4096 rows of about 70 bytes each.
  static constexpr std::size_t kBlockRows = 4096;
  std::size_t Block(std::size_t i) const {
    return static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), i) -
                                    ends_.begin());
  }
  std::vector<std::vector<LeanRow>> blocks_;
  std::vector<std::size_t> ends_;  // of each block, counted from the first row
  std::size_t size_ = 0;
};

template <typename R>
class LeanRecords : public RecordSet {
 public:
  // The full records of the rows at the given locators, in that order; called by several
  // lanes side by side.
  using Build = std::function<Result<std::vector<R>>(const Context& ctx,
                                                     const std::vector<std::int64_t>& locators)>;

  LeanRecords(LeanRows rows, Build build)
      : rows_(std::move(rows)), build_(std::move(build)), built_(rows_.size()) {}
  LeanRecords(std::vector<LeanRow> rows, Build build)
      : LeanRecords(LeanRows(std::move(rows)), std::move(build)) {}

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
    for (std::size_t i = 0; i < rows_.size(); ++i) out.push_back(rows_[i].key);
    return out;
  }

 private:
  LeanRows rows_;
  Build build_;
  // The records of the batches being written; lanes fill and empty positions of their own.
  mutable std::vector<std::unique_ptr<R>> built_;
};

}  // namespace dv::sync
