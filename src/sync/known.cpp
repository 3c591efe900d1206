#include "sync/known.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/queue/bounded_queue.h"

namespace dv::sync {
namespace {

constexpr std::size_t kHexLen = 64;

// The value of each lower-case hex digit; 0xff for every other character.
constexpr std::array<std::uint8_t, 256> kHexDigits = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(0xff);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  return t;
}();

// The 32 bytes of a 64-digit lower-case hex text; false for any other text.
bool HexBytes(std::string_view hex, char* out) {
  if (hex.size() != kHexLen) return false;
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < kHexLen; i += 2) {
    const std::uint8_t hi = kHexDigits[static_cast<unsigned char>(hex[i])];
    const std::uint8_t lo = kHexDigits[static_cast<unsigned char>(hex[i + 1])];
    bad |= hi | lo;
    out[i / 2] = static_cast<char>((hi << 4) | (lo & 0x0f));
  }
  return (bad & 0xf0) == 0;
}

std::size_t HashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

// How many rows ahead Load asks for a slot.
constexpr std::size_t kAhead = 8;

// The statement that reads a scope's active rows; with ranges, those of ids in [$n, $n+1).
std::string SelectKnown(const TableSql& table, bool ranged) {
  std::string sql = fmt::format("SELECT t.id, {}, t.content_hash FROM {} t WHERE ",
                                table.KeyOf("t"), table.Table().Quoted());
  int param = 1;
  const auto& scope_column = table.Desc().scope_column;
  if (!scope_column.empty()) {
    sql += fmt::format("t.{} = ${} AND ", database::QuoteIdent(scope_column), param++);
  }
  if (ranged) sql += fmt::format("t.id >= ${} AND t.id < ${} AND ", param, param + 1);
  sql += "t.deleted_at IS NULL";
  return sql;
}

database::Params ScopeParams(const TableSql& table, const database::Param& scope) {
  database::Params params;
  if (!table.Desc().scope_column.empty()) params.push_back(scope);
  return params;
}

}  // namespace

// Room for the rows the planner expects, so that the table is not rebuilt as it grows.
Status KnownRows::ReserveEstimate(const Context& ctx, database::Executor& ex,
                                  const TableSql& table) {
  DV_ASSIGN(const auto estimate,
            ex.Query(ctx, "SELECT GREATEST(reltuples, 0)::int8 FROM pg_class WHERE oid = $1::regclass",
                     {table.Table().Quoted()}));
  if (!estimate.empty()) {
    DV_ASSIGN(const std::int64_t rows, estimate[0].Get<std::int64_t>(0));
    Reserve(static_cast<std::size_t>(rows));
  }
  return {};
}

Status KnownRows::AddRows(const database::Rows& rows, std::vector<std::size_t>& hashes) {
  // The keys' hashes first, so that the slot of a row a few ahead is on its way to the
  // cache while this one goes in: the table is far larger than the cache.
  const auto n = static_cast<std::size_t>(rows.size());
  hashes.resize(n);
  for (std::size_t i = 0; i < n; ++i) hashes[i] = HashOf(rows[static_cast<int>(i)].Text(1));
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) Prefetch(hashes[i + kAhead]);
    const auto row = rows[static_cast<int>(i)];
    std::int64_t id = 0;
    DV_TRY(row.ScanColumn(0, id));
    Add(id, row.Text(1), row.Text(2), hashes[i]);
  }
  return {};
}

Result<KnownRows> KnownRows::Load(const Context& ctx, database::PinnedSession& db,
                                  const TableSql& table, const database::Param& scope) {
  // No ORDER BY: the latest row of a key is found by its id, and sorting every row of a
  // large table would cost more than the read.
  KnownRows out;
  DV_TRY(out.ReserveEstimate(ctx, db.Ex(), table));
  // Fetched in large steps through a cursor: far cheaper per row than one result per row, and
  // the memory of one step only.
  DV_ASSIGN(auto tx, db.Begin(ctx));
  std::vector<std::size_t> hashes;
  DV_TRY(tx.Exec(ctx, "DECLARE sync_known NO SCROLL CURSOR FOR " + SelectKnown(table, false),
                 ScopeParams(table, scope)));
  for (;;) {
    DV_ASSIGN(const auto rows, tx.Query(ctx, "FETCH 20000 FROM sync_known"));
    if (rows.empty()) break;
    DV_TRY(out.AddRows(rows, hashes));
  }
  DV_TRY(tx.Commit());
  return out;
}

