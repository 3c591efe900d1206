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
#include <utility>

#include "common/table_memory.h"

namespace dv::importer::dns {

// The slots of both tables and their linear probing. Slot begins with `std::uint64_t key`
// (0: free) and is all zero when free; the slot of the hash 0 is kept aside.
template <typename Slot>
class SlotStore {
 public:
  SlotStore() = default;
  // A store moved from is empty.
  SlotStore(SlotStore&& other) noexcept { *this = std::move(other); }
  SlotStore& operator=(SlotStore&& other) noexcept {
    memory_ = std::move(other.memory_);
    slots_ = std::exchange(other.slots_, nullptr);
    cap_ = std::exchange(other.cap_, 0);
    used_ = std::exchange(other.used_, 0);
    has_zero_ = std::exchange(other.has_zero_, false);
    zero_ = other.zero_;
    return *this;
  }

  std::size_t size() const { return used_ + (has_zero_ ? 1 : 0); }
  std::size_t Bytes() const { return cap_ * sizeof(Slot); }
  // Asks the processor to fetch the slot where h would be found, some records before the
  // look-up or insert: in a large table nearly every one is otherwise a wait on main memory.
  void Prefetch(std::uint64_t h) const {
    if (cap_ != 0) __builtin_prefetch(&slots_[h & (cap_ - 1)], 1);
  }
  void Reserve(std::size_t n) {
    std::size_t want = std::bit_ceil(std::max<std::size_t>(16, n * 10 / 7 + 1));
    if (want > cap_) Rehash(want);
  }

 protected:
  // The slot holding h, or nullptr.
  Slot* Find(std::uint64_t h) const {
    if (h == 0) return has_zero_ ? &zero_ : nullptr;
    if (cap_ == 0) return nullptr;
    for (std::size_t i = h & (cap_ - 1);; i = (i + 1) & (cap_ - 1)) {
      if (slots_[i].key == h) return &slots_[i];
      if (slots_[i].key == 0) return nullptr;
    }
  }
  // The slot holding h, or the free one it takes (growing the store first when it is full
  // enough); fresh: whether h was not there.
  Slot& Take(std::uint64_t h, bool& fresh) {
    if (h == 0) {
      fresh = !has_zero_;
      has_zero_ = true;
      return zero_;
    }
    if ((used_ + 1) * 10 > cap_ * 7) Rehash(std::max<std::size_t>(16, cap_ * 2));
    Slot& s = Probe(h);
    fresh = s.key == 0;
    if (fresh) {
      s.key = h;
      ++used_;
    }
    return s;
  }
  // Calls fn(slot) for every slot holding a hash.
  template <typename Fn>
  void ForEachSlot(Fn&& fn) const {
    if (has_zero_) fn(static_cast<const Slot&>(zero_));
    for (std::size_t i = 0; i < cap_; ++i) {
      if (slots_[i].key != 0) fn(static_cast<const Slot&>(slots_[i]));
    }
  }

 private:
  Slot& Probe(std::uint64_t h) const {
    for (std::size_t i = h & (cap_ - 1);; i = (i + 1) & (cap_ - 1)) {
      if (slots_[i].key == h || slots_[i].key == 0) return slots_[i];
    }
  }
  void Rehash(std::size_t cap) {
    // Zeroed: every slot free.
    common::TableMemory old = std::exchange(memory_, common::TableMemory(cap * sizeof(Slot)));
    const auto* old_slots = static_cast<const Slot*>(old.Data());
    const std::size_t old_cap = cap_;
    slots_ = static_cast<Slot*>(memory_.Data());
    cap_ = cap;
    for (std::size_t i = 0; i < old_cap; ++i) {
      if (old_slots[i].key != 0) Probe(old_slots[i].key) = old_slots[i];
    }
  }

  common::TableMemory memory_;
  Slot* slots_ = nullptr;
  std::size_t cap_ = 0;
  std::size_t used_ = 0;
  bool has_zero_ = false;
  mutable Slot zero_{};  // the hash 0's slot, handed out by Find as the others are
};

struct HashSlot {
  std::uint64_t key = 0;
};

// A set of 64-bit hashes.
class HashSet64 : public SlotStore<HashSlot> {
 public:
  explicit HashSet64(std::size_t expected = 0) { Reserve(expected); }

  // Inserts h; false when it was already there.
  bool Insert(std::uint64_t h) {
    bool fresh = false;
    Take(h, fresh);
    return fresh;
  }
  bool Contains(std::uint64_t h) const { return Find(h) != nullptr; }
};

struct HashIndexSlot {
  std::uint64_t key = 0;  // 0: free
  std::int64_t first = 0;
  std::int64_t second = 0;
};

// A map from a 64-bit hash to two 64-bit values (a row id and a content-hash prefix): 24 bytes
// a slot, the hash and its values side by side, so that a look-up that finds its hash has the
// values in the same cache line or the next, not in two other arrays far away.
class HashIndex64 : public SlotStore<HashIndexSlot> {
 public:
  struct Entry {
    std::int64_t* first;   // nullptr when absent
    std::int64_t* second;
  };

  explicit HashIndex64(std::size_t expected = 0) { Reserve(expected); }

  // Inserts h with its values; when h is there already, leaves it and returns false.
  bool Insert(std::uint64_t h, std::int64_t first, std::int64_t second) {
    bool fresh = false;
    HashIndexSlot& s = Take(h, fresh);
    if (fresh) {
      s.first = first;
      s.second = second;
    }
    return fresh;
  }
  Entry Find(std::uint64_t h) {
    HashIndexSlot* s = SlotStore::Find(h);
    return s == nullptr ? Entry{nullptr, nullptr} : Entry{&s->first, &s->second};
  }
  // Calls fn(hash, first, second) for every entry.
  template <typename Fn>
  void ForEach(Fn&& fn) const {
    ForEachSlot([&](const HashIndexSlot& s) { fn(s.key, s.first, s.second); });
  }
};

}  // namespace dv::importer::dns
