// Compact open-addressing tables over 64-bit natural-key hashes, for comparing zones of tens of
// millions of records in memory: a slot is the 8-byte hash itself (plus, in the index, the 8-byte
// values beside it), with no node, pointer or bucket list per entry, so a table costs its slots
// and nothing else (a standard unordered_set of the same hashes costs about four times as much).
//
// The hashes are already well mixed (XXH64), so a slot is found from the low bits directly and
// probed linearly. 0 marks a free slot; the hash 0 itself is kept aside in a flag.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "common/table_memory.h"

namespace dv::importer::dns {

// A set of 64-bit hashes.
class HashSet64 {
 public:
  explicit HashSet64(std::size_t expected = 0) { Reserve(expected); }
  // A table moved from is empty.
  HashSet64(HashSet64&& other) noexcept { *this = std::move(other); }
  HashSet64& operator=(HashSet64&& other) noexcept {
    memory_ = std::move(other.memory_);
    slots_ = std::exchange(other.slots_, nullptr);
    cap_ = std::exchange(other.cap_, 0);
    used_ = std::exchange(other.used_, 0);
    has_zero_ = std::exchange(other.has_zero_, false);
    return *this;
  }

  // Inserts h; false when it was already there.
  bool Insert(std::uint64_t h) {
    if (h == 0) {
      const bool fresh = !has_zero_;
      has_zero_ = true;
      return fresh;
    }
    if ((used_ + 1) * 10 > cap_ * 7) Grow();
    return Place(h);
  }
  bool Contains(std::uint64_t h) const {
    if (h == 0) return has_zero_;
    if (cap_ == 0) return false;
    for (std::size_t i = h & (cap_ - 1);; i = (i + 1) & (cap_ - 1)) {
      if (slots_[i] == h) return true;
      if (slots_[i] == 0) return false;
    }
  }
  std::size_t size() const { return used_ + (has_zero_ ? 1 : 0); }
  std::size_t Bytes() const { return cap_ * sizeof(std::uint64_t); }
  // Asks the processor to fetch the slot where h would be found, some records before the
  // look-up: in a large table nearly every look-up is otherwise a wait on main memory.
  void Prefetch(std::uint64_t h) const {
    if (cap_ != 0) __builtin_prefetch(&slots_[h & (cap_ - 1)]);
  }

  void Reserve(std::size_t n) {
    std::size_t want = std::bit_ceil(std::max<std::size_t>(16, n * 10 / 7 + 1));
    if (want > cap_) Rehash(want);
  }

 private:
  bool Place(std::uint64_t h) {
    for (std::size_t i = h & (cap_ - 1);; i = (i + 1) & (cap_ - 1)) {
      if (slots_[i] == h) return false;
      if (slots_[i] == 0) {
        slots_[i] = h;
        ++used_;
        return true;
      }
    }
  }
  void Grow() { Rehash(std::max<std::size_t>(16, cap_ * 2)); }
  void Rehash(std::size_t cap) {
    // Zeroed: every slot free.
    common::TableMemory old =
        std::exchange(memory_, common::TableMemory(cap * sizeof(std::uint64_t)));
    const auto* old_slots = static_cast<const std::uint64_t*>(old.Data());
    const std::size_t old_cap = cap_;
    slots_ = static_cast<std::uint64_t*>(memory_.Data());
    cap_ = cap;
    used_ = 0;
    for (std::size_t i = 0; i < old_cap; ++i) {
      if (old_slots[i] != 0) Place(old_slots[i]);
    }
  }

  common::TableMemory memory_;
  std::uint64_t* slots_ = nullptr;
  std::size_t cap_ = 0;
  std::size_t used_ = 0;
  bool has_zero_ = false;
};

// A map from a 64-bit hash to two 64-bit values (a row id and a content-hash prefix): 24 bytes
// a slot, the hash and its values side by side, so that a look-up that finds its hash has the
// values in the same cache line or the next, not in two other arrays far away.
class HashIndex64 {
 public:
  struct Entry {
    std::int64_t* first;   // nullptr when absent
    std::int64_t* second;
  };