Result<KnownRows> KnownRows::LoadInParts(const Context& ctx, database::PinnedSession& db,
                                         database::Pool pool, const TableSql& table,
                                         const database::Param& scope, std::size_t parts) {
  if (parts < 2) return Load(ctx, db, table, scope);
  KnownRows out;
  DV_TRY(out.ReserveEstimate(ctx, db.Ex(), table));
  DV_ASSIGN(const auto range,
            db.Ex().Query(ctx, fmt::format("SELECT min(id), max(id) FROM {}", table.Table().Quoted())));
  if (range.empty() || range[0].IsNull(0)) return out;
  std::int64_t low = 0;
  std::int64_t high = 0;
  DV_TRY(range[0].ScanColumn(0, low));
  DV_TRY(range[0].ScanColumn(1, high));
  const auto span = static_cast<std::uint64_t>(high - low) + 1;
  const std::uint64_t step = (span + parts - 1) / parts;

  // Each part's steps go to this thread through the queue; the last part to end closes it.
  common::BoundedQueue<database::Rows> steps(2 * parts);
  std::mutex mu;
  std::optional<Error> failure;
  std::size_t running = parts;
  auto [read_ctx, cancel] = ctx.WithCancel();
  auto read_part = [&, read_ctx = read_ctx](std::int64_t from, std::int64_t to) {
    auto read = [&]() -> Status {
      DV_ASSIGN(auto tx, pool.Begin(read_ctx));
      database::Params params = ScopeParams(table, scope);
      params.emplace_back(from);
      params.emplace_back(to);
      // A range of ids read as a bitmap of its pages, each page once in the table's order:
      // not row by row along the id index (rows written by lanes side by side lie in pages
      // apart from their id neighbours, and following the index visits each page several
      // times over, and a cursor's plan favours it), nor the whole table for a part of it.
      DV_TRY(tx.Exec(read_ctx, "SELECT set_config('enable_indexscan', 'off', true), "
                               "set_config('enable_seqscan', 'off', true)"));
      DV_TRY(tx.Exec(read_ctx,
                     "DECLARE sync_known NO SCROLL CURSOR FOR " + SelectKnown(table, true), params));
      for (;;) {
        // Steps of a few thousand rows: every step waiting in the queue is memory the
        // process touches for the first time, and the steps of three parts side by side,
        // tens of thousands of rows each, came to tens of megabytes.
        DV_ASSIGN(auto rows, tx.Query(read_ctx, "FETCH 5000 FROM sync_known"));
        if (rows.empty()) break;
        DV_TRY(steps.Send(read_ctx, std::move(rows)));
      }
      return tx.Commit();
    };
    Status st = read();
    const std::lock_guard lk(mu);
    if (!st.ok() && !failure) failure = std::move(st).error();
    if (--running == 0) steps.Close();
  };
  std::vector<std::jthread> readers;
  readers.reserve(parts);
  for (std::size_t p = 0; p < parts; ++p) {
    const auto from = static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + p * step);
    const std::uint64_t end = std::min<std::uint64_t>((p + 1) * step, span);
    const auto to = static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + end);
    readers.emplace_back(read_part, from, to);
  }
  std::vector<std::size_t> hashes;
  // Every step is taken, after a failure too, so that no reader waits on a full queue.
  while (std::optional<database::Rows> rows = steps.Receive()) {
    bool failed = false;
    {
      const std::lock_guard lk(mu);
      failed = failure.has_value();
    }
    if (!failed) {
      if (auto st = out.AddRows(*rows, hashes); !st.ok()) {
        const std::lock_guard lk(mu);
        if (!failure) failure = std::move(st).error();
        failed = true;
      }
    }
    if (failed) cancel();
  }
  for (auto& r : readers) r.join();
  if (failure) return *failure;
  return out;
}

void KnownRows::Reserve(std::size_t rows) {
  std::size_t want = 1024;
  while (want < rows * 2) want *= 2;
  if (want <= slots_.size()) return;
  slots_.resize(want / 2);  // Grow doubles it
  Grow();
}

std::uint64_t KnownRows::Store(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() + b.size();
  if (used_ + n > kBlock || blocks_.empty()) {
    // A text longer than a block gets a block of its own.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(n, kBlock)));
    used_ = 0;
  }
  char* p = blocks_.back().get() + used_;
  std::memcpy(p, a.data(), a.size());
  std::memcpy(p + a.size(), b.data(), b.size());
  const std::uint64_t at = (static_cast<std::uint64_t>(blocks_.size() - 1) << 32) | used_;
  used_ += n;
  return at;
}

std::string_view KnownRows::KeyOf(const Entry& e) const {
  return {blocks_[e.at >> 32].get() + (e.at & 0xffffffffu), e.key_len};
}

std::string_view KnownRows::StoredHash(const Entry& e) const {
  return {blocks_[e.at >> 32].get() + (e.at & 0xffffffffu) + e.key_len, e.hash_len};
}

void KnownRows::Prefetch(std::size_t hash) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
}

std::size_t KnownRows::Slot(std::string_view key) const { return Slot(key, HashOf(key)); }

