// The active rows of a run's scope held in memory: id, natural key and content hash of each,
// read in one streaming query before the first batch. A record whose key is known is sorted
// here (unchanged: no statement at all; changed: updated by the known id), only the others are
// looked up in the database; and the rows the source no longer holds follow from the same
// read, without a second pass over the table.
//
// Compact: the keys and hashes of all rows lie in large blocks, an entry holds the id and
// where its texts lie, the lookup table entry numbers with half of each key's hash. A 64-digit lower-case hex hash
// (SHA-256) is kept as its 32 bytes, any other hash as its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pinned.h"
#include "database/pool.h"
#include "sync/tablesql.h"
#include "sync/writer.h"

namespace dv::sync {

// Connections the stored rows are read on side by side (RunSpec::in_memory): the database
// sends rows slower than they are taken in here.
inline constexpr std::size_t kKnownParts = 3;

class KnownRows {
 public:
  // The active rows of the table's scope (scope: the value of its scope column; ignored for a
  // table without one).
  static Result<KnownRows> Load(const Context& ctx, database::PinnedSession& db,
                                const TableSql& table, const database::Param& scope);

  // As Load, the rows read in `parts` ranges of ids side by side, each on a connection of
  // pool of its own, and taken in here as they come: the database's share of the work is
  // spread out, and a large table loads in a fraction of the time. db (which holds the run's
  // lock) reads the table's size and id range only. parts below 2: Load.
  static Result<KnownRows> LoadInParts(const Context& ctx, database::PinnedSession& db,
                                       database::Pool pool, const TableSql& table,
                                       const database::Param& scope, std::size_t parts);

  // Makes room for this many rows.
  void Reserve(std::size_t rows);

  // One active row; of several rows of one key the latest (highest id) is the key's row, the
  // others are extra rows that go the way of a removed one.
  void Add(std::int64_t id, std::string_view key, std::string_view hash);

  struct Found {
    std::int64_t id = 0;
    bool same = false;  // the stored hash is the given one
  };
  // The key's row, compared with hash; none for a key not known or no longer trusted (see
  // Forget).
  std::optional<Found> Find(std::string_view key, std::string_view hash) const;
  // The key's row was written: it is no longer compared here, and a later record of the key is
  // looked up in the database. Calls for different keys may run side by side.
  void Forget(std::string_view key);

  // The rows to soft-delete once the source is read: those whose key is not among keys, and
  // the extra rows of a key; ordered by id.
  std::vector<Candidate> Missing(const std::vector<std::string_view>& keys) const;

  std::size_t size() const { return entries_.size(); }
  // Memory held, roughly.
  std::size_t Bytes() const;

 private:
  struct Entry {
    std::int64_t id = 0;
    std::uint64_t at = 0;       // the key, then the hash, in the blocks
    std::uint32_t key_len = 0;
    std::uint16_t hash_len = 0;  // of the stored form
    std::uint8_t flags = 0;
  };
  static constexpr std::uint8_t kHexHash = 1;    // the hash is kept as bytes
  static constexpr std::uint8_t kForgotten = 2;  // written during the run

  Status ReserveEstimate(const Context& ctx, database::Executor& ex, const TableSql& table);
  // The rows (id, key, hash) of one step of a read.
  Status AddRows(const database::Rows& rows, std::vector<std::size_t>& hashes);
  std::string_view KeyOf(const Entry& e) const;
  std::string_view StoredHash(const Entry& e) const;
  // The slot of key, or the empty one where it would go.
  std::size_t Slot(std::string_view key) const;
  std::size_t Slot(std::string_view key, std::size_t key_hash) const;
  // Add with the key's hash worked out already.
  void Add(std::int64_t id, std::string_view key, std::string_view hash, std::size_t key_hash);
  // Brings the slot of a key's hash towards the cache.
  void Prefetch(std::size_t key_hash) const;
  // The entry number plus one in a slot; 0 for an empty one.
  std::uint32_t Index(std::size_t slot) const {
    return static_cast<std::uint32_t>(slots_[slot] & kIndexMask);
  }
  std::uint64_t Store(std::string_view a, std::string_view b);
  void Grow();

  static constexpr std::size_t kBlock = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = kBlock;  // of the last block
  std::deque<Entry> entries_;
  // The upper half of the key's hash, then the entry number + 1; 0 empty.
  static constexpr std::uint64_t kIndexMask = 0xffffffffu;
  static constexpr std::uint64_t kTagMask = ~kIndexMask;
  std::vector<std::uint64_t> slots_;
  std::vector<Candidate> extra_;
};

}  // namespace dv::sync