  explicit HashIndex64(std::size_t expected = 0) { Reserve(expected); }
  // A table moved from is empty.
  HashIndex64(HashIndex64&& other) noexcept { *this = std::move(other); }
  HashIndex64& operator=(HashIndex64&& other) noexcept {
    memory_ = std::move(other.memory_);
    slots_ = std::exchange(other.slots_, nullptr);
    cap_ = std::exchange(other.cap_, 0);
    used_ = std::exchange(other.used_, 0);
    has_zero_ = std::exchange(other.has_zero_, false);
    zero_ = other.zero_;
    return *this;
  }

  // Inserts h with its values; when h is there already, leaves it and returns false.
  bool Insert(std::uint64_t h, std::int64_t first, std::int64_t second) {
    if (h == 0) {
      if (has_zero_) return false;
      has_zero_ = true;
      zero_ = {0, first, second};
      return true;
    }
    if ((used_ + 1) * 10 > cap_ * 7) Rehash(std::max<std::size_t>(16, cap_ * 2));
    return Place(h, first, second);
  }
  Entry Find(std::uint64_t h) {
    if (h == 0) return has_zero_ ? Entry{&zero_.first, &zero_.second} : Entry{nullptr, nullptr};
    if (cap_ == 0) return {nullptr, nullptr};
    for (std::size_t i = h & (cap_ - 1);; i = (i + 1) & (cap_ - 1)) {
      Slot& s = slots_[i];
      if (s.key == h) return {&s.first, &s.second};
      if (s.key == 0) return {nullptr, nullptr};
    }
  }
  // Calls fn(hash, first, second) for every entry.
  template <typename Fn>
  void ForEach(Fn&& fn) const {
    if (has_zero_) fn(std::uint64_t{0}, zero_.first, zero_.second);
    for (std::size_t i = 0; i < cap_; ++i) {
      const Slot& s = slots_[i];
      if (s.key != 0) fn(s.key, s.first, s.second);
    }
  }
  std::size_t size() const { return used_ + (has_zero_ ? 1 : 0); }
  std::size_t Bytes() const { return cap_ * sizeof(Slot); }
  // As HashSet64::Prefetch: the slot where h would be found (for a look-up or an insert).
  void Prefetch(std::uint64_t h) const {
    if (cap_ != 0) __builtin_prefetch(&slots_[h & (cap_ - 1)], 1);
  }

  void Reserve(std::size_t n) {
    std::size_t want = std::bit_ceil(std::max<std::size_t>(16, n * 10 / 7 + 1));
    if (want > cap_) Rehash(want);
  }

 private:
  struct Slot {
    std::uint64_t key = 0;  // 0: free
    std::int64_t first = 0;
    std::int64_t second = 0;
  };

  bool Place(std::uint64_t h, std::int64_t first, std::int64_t second) {
    for (std::size_t i = h & (cap_ - 1);; i = (i + 1) & (cap_ - 1)) {
      Slot& s = slots_[i];
      if (s.key == h) return false;
      if (s.key == 0) {
        s = {h, first, second};
        ++used_;
        return true;
      }
    }
  }
  void Rehash(std::size_t cap) {
    // Zeroed: every key 0, every slot free.
    common::TableMemory old = std::exchange(memory_, common::TableMemory(cap * sizeof(Slot)));
    const auto* old_slots = static_cast<const Slot*>(old.Data());
    const std::size_t old_cap = cap_;
    slots_ = static_cast<Slot*>(memory_.Data());
    cap_ = cap;
    used_ = 0;
    for (std::size_t i = 0; i < old_cap; ++i) {
      if (old_slots[i].key != 0) Place(old_slots[i].key, old_slots[i].first, old_slots[i].second);
    }
  }

  common::TableMemory memory_;
  Slot* slots_ = nullptr;
  std::size_t cap_ = 0;
  std::size_t used_ = 0;
  bool has_zero_ = false;
  Slot zero_;
};

}  // namespace dv::importer::dns