std::size_t KnownRows::Slot(std::string_view key, std::size_t h) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = static_cast<std::uint64_t>(h >> 32) << 32;
  for (std::size_t s = h & mask;; s = (s + 1) & mask) {
    const std::uint64_t v = slots_[s];
    if (v == 0) return s;
    // The upper half of the hash first: most other keys differ there, and their entries are
    // not read.
    if ((v & kTagMask) == tag && KeyOf(entries_[(v & kIndexMask) - 1]) == key) return s;
  }
}

void KnownRows::Grow() {
  std::vector<std::uint64_t> old;
  old.swap(slots_);
  slots_.assign(std::max<std::size_t>(1024, old.size() * 2), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint64_t v : old) {
    if (v == 0) continue;
    std::size_t s = HashOf(KeyOf(entries_[(v & kIndexMask) - 1])) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = v;
  }
}

void KnownRows::Add(std::int64_t id, std::string_view key, std::string_view hash) {
  Add(id, key, hash, HashOf(key));
}

void KnownRows::Add(std::int64_t id, std::string_view key, std::string_view hash,
                    std::size_t key_hash) {
  // At most half full, so that probes stay short.
  if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
  const std::size_t s = Slot(key, key_hash);
  const std::uint32_t n = Index(s);
  if (n != 0) {
    Entry& e = entries_[n - 1];
    if (id < e.id) {
      extra_.push_back(Candidate{.id = id, .key = std::string(key)});
      return;
    }
    extra_.push_back(Candidate{.id = e.id, .key = std::string(key)});
  }
  Entry e{.id = id};
  char bytes[kHexLen / 2];
  std::string_view stored = hash;
  if (HexBytes(hash, bytes)) {
    stored = std::string_view(bytes, sizeof bytes);
    e.flags |= kHexHash;
  } else if (hash.size() > std::numeric_limits<std::uint16_t>::max()) {
    stored = {};
    e.flags |= kForgotten;  // never compared here: looked up in the database
  }
  e.at = Store(key, stored);
  e.key_len = static_cast<std::uint32_t>(key.size());
  e.hash_len = static_cast<std::uint16_t>(stored.size());
  if (n != 0) {
    entries_[n - 1] = e;  // the later row takes the key's place
    return;
  }
  if (entries_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    // Beyond what the slots can number: the row is left to the database's lookup.
    extra_.push_back(Candidate{.id = id, .key = std::string(key)});
    return;
  }
  entries_.push_back(e);
  slots_[s] = (static_cast<std::uint64_t>(key_hash >> 32) << 32) | entries_.size();
}

std::optional<KnownRows::Found> KnownRows::Find(std::string_view key,
                                                std::string_view hash) const {
  if (entries_.empty()) return std::nullopt;
  const std::uint32_t n = Index(Slot(key));
  if (n == 0) return std::nullopt;
  const Entry& e = entries_[n - 1];
  if ((e.flags & kForgotten) != 0) return std::nullopt;
  bool same = false;
  if ((e.flags & kHexHash) != 0) {
    char bytes[kHexLen / 2];
    same = HexBytes(hash, bytes) && std::memcmp(bytes, StoredHash(e).data(), sizeof bytes) == 0;
  } else {
    same = StoredHash(e) == hash;
  }
  return Found{.id = e.id, .same = same};
}

void KnownRows::Forget(std::string_view key) {
  if (entries_.empty()) return;
  const std::uint32_t n = Index(Slot(key));
  if (n != 0) entries_[n - 1].flags |= kForgotten;
}

std::vector<Candidate> KnownRows::Missing(const std::vector<std::string_view>& keys) const {
  std::vector<bool> named(entries_.size());
  if (!entries_.empty()) {
    // In steps, the slots of each step asked for ahead (see Load).
    constexpr std::size_t kStep = 4096;
    std::vector<std::size_t> hashes;
    for (std::size_t from = 0; from < keys.size(); from += kStep) {
      const std::size_t to = std::min(from + kStep, keys.size());
      hashes.resize(to - from);
      for (std::size_t i = from; i < to; ++i) hashes[i - from] = HashOf(keys[i]);
      for (std::size_t i = from; i < to; ++i) {
        if (i + kAhead < to) Prefetch(hashes[i + kAhead - from]);
        const std::uint32_t n = Index(Slot(keys[i], hashes[i - from]));
        if (n != 0) named[n - 1] = true;
      }
    }
  }
  std::vector<Candidate> out = extra_;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!named[i]) out.push_back(Candidate{.id = entries_[i].id, .key = std::string(KeyOf(entries_[i]))});
  }
  std::sort(out.begin(), out.end(),
            [](const Candidate& a, const Candidate& b) { return a.id < b.id; });
  return out;
}

std::size_t KnownRows::Bytes() const {
  return blocks_.size() * kBlock + entries_.size() * sizeof(Entry) +
         slots_.size() * sizeof(std::uint64_t) + extra_.size() * sizeof(Candidate);
}

}  // namespace dv::sync
