/*
 * Reads and writes a zone's rows in PostgreSQL: the zone row, its records, and the change and
 * archive rows that go with them. A record is live while deleted_at is NULL, and deletion only
 * sets that mark. New rows enter either through a CopyStream, which writes no change rows, or
 * through InsertRecords, which writes one for each record, as updates and soft deletions do.
 * Matching goes by the 64-bit hash first and then by the natural key as text, so the key formed in
 * SQL must stay equal to DnsRecord::NaturalKey. A serial of 0 reaches the statements as NULL.
 */
#include "importer/dns/store.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_set>

#include "database/copy.h"

namespace dv::importer::dns {
namespace {

// The column names carry no table prefix, so this fits any statement with a single source that has
// them, such as the CTE d in DeleteChunk. InsertRecords and UpdateRecords spell the same
// expression out in their own SQL, so a change here has to be made there as well.
constexpr std::string_view kKeySql = "zone_name || ':' || name || ':' || type || ':' || rdata_hash";
// Upper bound on the rows that one deletion transaction marks, archives and logs.
constexpr std::size_t kDeleteChunk = 10000;

// Widened to 64 bits because a serial uses the whole unsigned 32-bit range: 4294967295 would not
// fit a signed 32-bit parameter.
database::Param Serial(std::uint32_t serial) {
  return serial == 0 ? database::Param(std::nullopt) : database::Param(std::int64_t{serial});
}
// Storing NULL rather than an empty text is what lets the domain queries below leave out records
// without a domain by domain_name IS NOT NULL.
database::Param TextOrNull(const std::string& s) {
  return s.empty() ? database::Param(std::nullopt) : database::Param(s);
}

// COPY matches values to columns by position alone, so this order and the one in AddRecord must
// change together. The array statement in InsertRecords has an order of its own, with nk_hash
// before the serial.
const std::vector<std::string>& CopyColumns() {
  static const std::vector<std::string> kColumns = {
      "zone_id",     "zone_name",     "name",           "ttl",          "class",
      "type",        "rdata",         "rdata_address",  "rdata_target", "rdata_priority",
      "rdata_txt",   "domain_name",   "fqdn_labels",    "content_hash", "rdata_hash",
      "source_serial", "nk_hash"};
  return kColumns;
}

// The first column of a statement's rows, the statement taking the zone id alone.
template <typename T>
Result<std::vector<T>> ZoneColumn(const Context& ctx, database::PinnedSession& db,
                                  const database::Statement& st, std::int64_t zone_id) {
  DV_ASSIGN(auto rows, db.Ex().Query(ctx, st, {zone_id}));
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(rows.size()));
  for (int i = 0; i < rows.size(); ++i) {
    // T is not optional, so a statement passed here must filter out NULLs itself, as both callers
    // do.
    DV_ASSIGN(auto v, rows[i].template Get<T>(0));
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

// The conflict branch has to be an update: with DO NOTHING, PostgreSQL returns no row for an
// existing zone and there would be no id to read. As a result each call also overwrites the source
// and moves last_check_at.
Result<std::int64_t> EnsureZone(const Context& ctx, database::PinnedSession& db,
                                std::string_view zone, std::string_view source) {
  return db.Ex().QueryValue<std::int64_t>(
      ctx,
      "INSERT INTO dns.zones (zone_name, source) VALUES ($1, $2) ON CONFLICT (zone_name) DO "
      "UPDATE SET source = EXCLUDED.source, last_check_at = NOW(), updated_at = NOW() "
      "RETURNING id",
      {std::string(zone), std::string(source)});
}

Result<std::int64_t> FindZone(const Context& ctx, database::PinnedSession& db,
                              std::string_view zone) {
  auto id = db.Ex().QueryValue<std::int64_t>(ctx, "SELECT id FROM dns.zones WHERE zone_name = $1",
                                             {std::string(zone)});
  // An unknown zone is a success with id 0, which the caller must test for before using the id.
  // Other errors are passed on.
  if (!id.ok() && id.error().Is(ErrorKind::kNotFound)) return std::int64_t{0};
  return id;
}

Result<std::int64_t> CountLive(const Context& ctx, database::Executor& db,
                               std::int64_t zone_id) {
  return db.QueryValue<std::int64_t>(
      ctx, "SELECT COUNT(*) FROM dns.records WHERE zone_id = $1 AND deleted_at IS NULL",
      {zone_id});
}

// EXISTS stops at the first live row, so this costs far less than CountLive when only emptiness
// matters.
Result<bool> AnyLive(const Context& ctx, database::Executor& db, std::int64_t zone_id) {
  // The partial index of live rows by (zone_id, nk_hash) answers without reading the table.
  return db.QueryValue<bool>(
      ctx,
      "SELECT EXISTS (SELECT 1 FROM dns.records WHERE zone_id = $1 AND deleted_at IS NULL)",
      {zone_id});
}

// Such rows are out of reach of FetchByHashes and RepeatedRows, since a NULL never equals a member
// of ANY. A caller that matches by hash can learn here whether the zone has any.
Result<std::int64_t> CountLiveWithoutHash(const Context& ctx, database::Executor& db,
                                          std::int64_t zone_id) {
  // The partial index of live rows by (zone_id, nk_hash) holds the NULL hashes too.
  return db.QueryValue<std::int64_t>(
      ctx,
      "SELECT COUNT(*) FROM dns.records WHERE zone_id = $1 AND deleted_at IS NULL AND nk_hash "
      "IS NULL",
      {zone_id});
}

// Closes a sync by writing its figures to the zone row. What the caller knows about the live rows
// decides how much is counted: with nothing known both totals are counted, with both known neither
// is, and with only the record total known the domains are counted if they may have changed.
Status UpdateZoneStats(const Context& ctx, database::PinnedSession& db, std::int64_t zone_id,
                       std::uint32_t serial, const Stats& stats,
                       std::chrono::steady_clock::duration elapsed,
                       const std::optional<LiveAfter>& known) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // Distinct domains of the live rows, grouped by hashing rather than by sorting them all.
  static const std::string kDomains =
      "(SELECT COUNT(*) FROM (SELECT DISTINCT domain_name FROM dns.records WHERE zone_id = $1 "
      "AND deleted_at IS NULL AND domain_name IS NOT NULL) d)";
  // The assignments common to the four statements, using $1 to $4. COALESCE keeps the stored
  // soa_serial when the serial is 0 and so arrives as NULL.
  static const std::string kSet =
      "UPDATE dns.zones SET soa_serial = COALESCE($2, soa_serial), last_sync_at = NOW(), "
      "last_sync_duration_ms = $3, last_sync_record_count = $4, sync_status = 'idle', "
      "updated_at = NOW(), ";
  static const database::Statement kCounted(
      kSet + "total_records = (SELECT COUNT(*) FROM dns.records WHERE zone_id = $1 AND "
             "deleted_at IS NULL), total_domains = " + kDomains + " WHERE id = $1");
  static const database::Statement kKnown(kSet + "total_records = $5, total_domains = " +
                                          kDomains + " WHERE id = $1");
  // The right-hand side reads the row as stored before this statement; the count runs only
  // when its branch is taken.
  static const database::Statement kUnchanged(
      kSet + "total_records = $5, total_domains = CASE WHEN total_records = $5 THEN "
             "total_domains ELSE " + kDomains + " END WHERE id = $1");
  static const database::Statement kGiven(kSet +
                                          "total_records = $5, total_domains = $6 WHERE id = $1");
  // The order follows $1 to $4. $5 and $6 are appended only for the statements that name them,
  // because PostgreSQL rejects a parameter count that differs from the statement's.
  database::Params params{zone_id, Serial(serial), std::int64_t{ms}, stats.total_records};
  if (known && known->domains) {
    params.emplace_back(known->records);
    params.emplace_back(*known->domains);
    DV_TRY(db.Ex().Exec(ctx, kGiven, params));
    return {};
  }
  if (!known) {
    DV_TRY(db.Ex().Exec(ctx, kCounted, params));
    return {};
  }
  params.emplace_back(known->records);
  // For unchanged rows the stored total acts as a check. If the zone row says 500 and
  // known->records is 500, total_domains stays as it is; if the row says 498, the domains are
  // counted again.
  DV_TRY(db.Ex().Exec(ctx, known->changed ? kKnown : kUnchanged, params));
  return {};
}

// Opens nothing: the transaction and the COPY begin with the first Add, so a stream that gets no
// rows never touches the database. A limit of 0 is raised to 1.
CopyStream::CopyStream(const Context& ctx, database::PinnedSession& db,
                       database::TableName table, std::vector<std::string> columns,
                       std::size_t rows_per_tx, std::string begin_message)
    : ctx_(ctx),
      db_(db),
      table_(std::move(table)),
      columns_(std::move(columns)),
      rows_per_tx_(std::max<std::size_t>(rows_per_tx, 1)),
      begin_message_(std::move(begin_message)) {}

// Rows added since the last commit are discarded, so a caller that wants them must call Commit
// itself. The COPY is ended before the rollback because the connection takes no other command
// while a COPY is open. A destructor cannot report the results, so they are dropped.
CopyStream::~CopyStream() {
  if (writer_) (void)writer_->Abort();
  writer_.reset();
  if (tx_) (void)tx_->Rollback();
}

Status CopyStream::Add(std::initializer_list<database::Param> row, std::string_view name) {
  // The full batch is committed when the next row arrives, not when it fills. With a limit of 2,
  // the third Add commits rows 1 and 2 and then opens a new transaction for row 3, so the last
  // batch stays open until Commit is called.
  if (static_cast<std::size_t>(open_rows_) >= rows_per_tx_) DV_TRY(Commit());
  if (!tx_) {
    auto tx = db_.Begin(ctx_);
    if (!tx.ok()) {
      return begin_message_.empty() ? std::move(tx).error()
                                    : std::move(tx).error().Wrap(begin_message_);
    }
    // Stored before CopyFrom is tried, so that if the COPY cannot start the destructor still finds
    // the transaction and rolls it back.
    tx_.emplace(std::move(*tx));
    DV_ASSIGN_WRAP(auto w, tx_->CopyFrom(ctx_, table_, columns_), "prepare COPY");
    writer_.emplace(std::move(w));
  }
  // A failure here loses the whole open batch, not just this row, since its transaction is never
  // committed. Batches committed earlier stay.
  Status st = writer_->Row(row);
  if (!st.ok()) {
    return st.error().Wrap(name.empty() ? std::string("COPY exec")
                                        : "COPY exec for " + std::string(name));
  }
  ++open_rows_;
  return {};
}

// Ends the COPY and then commits, in that order, because the rows are complete only once the COPY
// has finished. If finishing fails, tx_ stays set and the destructor rolls it back.
Status CopyStream::Commit() {
  // Nothing is open before the first row or right after a commit, so a call then succeeds without
  // doing anything.
  if (!tx_) return {};
  auto done = writer_->Finish();
  writer_.reset();
  if (!done.ok()) return std::move(done).error().Wrap("COPY flush");
  Status st = tx_->Commit();
  tx_.reset();
  if (!st.ok()) return st;
  // Counted only after the commit succeeded, so committed_ never includes rows that were rolled
  // back.
  committed_ += open_rows_;
  open_rows_ = 0;
  return {};
}

CopyStream RecordStream(const Context& ctx, database::PinnedSession& db,
                        std::size_t rows_per_tx) {
  return CopyStream(ctx, db, {"dns", "records"}, CopyColumns(), rows_per_tx,
                    "begin transaction");
}

// The owner name is passed a second time, outside the row, only so that a failed row can be named
// in the error.
Status AddRecord(CopyStream& stream, const DnsRecord& r, std::uint32_t serial) {
  return stream.Add({r.zone_id, r.zone_name, r.name, r.ttl, r.rr_class, r.rr_type, r.rdata,
                     TextOrNull(r.rdata_addr), TextOrNull(r.rdata_target), r.rdata_prio,
                     TextOrNull(r.rdata_txt), TextOrNull(r.domain_name), r.fqdn_labels,
                     r.content_hash, r.rdata_hash, Serial(serial), r.NKHashColumn()},
                    r.name);
}

// The limit equals the number of records, so they all go into one transaction and are stored
// together or not at all. An early return from the loop leaves the rollback to the stream's
// destructor.
Status CopyRecords(const Context& ctx, database::PinnedSession& db,
                   const std::vector<DnsRecord>& recs, std::uint32_t serial) {
  CopyStream stream = RecordStream(ctx, db, recs.size());
  for (const auto& r : recs) DV_TRY(AddRecord(stream, r, serial));
  return stream.Commit();
}

// Stores the batch with its change rows in one transaction, first by a single statement and, if
// that fails, record by record in a new transaction.
Status InsertRecords(const Context& ctx, database::PinnedSession& db,
                     const std::vector<DnsRecord>& recs, std::uint32_t serial) {
  if (recs.empty()) return {};
  // One statement for the batch: the rows, then a change row for each new id. A failure of
  // the set is written again row by row, so that the message names the record at fault.
  static const database::Statement kMany(
      "WITH v AS (SELECT * FROM unnest($1::int8[], $2::text[], $3::text[], $4::int8[], "
      "$5::text[], $6::text[], $7::text[], $8::text[], $9::text[], $10::int8[], $11::text[], "
      "$12::text[], $13::int8[], $14::text[], $15::text[], $16::int8[]) WITH ORDINALITY AS "
      "v(zone_id, zone_name, name, ttl, class, type, rdata, rdata_address, rdata_target, "
      "rdata_priority, rdata_txt, domain_name, fqdn_labels, content_hash, rdata_hash, nk_hash, "
      "ord)), ins AS (INSERT INTO dns.records (zone_id, zone_name, name, ttl, class, type, "
      "rdata, rdata_address, rdata_target, rdata_priority, rdata_txt, domain_name, fqdn_labels, "
      "content_hash, rdata_hash, source_serial, nk_hash) SELECT zone_id, zone_name, name, ttl, "
      "class, type, rdata, rdata_address, rdata_target, rdata_priority, rdata_txt, domain_name, "
      "fqdn_labels, content_hash, rdata_hash, $17, nk_hash FROM v ORDER BY ord RETURNING id, "
      "zone_name || ':' || name || ':' || type || ':' || rdata_hash AS nk) INSERT INTO "
      "dns.records_changelog (entity_id, natural_key, operation, source_serial, changed_by) "
      "SELECT id, nk, 'INSERT', $17, 'dns_sync' FROM ins ORDER BY id");
  // One array per column, position i in each belonging to recs[i]. Every array must get exactly
  // one entry per record, since unnest fills a shorter one with NULLs. Passing arrays keeps the
  // statement at 17 parameters for any batch size.
  std::vector<std::int64_t> zone_id, ttl, labels, nk;
  // Widened from 32 bits because the statement reads the priorities as int8[]. An absent priority
  // stays NULL.
  std::vector<std::optional<std::int64_t>> prio;
  std::vector<std::string> zone, name, cls, type, rdata, ch, rh;
  std::vector<std::optional<std::string>> addr, target, txt, domain;
  auto opt = [](const std::string& s) {
    return s.empty() ? std::optional<std::string>() : std::optional<std::string>(s);
  };
  for (const auto& r : recs) {
    zone_id.push_back(r.zone_id);
    zone.push_back(r.zone_name);
    name.push_back(r.name);
    ttl.push_back(r.ttl);
    cls.push_back(r.rr_class);
    type.push_back(r.rr_type);
    rdata.push_back(r.rdata);
    addr.push_back(opt(r.rdata_addr));
    target.push_back(opt(r.rdata_target));
    prio.push_back(r.rdata_prio ? std::optional<std::int64_t>(*r.rdata_prio) : std::nullopt);
    txt.push_back(opt(r.rdata_txt));
    domain.push_back(opt(r.domain_name));
    labels.push_back(r.fqdn_labels);
    ch.push_back(r.content_hash);
    rh.push_back(r.rdata_hash);
    nk.push_back(r.NKHashColumn());
  }
  {
    // The inner block ends this transaction's life before the second attempt begins another on the
    // same session.
    DV_ASSIGN(auto tx, db.Begin(ctx));
    auto done = tx.Exec(ctx, kMany,
                        {zone_id, zone, name, ttl, cls, type, rdata, addr, target, prio, txt,
                         domain, labels, ch, rh, nk, Serial(serial)});
    // Only a failure of the statement leads to the second attempt; a failed commit is returned as
    // it is.
    if (done.ok()) return tx.Commit();
    // After a cancellation the second attempt would fail as well, and would blame a record that
    // has nothing wrong with it.
    if (ctx.Done()) return std::move(done).error();
  }
  static const database::Statement kRow(
      "INSERT INTO dns.records (zone_id, zone_name, name, ttl, class, type, rdata, "
      "rdata_address, rdata_target, rdata_priority, rdata_txt, domain_name, fqdn_labels, "
      "content_hash, rdata_hash, source_serial, nk_hash) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, "
      "$9, $10, $11, $12, $13, $14, $15, $16, $17) RETURNING id");
  static const database::Statement kChange(
      "INSERT INTO dns.records_changelog (entity_id, natural_key, operation, source_serial, "
      "changed_by) VALUES ($1, $2, 'INSERT', $3, 'dns_sync')");
  // Still one transaction for the whole batch: the first record that fails returns before the
  // commit, so none of the batch is kept. If every row passes this time, the batch is stored as
  // usual.
  DV_ASSIGN(auto tx, db.Begin(ctx));
  for (const auto& r : recs) {
    auto rows = tx.Query(ctx, kRow,
                         {r.zone_id, r.zone_name, r.name, r.ttl, r.rr_class, r.rr_type, r.rdata,
                          TextOrNull(r.rdata_addr), TextOrNull(r.rdata_target), r.rdata_prio,
                          TextOrNull(r.rdata_txt), TextOrNull(r.domain_name), r.fqdn_labels,
                          r.content_hash, r.rdata_hash, Serial(serial), r.NKHashColumn()});
    if (!rows.ok()) return std::move(rows).error().Wrap("inserting record " + r.name);
    DV_ASSIGN(auto id, (*rows)[0].Get<std::int64_t>(0));
    // The change row needs the id that the insert has just returned, which is why the two
    // statements alternate.
    auto ch_done = tx.Exec(ctx, kChange, {id, r.NaturalKey(), Serial(serial)});
    if (!ch_done.ok()) {
      return std::move(ch_done).error().Wrap("inserting changelog for " + r.name);
    }
  }
  return tx.Commit();
}

// Updates the row ids[i] from recs[i], so both vectors must have the same length and order.
// Returns the positions in recs for which no row was updated, because the row is gone, already
// deleted or holds another natural key; the caller decides what to do with those.
Result<std::vector<std::size_t>> UpdateRecords(const Context& ctx, database::PinnedSession& db,
                                               const std::vector<DnsRecord>& recs,
                                               const std::vector<std::int64_t>& ids,
                                               std::uint32_t serial) {
  std::vector<std::size_t> missed;
  if (recs.empty()) return missed;
  // The zone, owner name, type, data hash, domain, labels and natural-key hash are equal by
  // the natural key, which the statement checks as text: a row found under the same 64-bit
  // hash but holding another record is left alone.
  static const database::Statement kMany(
      "WITH v AS (SELECT * FROM unnest($1::int8[], $2::text[], $3::int8[], $4::text[], "
      "$5::text[], $6::text[], $7::text[], $8::int8[], $9::text[], $10::text[]) WITH ORDINALITY "
      "AS v(id, nk, ttl, class, rdata, rdata_address, rdata_target, rdata_priority, rdata_txt, "
      "content_hash, ord)), up AS (UPDATE dns.records r SET ttl = v.ttl, class = v.class, rdata = "
      "v.rdata, rdata_address = v.rdata_address, rdata_target = v.rdata_target, rdata_priority "
      "= v.rdata_priority, rdata_txt = v.rdata_txt, content_hash = v.content_hash, "
      "source_serial = $11, updated_at = NOW() FROM v WHERE r.id = v.id AND r.deleted_at IS "
      "NULL AND r.zone_name || ':' || r.name || ':' || r.type || ':' || r.rdata_hash = v.nk "
      "RETURNING v.ord, r.id, v.nk), ch AS (INSERT INTO dns.records_changelog (entity_id, "
      "natural_key, operation, source_serial, changed_by) SELECT id, nk, 'UPDATE', $11, "
      "'dns_sync' FROM up ORDER BY ord) SELECT ord FROM up");
  std::vector<std::int64_t> ttl;
  std::vector<std::optional<std::int64_t>> prio;
  std::vector<std::string> nk, cls, rdata, ch;
  std::vector<std::optional<std::string>> addr, target, txt;
  auto opt = [](const std::string& s) {
    return s.empty() ? std::optional<std::string>() : std::optional<std::string>(s);
  };
  for (const auto& r : recs) {
    nk.push_back(r.NaturalKey());
    ttl.push_back(r.ttl);
    cls.push_back(r.rr_class);
    rdata.push_back(r.rdata);
    addr.push_back(opt(r.rdata_addr));
    target.push_back(opt(r.rdata_target));
    prio.push_back(r.rdata_prio ? std::optional<std::int64_t>(*r.rdata_prio) : std::nullopt);
    txt.push_back(opt(r.rdata_txt));
    ch.push_back(r.content_hash);
  }
  DV_ASSIGN(auto tx, db.Begin(ctx));
  // Only the rows really updated come back, each as its position in the arrays, and the same
  // statement writes their change rows.
  DV_ASSIGN(auto rows, tx.Query(ctx, kMany,
                                {ids, nk, ttl, cls, rdata, addr, target, prio, txt, ch,
                                 Serial(serial)}));
  std::vector<bool> done(recs.size());
  for (int i = 0; i < rows.size(); ++i) {
    DV_ASSIGN(auto ord, rows[i].Get<std::int64_t>(0));
    // WITH ORDINALITY counts from 1. For three records and returned positions 1 and 3, done
    // becomes true, false, true and the result is {1}.
    if (ord >= 1 && static_cast<std::size_t>(ord) <= recs.size()) done[ord - 1] = true;
  }
  // The updates are kept even when some records were missed: a miss is an answer, not an error.
  DV_TRY(tx.Commit());
  for (std::size_t i = 0; i < recs.size(); ++i) {
    if (!done[i]) missed.push_back(i);
  }
  return missed;
}

// Maps natural key to live row for the hashes of recs. The map may also hold keys nobody asked
// for, when another record shares a hash, so callers look up by NaturalKey and must not judge by
// the map's size.
Result<std::unordered_map<std::string, Found>> FetchByHashes(const Context& ctx,
                                                             database::PinnedSession& db,
                                                             std::int64_t zone_id,
                                                             const std::vector<DnsRecord>& recs) {
  std::unordered_map<std::string, Found> out;
  if (recs.empty()) return out;
  std::vector<std::int64_t> hashes;
  hashes.reserve(recs.size());
  // The column is signed, so the bits are reinterpreted, not converted by value: a hash with all
  // 64 bits set is searched for as -1.
  for (const auto& r : recs) hashes.push_back(r.NKHashColumn());
  // The partial index on (zone_id, nk_hash) of live rows serves this; the text key is then
  // compared here, so a 64-bit hash that two records share never mixes them up.
  static const database::Statement kFetch(std::string(
      "SELECT id, ") + std::string(kKeySql) +
      ", content_hash FROM dns.records WHERE zone_id = $1 AND nk_hash = ANY($2::int8[]) AND "
      "deleted_at IS NULL ORDER BY id");
  DV_ASSIGN(auto rows, db.Ex().Query(ctx, kFetch, {zone_id, hashes}));
  out.reserve(static_cast<std::size_t>(rows.size()));
  for (int i = 0; i < rows.size(); ++i) {
    Found f;
    std::string key;
    DV_TRY(rows[i].Scan(f.id, key, f.content_hash));
    // Rows come in id order and try_emplace keeps the first, so further live rows of the same key
    // are ignored here. RepeatedRows is what finds those.
    out.try_emplace(std::move(key), std::move(f));  // the oldest row of a key
  }
  return out;
}

Result<std::vector<std::string>> DomainsWithoutHash(const Context& ctx,
                                                    database::PinnedSession& db,
                                                    std::int64_t zone_id) {
  // The partial index of live rows by (zone_id, nk_hash) holds the NULL hashes too.
  static const database::Statement kDomains(
      "SELECT DISTINCT domain_name FROM dns.records WHERE zone_id = $1 AND deleted_at IS NULL "
      "AND nk_hash IS NULL AND domain_name IS NOT NULL");
  return ZoneColumn<std::string>(ctx, db, kDomains, zone_id);
}

// Finds candidates only: a hash held by several live rows may mean one record stored twice or two
// different records. Grouping by the number keeps the text comparison in RepeatedRows to these few
// hashes.
Result<std::vector<std::int64_t>> SharedHashes(const Context& ctx, database::PinnedSession& db,
                                               std::int64_t zone_id) {
  static const database::Statement kShared(
      "SELECT nk_hash FROM dns.records WHERE zone_id = $1 AND deleted_at IS NULL AND nk_hash IS "
      "NOT NULL GROUP BY nk_hash HAVING COUNT(*) > 1");
  return ZoneColumn<std::int64_t>(ctx, db, kShared, zone_id);
}

// Returns the surplus live rows under the given hashes, leaving the lowest id of each natural key
// out of the result. If ids 5, 9 and 12 share a hash and their keys are A, B and A, only 12 is
// returned.
Result<std::vector<std::int64_t>> RepeatedRows(const Context& ctx, database::PinnedSession& db,
                                               std::int64_t zone_id,
                                               const std::vector<std::int64_t>& hashes) {
  std::vector<std::int64_t> out;
  if (hashes.empty()) return out;
  static const database::Statement kRows(std::string("SELECT id, ") + std::string(kKeySql) +
                                         " FROM dns.records WHERE zone_id = $1 AND nk_hash = "
                                         "ANY($2::int8[]) AND deleted_at IS NULL ORDER BY id");
  DV_ASSIGN(auto rows, db.Ex().Query(ctx, kRows, {zone_id, hashes}));
  std::unordered_set<std::string> keys;
  for (int i = 0; i < rows.size(); ++i) {
    std::int64_t id = 0;
    std::string key;
    DV_TRY(rows[i].Scan(id, key));
    if (!keys.insert(std::move(key)).second) out.push_back(id);
  }
  return out;
}

namespace {

// One chunk of a soft deletion, in its own transaction, which it commits: the rows are marked
// and read back by the update, and their archive rows and change rows are written from what it
// returns, so each row is found once instead of once per step. RETURNING gives the rows as they
// stood before deleted_at was set in every archived column (the update sets nothing else).
// Archive and change rows go in id order.
Result<std::int64_t> DeleteChunk(const Context& ctx, database::Tx tx,
                                 std::span<const std::int64_t> ids, std::uint32_t serial) {
  // The deleted_at test makes a repeated call harmless: a row already deleted is not marked,
  // archived or logged again. The count is taken from d, so it can be lower than the number of ids
  // given.
  static const database::Statement kChunk(
      "WITH d AS (UPDATE dns.records SET deleted_at = NOW() WHERE id = ANY($2::int8[]) AND "
      "deleted_at IS NULL RETURNING id, zone_id, zone_name, name, ttl, class, type, rdata, "
      "rdata_address, rdata_target, rdata_priority, rdata_txt, domain_name, fqdn_labels, "
      "content_hash, rdata_hash, source_serial, created_at, updated_at), a AS (INSERT INTO "
      "dns.records_archive (original_id, zone_id, zone_name, name, ttl, class, type, rdata, "
      "rdata_address, rdata_target, rdata_priority, rdata_txt, domain_name, fqdn_labels, "
      "content_hash, rdata_hash, source_serial, created_at, updated_at, archived_reason, "
      "archived_serial) SELECT id, zone_id, zone_name, name, ttl, class, type, rdata, "
      "rdata_address, rdata_target, rdata_priority, rdata_txt, domain_name, fqdn_labels, "
      "content_hash, rdata_hash, source_serial, created_at, updated_at, 'DELETED_FROM_ZONE', $1 "
      "FROM d ORDER BY id), c AS (INSERT INTO dns.records_changelog (entity_id, natural_key, "
      "operation, source_serial, changed_by) SELECT id, " + std::string(kKeySql) +
      ", 'DELETE', $1, 'dns_sync' FROM d ORDER BY id) SELECT count(*) FROM d");
  const std::vector<std::int64_t> chunk(ids.begin(), ids.end());
  DV_ASSIGN_WRAP(auto rows, tx.Query(ctx, kChunk, {Serial(serial), chunk}),
                 "soft-deleting records");
  DV_ASSIGN_WRAP(auto marked, rows[0].Get<std::int64_t>(0), "soft-deleting records");
  DV_TRY(tx.Commit());
  return marked;
}

}  // namespace

// Without a pool everything runs on db, one chunk after another. Each chunk still commits by
// itself, so this is not one transaction for a long list.
Result<std::int64_t> SoftDeleteByIds(const Context& ctx, database::PinnedSession& db,
                                     const std::vector<std::int64_t>& ids, std::uint32_t serial) {
  return SoftDeleteInLanes(ctx, db, nullptr, ids, serial, 1);
}

// Returns the number of rows newly marked as deleted. On an error the chunks already committed
// stay deleted, though their number is not reported; calling again with the same ids passes over
// them.
Result<std::int64_t> SoftDeleteInLanes(const Context& ctx, database::PinnedSession& db,
                                       database::Pool* pool, const std::vector<std::int64_t>& ids,
                                       std::uint32_t serial, int lanes) {
  if (pool == nullptr) lanes = 1;
  lanes = std::max(lanes, 1);
  // Each lane takes the next chunk of ids in turn; with several lanes the chunks are smaller,
  // so that a deletion of a few chunks' rows still spreads over them all.
  const std::size_t per_lane =
      (ids.size() + static_cast<std::size_t>(lanes) - 1) / static_cast<std::size_t>(lanes);
  // For 25000 ids and 4 lanes each chunk has 6250; for 100000 ids the share of 25000 is cut to
  // 10000, giving ten chunks. The lower bound of 1 covers an empty list, for which a chunk of 0
  // would result.
  const std::size_t chunk = std::clamp<std::size_t>(per_lane, 1, kDeleteChunk);
  std::atomic<std::size_t> next{0};
  std::atomic<std::int64_t> done{0};
  // A context of their own lets one failing lane stop the others without cancelling the caller's.
  auto [lane_ctx, stop] = ctx.WithCancel();
  std::mutex failed_mu;
  std::optional<Error> failed;
  // Lane 0 runs here on db; the others on connections of the pool, beside it.
  auto lane = [&, lane_ctx = lane_ctx, stop = stop](bool on_pool) {
    for (;;) {
      // The atomic step gives each lane a range no other lane gets. For an empty list the first
      // value, 0, already ends the loop.
      const std::size_t from = next.fetch_add(chunk);
      if (from >= ids.size()) return;
      const std::size_t n = std::min(chunk, ids.size() - from);
      // The lambda gives the macro a function to return from, so that a failed Begin lands in
      // marked and is handled like a failed chunk instead of leaving the lane.
      auto marked = [&]() -> Result<std::int64_t> {
        // The session db is one connection and serves lane 0 alone; lanes on other threads must
        // take theirs from the pool.
        DV_ASSIGN(auto tx, on_pool ? pool->Begin(lane_ctx) : db.Begin(lane_ctx));
        return DeleteChunk(lane_ctx, std::move(tx), std::span(ids).subspan(from, n), serial);
      }();
      if (!marked.ok()) {
        {
          // The first failure is the one to tell: the lanes it stops fail after it.
          std::lock_guard lock(failed_mu);
          if (!failed) failed = std::move(marked).error();
        }
        stop();
        return;
      }
      // Reached only after DeleteChunk has committed, so rolled-back rows are never counted.
      done += *marked;
    }
  };
  std::vector<std::future<void>> beside;
  // Starts no lane that would find nothing to do. With 3 ids and 8 lanes the chunk is 1, so two
  // lanes start here and lane 0 takes the remaining share.
  for (int i = 1; i < lanes && static_cast<std::size_t>(i) * chunk < ids.size(); ++i) {
    // The launch policy matters: a deferred task would not run until get(), after lane 0 had
    // finished the work alone.
    beside.push_back(std::async(std::launch::async, lane, true));
  }
  lane(false);
  // The lanes hold references to local variables of this function, so all of them must end before
  // it returns. After this, failed can be read without the lock.
  for (auto& f : beside) f.get();
  if (failed) return std::move(*failed);
  return done.load();
}

}  // namespace dv::importer::dns
