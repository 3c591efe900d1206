// The DNS import's statements on dns.zones, dns.records, dns.records_archive and
// dns.records_changelog. Every write is one transaction; every record row and change row
// carries the serial of the zone file it came from (NULL for 0).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/copy.h"
#include "database/pinned.h"
#include "importer/dns/record.h"
#include "importer/stats.h"

namespace dv::importer::dns {

// The zone's row: inserted, or refreshed (source, last_check_at, updated_at); its id.
Result<std::int64_t> EnsureZone(const Context& ctx, database::PinnedSession& db, std::string_view zone,
                                std::string_view source);
// The zone's id without writing; 0 when it has no row.
Result<std::int64_t> FindZone(const Context& ctx, database::PinnedSession& db, std::string_view zone);
// Live rows of the zone (on the import's connection, or on another of the pool).
Result<std::int64_t> CountLive(const Context& ctx, database::Executor& db, std::int64_t zone_id);
// Whether the zone has a live row.
Result<bool> AnyLive(const Context& ctx, database::Executor& db, std::int64_t zone_id);
// Live rows of the zone without a natural-key hash (rows no diff compares; nearly always none).
Result<std::int64_t> CountLiveWithoutHash(const Context& ctx, database::Executor& db,
                                          std::int64_t zone_id);
// What an import knows of the zone's live rows once it has written its changes: how many
// there are (those before it, plus the rows it inserted, minus those it soft-deleted; the
// zone's lock keeps other imports out meanwhile), and whether it inserted or soft-deleted any
// row at all (else no domain can have come or gone).
struct LiveAfter {
  std::int64_t records = 0;
  bool changed = true;
  // The distinct domains of the live rows, when the import knows them (it read every row
  // that stays live): stored as they are, nothing counted.
  std::optional<std::int64_t> domains;
};
// The zone row's statistics after an import: serial (kept when 0), time, record count, status
// "idle", live rows and distinct domains. Without `known` both are counted over the zone's
// live rows. With it the live rows are known; the domains are taken from it when it has them,
// else counted again unless nothing changed and the stored figures were the zone's (its stored
// record count is the live count), in which case the stored domain count stays.
Status UpdateZoneStats(const Context& ctx, database::PinnedSession& db, std::int64_t zone_id,
                       std::uint32_t serial, const Stats& stats,
                       std::chrono::steady_clock::duration elapsed,
                       const std::optional<LiveAfter>& known = std::nullopt);

// Rows by COPY as they come, in transactions of up to rows_per_tx rows each: the server stores
// one row while the program reads the next, instead of waiting for a whole batch. Add sends a
// row (after committing a full transaction); Commit ends the open transaction. A stream dropped
// before its Commit rolls its open transaction back, so a failure leaves none of its rows.
class CopyStream {
 public:
  // begin_message: the words a failed begin is wrapped in (none: returned as it is).
  CopyStream(const Context& ctx, database::PinnedSession& db, database::TableName table,
             std::vector<std::string> columns, std::size_t rows_per_tx,
             std::string begin_message = {});
  CopyStream(const CopyStream&) = delete;
  CopyStream& operator=(const CopyStream&) = delete;
  ~CopyStream();

  // name: what a refused row is named after ("COPY exec for <name>").
  Status Add(std::initializer_list<database::Param> row, std::string_view name = {});
  Status Commit();
  // Rows of committed transactions, and rows sent in the open one.
  std::int64_t Committed() const { return committed_; }
  std::int64_t Open() const { return open_rows_; }

 private:
  const Context& ctx_;
  database::PinnedSession& db_;
  database::TableName table_;
  std::vector<std::string> columns_;
  std::size_t rows_per_tx_;
  std::string begin_message_;
  std::optional<database::Tx> tx_;
  std::optional<database::CopyWriter> writer_;  // after tx_: dropped first
  std::int64_t committed_ = 0;
  std::int64_t open_rows_ = 0;
};

// The records of dns.records as a CopyStream takes them: the columns of a record row, with its
// natural-key hash.
CopyStream RecordStream(const Context& ctx, database::PinnedSession& db, std::size_t rows_per_tx);
Status AddRecord(CopyStream& stream, const DnsRecord& r, std::uint32_t serial);

// New records by COPY, with their natural-key hash, in one transaction; no change rows.
Status CopyRecords(const Context& ctx, database::PinnedSession& db, const std::vector<DnsRecord>& recs,
                   std::uint32_t serial);
// New records with an INSERT change row each, in one transaction.
Status InsertRecords(const Context& ctx, database::PinnedSession& db,
                     const std::vector<DnsRecord>& recs, std::uint32_t serial);
// Updates the live rows ids[i] with recs[i] (the row's natural key must be the record's) and
// gives each an UPDATE change row, in one transaction. Returns the positions whose row was not
// updated (gone, soft-deleted, or another record under the same 64-bit hash).
Result<std::vector<std::size_t>> UpdateRecords(const Context& ctx, database::PinnedSession& db,
                                               const std::vector<DnsRecord>& recs,
                                               const std::vector<std::int64_t>& ids,
                                               std::uint32_t serial);

// A live row found by natural key.
struct Found {
  std::int64_t id = 0;
  std::string content_hash;
};
// The live rows of the zone whose natural-key hash is among the records', by natural key text
// (a row whose text key matches no record is left out); of several rows of a key the oldest.
Result<std::unordered_map<std::string, Found>> FetchByHashes(const Context& ctx,
                                                             database::PinnedSession& db,
                                                             std::int64_t zone_id,
                                                             const std::vector<DnsRecord>& recs);
// The distinct domain names of the zone's live rows that have no natural-key hash (rows no
// diff compares, which stay live whatever the file holds); nearly always none.
Result<std::vector<std::string>> DomainsWithoutHash(const Context& ctx,
                                                    database::PinnedSession& db,
                                                    std::int64_t zone_id);
// Natural-key hashes that more than one live row of the zone holds (one pass over the zone's
// rows; nearly always none).
Result<std::vector<std::int64_t>> SharedHashes(const Context& ctx, database::PinnedSession& db,
                                               std::int64_t zone_id);
// The live rows of the zone under the given hashes that repeat the natural key of an older
// live row: all but the oldest of each key.
Result<std::vector<std::int64_t>> RepeatedRows(const Context& ctx, database::PinnedSession& db,
                                               std::int64_t zone_id,
                                               const std::vector<std::int64_t>& hashes);

// Soft-deletes the live rows among ids in chunks of 10,000, one transaction and one statement
// each: archive row ("DELETED_FROM_ZONE", archived_serial), deleted_at, DELETE change row. Returns
// the number soft-deleted; rows already gone or soft-deleted are skipped.
Result<std::int64_t> SoftDeleteByIds(const Context& ctx, database::PinnedSession& db,
                                     const std::vector<std::int64_t>& ids, std::uint32_t serial);
// The same in up to `lanes` lanes side by side: one on db, the others each on a connection of
// pool, taking the chunks in turn (chunks of at most 10,000, smaller where that spreads the ids
// over every lane). Each chunk commits on its own, as one lane's do; the first failure is
// returned and stops the other lanes, whose committed chunks stay. Without a pool, one lane on
// db.
Result<std::int64_t> SoftDeleteInLanes(const Context& ctx, database::PinnedSession& db,
                                       database::Pool* pool, const std::vector<std::int64_t>& ids,
                                       std::uint32_t serial, int lanes);

}  // namespace dv::importer::dns
