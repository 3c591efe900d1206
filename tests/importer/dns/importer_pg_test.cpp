// The DNS importer against PostgreSQL, through its one entry point: first load, unchanged
// re-runs, changes, deletions with archive and change rows, returning records, repeated
// records in the file and in the table, a file cut before its closing SOA, dry runs, the
// record-by-record path, two runs of one zone at a time, cancellation and stale work tables.
#include "importer/dns/importer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "database/pinned.h"
#include "importer/dns/paths.h"
#include "importer/dns/store.h"
#include "support/pg.h"
#include "support/temp_dir.h"

namespace dv::importer::dns {
namespace {

using testsupport::PgDatabase;
using testsupport::TempDir;

std::string Soa(std::uint32_t serial) {
  return fmt::format("se. 3600 IN SOA ns.se. host.se. {} 3600 600 86400 300", serial);
}

// n delegations of the zone se: an NS record each, and an A record for every third.
std::vector<std::string> Delegations(int n, int from = 0) {
  std::vector<std::string> out;
  for (int i = from; i < from + n; ++i) {
    out.push_back(fmt::format("d{}.se. 3600 IN NS ns{}.example.net.", i, i % 7));
    if (i % 3 == 0) out.push_back(fmt::format("ns.d{}.se. 600 IN A 192.0.2.{}", i, i % 250));
  }
  return out;
}

enum class Mode { kMemory, kDatabase };

class DnsImport : public ::testing::Test {
 protected:
  DnsImport() : pool_(database::Pool::Open(db_.Url(), {.max_open = 6, .max_idle = 6}).value()) {}
  ~DnsImport() override { (void)pool_.Close(); }

  // A transferred zone file: SOA, the records, and the closing SOA unless cut.
  std::string Zone(std::uint32_t serial, const std::vector<std::string>& records,
                   bool closing = true) {
    std::string text = Soa(serial) + "\n";
    for (const auto& r : records) text += r + "\n";
    if (closing) text += Soa(serial) + "\n";
    return dir_.Write(fmt::format("z{}.zone", files_++), text).string();
  }

  Result<Stats> Import(const std::string& path, Mode mode, bool dry_run = false,
                       const Context& ctx = Context::Background()) {
    return ImportZone(ctx, pool_, "se", {.path = path, .source = ZoneSource::kTransfer},
                      {.in_memory = mode == Mode::kMemory, .dry_run = dry_run});
  }
  Result<Stats> ImportService(const std::string& path, int batch_size, bool dry_run = false) {
    return ImportZone(Context::Background(), pool_, "se",
                      {.path = path, .source = ZoneSource::kService},
                      {.batch_size = batch_size, .dry_run = dry_run});
  }

  std::string Q(const std::string& sql) const { return db_.Value(sql); }
  std::string Live() const {
    return Q("SELECT count(*) FROM dns.records WHERE deleted_at IS NULL");
  }

  PgDatabase db_;
  database::Pool pool_;
  TempDir dir_;
  int files_ = 0;
};

void ExpectCounts(const Stats& s, std::int64_t total, std::int64_t ins, std::int64_t upd,
                  std::int64_t unch, std::int64_t del) {
  EXPECT_EQ(s.total_records, total);
  EXPECT_EQ(s.inserted, ins);
  EXPECT_EQ(s.updated, upd);
  EXPECT_EQ(s.unchanged, unch);
  EXPECT_EQ(s.deleted, del);
}

TEST_F(DnsImport, FirstLoadStoresEachRecordOnceWithItsIdentity) {
  const auto recs = Delegations(30);  // 30 NS + 10 A
  auto s = Import(Zone(7, recs), Mode::kDatabase);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // The closing SOA repeats the first: read twice, stored once.
  ExpectCounts(*s, 42, 41, 0, 0, 0);
  EXPECT_EQ(Live(), "41");
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records WHERE type = 'SOA'"), "1");
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records WHERE nk_hash IS NULL OR source_serial <> 7"),
            "0");
  EXPECT_EQ(Q("SELECT rdata_target || ' ' || domain_name || ' ' || fqdn_labels FROM dns.records "
              "WHERE name = 'd1.se.'"),
            "ns1.example.net. d1 2");
  // The initial load writes no change rows.
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records_changelog"), "0");
  EXPECT_EQ(Q("SELECT source || ' ' || soa_serial || ' ' || total_records || ' ' || "
              "total_domains || ' ' || sync_status || ' ' || last_sync_record_count FROM "
              "dns.zones WHERE zone_name = 'se'"),
            "iis_axfr 7 41 30 idle 42");
}

class DnsDiff : public DnsImport, public ::testing::WithParamInterface<Mode> {};

TEST_P(DnsDiff, UnchangedRerunWritesNothing) {
  ASSERT_TRUE(Import(Zone(7, Delegations(30)), GetParam()).ok());
  const std::string before = Q("SELECT max(updated_at)::text FROM dns.records");
  auto s = Import(Zone(7, Delegations(30)), GetParam());
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // Both SOA records read; the second is the first's repeat.
  ExpectCounts(*s, 42, 0, 0, 42, 0);
  EXPECT_EQ(Q("SELECT max(updated_at)::text FROM dns.records"), before);
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records_changelog"), "0");
  EXPECT_EQ(Q("SELECT count(*) FROM pg_tables WHERE tablename LIKE 'incoming_hashes%'"), "0");
}

TEST_P(DnsDiff, ChangesUpdatesInsertsAndSoftDeletesWithHistory) {
  ASSERT_TRUE(Import(Zone(7, Delegations(30)), GetParam()).ok());
  const std::string old_row = Q("SELECT id FROM dns.records WHERE name = 'd2.se.'");
  std::vector<std::string> recs = Delegations(30);
  // d0's NS: only the TTL changes (unchanged); d1's NS: its stored content hash differs, as
  // after a change of class (update in place); d2's NS: the data changes (a new record, the
  // old one deleted); d29's NS: gone; d30: new.
  const std::string d1_hash = Q("SELECT content_hash FROM dns.records WHERE name = 'd1.se.'");
  db_.Exec("UPDATE dns.records SET content_hash = repeat('0', 64) WHERE name = 'd1.se.'");
  recs[0] = "d0.se. 60 IN NS ns0.example.net.";
  recs[3] = "d2.se. 3600 IN NS other.example.net.";
  recs.erase(std::remove_if(recs.begin(), recs.end(),
                            [](const std::string& r) { return r.starts_with("d29.se."); }),
             recs.end());
  recs.push_back("d30.se. 3600 IN NS ns2.example.net.");
  auto s = Import(Zone(8, recs), GetParam());
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // 41 records + closing SOA; new: d2's data and d30; updated: d1; deleted: the old d2 and
  // d29; the SOA of serial 8 is new data too, so the SOA of serial 7 goes.
  ExpectCounts(*s, 42, 3, 1, 38, 3);
  EXPECT_EQ(Live(), "41");
  EXPECT_EQ(Q("SELECT ttl FROM dns.records WHERE name = 'd0.se.'"), "3600");
  EXPECT_EQ(Q("SELECT content_hash || ' ' || source_serial FROM dns.records WHERE name = "
              "'d1.se.'"),
            d1_hash + " 8");
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records WHERE name = 'd2.se.' AND deleted_at IS NULL"),
            "1");
  EXPECT_EQ(Q("SELECT archived_reason || ' ' || archived_serial || ' ' || source_serial FROM "
              "dns.records_archive WHERE original_id = " + old_row),
            "DELETED_FROM_ZONE 8 7");
  EXPECT_EQ(Q("SELECT string_agg(operation || ':' || natural_key, ',' ORDER BY operation, "
              "natural_key) FROM dns.records_changelog WHERE natural_key LIKE 'se:d1.se.:%' OR "
              "natural_key LIKE 'se:d29.se.:%'"),
            Q("SELECT 'DELETE:se:d29.se.:NS:' || rdata_hash || ',UPDATE:se:d1.se.:NS:' || "
              "(SELECT rdata_hash FROM dns.records WHERE name = 'd1.se.') FROM dns.records "
              "WHERE name = 'd29.se.'"));
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records_changelog WHERE operation = 'DELETE' AND "
              "source_serial = 8 AND changed_by = 'dns_sync'"),
            "3");
  EXPECT_EQ(Q("SELECT soa_serial FROM dns.zones"), "8");

  // d29 returns: a new live row beside its archived one; the rest is unchanged.
  recs.push_back("d29.se. 3600 IN NS ns1.example.net.");
  auto back = Import(Zone(8, recs), GetParam());
  ASSERT_TRUE(back.ok()) << back.error().Message();
  ExpectCounts(*back, 43, 1, 0, 42, 0);
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records WHERE name = 'd29.se.'"), "2");
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records WHERE name = 'd29.se.' AND deleted_at IS NULL"),
            "1");
}

TEST_P(DnsDiff, CutFileNeverSoftDeletes) {
  ASSERT_TRUE(Import(Zone(7, Delegations(30)), GetParam()).ok());
  // A transfer that broke off after 10 delegations: what it holds is written, nothing goes.
  std::vector<std::string> part = Delegations(10);
  part.push_back("new.se. 3600 IN NS ns.example.net.");
  auto s = Import(Zone(7, part, false), GetParam());
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->inserted, 1);
  EXPECT_EQ(s->deleted, 0);
  EXPECT_EQ(Live(), "42");
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records_archive"), "0");
  // An empty file is no zone either.
  auto empty = Import(dir_.Write("empty.zone", "").string(), GetParam());
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_EQ(empty->deleted, 0);
  EXPECT_EQ(Live(), "42");
}

TEST_P(DnsDiff, ExtraLiveRowsOfOneRecordAreSoftDeleted) {
  ASSERT_TRUE(Import(Zone(7, Delegations(5)), GetParam()).ok());
  // A copy of d1's row, as an earlier run that stored a repeat twice would have left it.
  db_.Exec("INSERT INTO dns.records (zone_id, zone_name, name, ttl, class, type, rdata, "
           "content_hash, rdata_hash, nk_hash, source_serial) SELECT zone_id, zone_name, name, "
           "ttl, class, type, rdata, content_hash, rdata_hash, nk_hash, source_serial FROM "
           "dns.records WHERE name = 'd1.se.'");
  const std::string copy = Q("SELECT max(id) FROM dns.records WHERE name = 'd1.se.'");
  auto s = Import(Zone(7, Delegations(5)), GetParam());
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->deleted, 1);
  EXPECT_EQ(s->inserted, 0);
  EXPECT_EQ(Q("SELECT deleted_at IS NOT NULL FROM dns.records WHERE id = " + copy), "t");
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records WHERE name = 'd1.se.' AND deleted_at IS NULL"),
            "1");
}

TEST_P(DnsDiff, AChangedRecordWithExtraLiveRowsUpdatesTheOldestAndDeletesTheRest) {
  ASSERT_TRUE(Import(Zone(7, Delegations(5)), GetParam()).ok());
  const std::string oldest = Q("SELECT id FROM dns.records WHERE name = 'd1.se.'");
  const std::string hash = Q("SELECT content_hash FROM dns.records WHERE name = 'd1.se.'");
  // Two copies of d1's row, and a stored content that differs from the file's for all three.
  for (int i = 0; i < 2; ++i) {
    db_.Exec("INSERT INTO dns.records (zone_id, zone_name, name, ttl, class, type, rdata, "
             "content_hash, rdata_hash, nk_hash, source_serial) SELECT zone_id, zone_name, "
             "name, ttl, class, type, rdata, content_hash, rdata_hash, nk_hash, source_serial "
             "FROM dns.records WHERE id = " + oldest);
  }
  db_.Exec("UPDATE dns.records SET content_hash = repeat('0', 64) WHERE name = 'd1.se.'");
  auto s = Import(Zone(8, Delegations(5)), GetParam());
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->updated, 1);
  // The two copies, and the SOA of serial 7.
  EXPECT_EQ(s->deleted, 3);
  EXPECT_EQ(Q("SELECT string_agg(id::text, ',') FROM dns.records WHERE name = 'd1.se.' AND "
              "deleted_at IS NULL"),
            oldest);
  EXPECT_EQ(Q("SELECT content_hash FROM dns.records WHERE id = " + oldest), hash);
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records_changelog WHERE operation = 'UPDATE' AND "
              "entity_id = " + oldest),
            "1");
}

TEST_P(DnsDiff, DryRunComparesAndWritesNothing) {
  ASSERT_TRUE(Import(Zone(7, Delegations(30)), GetParam()).ok());
  const std::string zone_row = Q("SELECT updated_at::text FROM dns.zones");
  std::vector<std::string> recs = Delegations(29);
  recs.push_back("d1.se. 60 IN NS ns1.example.net.");  // a repeat of d1 with another TTL
  recs.push_back("new.se. 3600 IN NS ns.example.net.");
  auto s = Import(Zone(7, recs), GetParam(), true);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->inserted, 1);
  EXPECT_EQ(s->deleted, 1);  // d29's NS (its A record was never there: 29 % 3 != 0)
  EXPECT_EQ(Live(), "41");
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records_changelog"), "0");
  EXPECT_EQ(Q("SELECT updated_at::text FROM dns.zones"), zone_row);
}

TEST_P(DnsDiff, ZoneStatisticsAreTheLiveRowsAndDomainsAfterEveryRun) {
  // What the zone row says, and what the zone's live rows are.
  const auto stored = [&] {
    return Q("SELECT total_records || ' ' || total_domains FROM dns.zones WHERE zone_name = "
             "'se'");
  };
  const auto counted = [&] {
    return Q("SELECT count(*) || ' ' || count(DISTINCT domain_name) FROM dns.records WHERE "
             "deleted_at IS NULL");
  };
  ASSERT_TRUE(Import(Zone(7, Delegations(30)), GetParam()).ok());
  EXPECT_EQ(stored(), "41 30");
  // d29 (one NS) goes, d30 and d31 come (two NS, and d30's A record): 43 live rows, 31
  // domains; ns.d30.se. belongs to d30, and the apex has no domain.
  std::vector<std::string> recs = Delegations(29);
  const auto more = Delegations(2, 30);
  recs.insert(recs.end(), more.begin(), more.end());
  auto s = Import(Zone(7, recs), GetParam());
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->inserted, 3);
  EXPECT_EQ(s->deleted, 1);
  EXPECT_EQ(counted(), "43 31");
  EXPECT_EQ(stored(), counted());
  // A run that changes nothing leaves figures that were right as they are...
  ASSERT_TRUE(Import(Zone(7, recs), GetParam()).ok());
  EXPECT_EQ(stored(), "43 31");
  // ...and counts again figures that disagree with the zone's rows.
  db_.Exec("UPDATE dns.zones SET total_records = 5, total_domains = 99");
  ASSERT_TRUE(Import(Zone(7, recs), GetParam()).ok());
  EXPECT_EQ(stored(), "43 31");
  // A cut file deletes nothing: the rows it adds join those already there.
  std::vector<std::string> cut = Delegations(3);
  cut.push_back("extra.se. 3600 IN NS ns.example.net.");
  ASSERT_TRUE(Import(Zone(7, cut, false), GetParam()).ok());
  EXPECT_EQ(counted(), "44 32");
  EXPECT_EQ(stored(), counted());
  // Every live row gone: nothing left to count.
  ASSERT_TRUE(Import(Zone(9, {}), GetParam()).ok());
  EXPECT_EQ(counted(), "1 0");
  EXPECT_EQ(stored(), counted());
  // A live row without a natural-key hash is no diff's to touch, and it stays counted.
  db_.Exec("INSERT INTO dns.records (zone_id, zone_name, name, ttl, class, type, rdata, "
           "content_hash, rdata_hash, domain_name) SELECT id, 'se', 'legacy.se.', 60, 'IN', "
           "'NS', 'ns.example.net.', repeat('1', 64), repeat('2', 64), 'legacy' FROM dns.zones");
  ASSERT_TRUE(Import(Zone(9, {"d1.se. 3600 IN NS ns1.example.net."}), GetParam()).ok());
  EXPECT_EQ(counted(), "3 2");
  EXPECT_EQ(stored(), counted());
}

TEST_P(DnsDiff, CancelledRunLeavesNoWorkTableAndTheNextRunCompletes) {
  ASSERT_TRUE(Import(Zone(7, Delegations(100)), GetParam()).ok());
  std::vector<std::string> recs = Delegations(20000, 50);
  const std::string path = Zone(8, recs);
  // A time limit that ends the run somewhere in its course; whatever it had committed stays.
  auto [ctx, cancel] = Context::Background().WithTimeoutCancel(std::chrono::milliseconds(150));
  auto s = Import(path, GetParam(), false, ctx);
  cancel();
  if (!s.ok()) {
    EXPECT_TRUE(s.error().Is(ErrorKind::kCanceled) || s.error().Is(ErrorKind::kDeadlineExceeded))
        << s.error().Message();
  }
  EXPECT_EQ(Q("SELECT count(*) FROM pg_tables WHERE tablename LIKE 'incoming_hashes%'"), "0");
  auto again = Import(path, GetParam());
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(Live(), std::to_string(recs.size() + 1));
  // d0 to d49 are no longer in the zone.
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records WHERE deleted_at IS NULL AND name ~ "
              "'^(ns\\.)?d([0-9]|[1-4][0-9])\\.se\\.$'"),
            "0");
}

INSTANTIATE_TEST_SUITE_P(Modes, DnsDiff, ::testing::Values(Mode::kMemory, Mode::kDatabase),
                         [](const auto& info) {
                           return info.param == Mode::kMemory ? "InMemory" : "DatabaseSide";
                         });

TEST_F(DnsImport, StaleWorkTablesOfTheZoneAreDropped) {
  ASSERT_TRUE(Import(Zone(7, Delegations(5)), Mode::kDatabase).ok());
  db_.Exec("CREATE UNLOGGED TABLE dns.incoming_hashes_se_1700000000 (nk_hash bigint NOT NULL, "
           "content_hash bigint NOT NULL)");
  db_.Exec("CREATE TABLE dns.incoming_hashes_se_x (a int)");  // not a work table's name
  ASSERT_TRUE(Import(Zone(7, Delegations(5)), Mode::kDatabase).ok());
  EXPECT_EQ(Q("SELECT string_agg(tablename, ',') FROM pg_tables WHERE tablename LIKE "
              "'incoming_hashes%'"),
            "incoming_hashes_se_x");
}

TEST_F(DnsImport, SecondRunOfAZoneIsRefusedWhileTheFirstHoldsIt) {
  const std::string path = Zone(7, Delegations(5));
  database::PinnedSession other(pool_);
  ASSERT_TRUE(other.Pin(Context::Background()).ok());
  ASSERT_TRUE(other.TryLock(Context::Background(), ZoneLockKey("se"), false).value());
  auto s = Import(path, Mode::kDatabase);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "zone se is being imported by another run");
  EXPECT_EQ(Q("SELECT count(*) FROM dns.zones"), "0");
  // Another zone is free, and the zone is free again once the first run ends.
  EXPECT_TRUE(ImportZone(Context::Background(), pool_, "nu",
                         {.path = path, .source = ZoneSource::kTransfer}, {})
                  .ok());
  other.Release();
  EXPECT_TRUE(Import(path, Mode::kDatabase).ok());
}

TEST_F(DnsImport, ConcurrentRunsOfOneZoneNeverStoreARecordTwice) {
  const std::string path = Zone(7, Delegations(3000));
  std::atomic<int> refused = 0, done = 0;
  std::vector<std::thread> runs;
  for (int i = 0; i < 3; ++i) {
    runs.emplace_back([&] {
      auto s = Import(path, Mode::kDatabase);
      if (s.ok()) {
        ++done;
      } else if (s.error().Message() == "zone se is being imported by another run") {
        ++refused;
      } else {
        ADD_FAILURE() << s.error().Message();
      }
    });
  }
  for (auto& t : runs) t.join();
  EXPECT_GE(done.load(), 1);
  EXPECT_EQ(done + refused, 3);
  EXPECT_EQ(Live(), "4001");
  EXPECT_EQ(Q("SELECT count(*) FROM (SELECT nk_hash FROM dns.records WHERE deleted_at IS NULL "
              "GROUP BY nk_hash HAVING count(*) > 1) d"),
            "0");
}

TEST_F(DnsImport, ServiceFileGoesRecordByRecordWithChangeRowsAndNeverDeletes) {
  std::vector<std::string> recs = Delegations(10);  // 10 NS + 4 A
  recs.push_back(recs[0]);                          // a repeat within the file
  for (int batch : {0, 3, 100}) {
    SCOPED_TRACE(batch);
    db_.Exec("TRUNCATE dns.records, dns.records_changelog, dns.records_archive, dns.zones");
    auto s = ImportService(Zone(7, recs), batch);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    ExpectCounts(*s, 17, 15, 0, 2, 0);
    EXPECT_EQ(Live(), "15");
    EXPECT_EQ(Q("SELECT count(*) FROM dns.records_changelog WHERE operation = 'INSERT' AND "
                "source_serial = 7 AND changed_by = 'dns_sync'"),
              "15");
    EXPECT_EQ(Q("SELECT source FROM dns.zones"), "czds");
  }
  // d1's stored content hash differs (as after a change of class), d9 gone, TTL of d0
  // changed.
  const std::string d1_hash = Q("SELECT content_hash FROM dns.records WHERE name = 'd1.se.'");
  db_.Exec("UPDATE dns.records SET content_hash = 'x' WHERE name = 'd1.se.'");
  std::vector<std::string> next = Delegations(9);
  next[0] = "d0.se. 5 IN NS ns0.example.net.";
  auto s = ImportService(Zone(8, next), 4);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // The SOA of serial 8 is a new record; d1 is updated; the rest unchanged; nothing deleted.
  ExpectCounts(*s, 14, 1, 1, 12, 0);
  EXPECT_EQ(Q("SELECT content_hash || ' ' || source_serial FROM dns.records WHERE name = "
              "'d1.se.'"),
            d1_hash + " 8");
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records WHERE name = 'd9.se.' AND deleted_at IS NULL"),
            "1");
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records_changelog WHERE operation = 'UPDATE'"), "1");
  EXPECT_EQ(Q("SELECT ttl FROM dns.records WHERE name = 'd0.se.'"), "3600");
  // A dry run on a zone never imported counts every record as new and writes nothing.
  auto dry = ImportZone(Context::Background(), pool_, "nu",
                        {.path = Zone(7, recs), .source = ZoneSource::kService}, {.dry_run = true});
  ASSERT_TRUE(dry.ok()) << dry.error().Message();
  EXPECT_EQ(dry->inserted, 15);
  EXPECT_EQ(Q("SELECT count(*) FROM dns.zones WHERE zone_name = 'nu'"), "0");
}

TEST_F(DnsImport, ASyntaxErrorFailsTheImportBeforeAnyDeletion) {
  ASSERT_TRUE(Import(Zone(7, Delegations(10)), Mode::kMemory).ok());
  std::vector<std::string> recs = Delegations(3);
  recs.push_back("broken.se. 3600 IN A not-an-address");
  Stats partial;
  auto s = ImportZone(Context::Background(), pool_, "se",
                      {.path = Zone(8, recs), .source = ZoneSource::kTransfer},
                      {.in_memory = true}, &partial);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().Message().find("parsing zone file: line 6"), std::string::npos)
      << s.error().Message();
  EXPECT_EQ(partial.total_records, 5);
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records WHERE deleted_at IS NOT NULL"), "0");
}

TEST_F(DnsImport, SoftDeletionWorksInChunksOnLiveRowsOnly) {
  ASSERT_TRUE(Import(Zone(7, Delegations(10000)), Mode::kDatabase).ok());  // 13335 rows
  std::vector<std::int64_t> ids;
  for (const auto& r : db_.Rows("SELECT id FROM dns.records WHERE type <> 'SOA' ORDER BY id")) {
    ids.push_back(std::stoll(r[0]));
  }
  ASSERT_GT(ids.size(), 10000u);
  // One row soft-deleted beforehand, one id of no row.
  db_.Exec("UPDATE dns.records SET deleted_at = now() WHERE id = " + std::to_string(ids[5]));
  ids.push_back(999999999);
  database::PinnedSession db(pool_);
  auto n = SoftDeleteByIds(Context::Background(), db, ids, 9);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(*n, static_cast<std::int64_t>(ids.size()) - 2);
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records_archive"), std::to_string(*n));
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records_changelog WHERE operation = 'DELETE'"),
            std::to_string(*n));
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records_archive WHERE original_id = " +
              std::to_string(ids[5])),
            "0");
  EXPECT_EQ(Live(), "1");
}

// Every soft-deleted row has exactly one archive row and one DELETE change row, with the
// run's serial; no live row has either.
void ExpectDeletionHistoryWhole(const PgDatabase& db) {
  EXPECT_EQ(db.Value("SELECT count(*) FROM dns.records r WHERE deleted_at IS NOT NULL AND "
                     "(SELECT count(*) FROM dns.records_archive a WHERE a.original_id = r.id AND "
                     "a.archived_serial = 9 AND a.archived_reason = 'DELETED_FROM_ZONE') <> 1"),
            "0");
  EXPECT_EQ(db.Value("SELECT count(*) FROM dns.records r WHERE deleted_at IS NOT NULL AND "
                     "(SELECT count(*) FROM dns.records_changelog c WHERE c.entity_id = r.id AND "
                     "c.operation = 'DELETE' AND c.source_serial = 9) <> 1"),
            "0");
  EXPECT_EQ(db.Value("SELECT count(*) FROM dns.records_archive a JOIN dns.records r ON r.id = "
                     "a.original_id WHERE r.deleted_at IS NULL"),
            "0");
  EXPECT_EQ(db.Value("SELECT count(*) FROM dns.records_changelog c JOIN dns.records r ON r.id = "
                     "c.entity_id WHERE r.deleted_at IS NULL"),
            "0");
}

TEST_F(DnsImport, SoftDeletionInLanesDeletesEachLiveRowOnceWithItsHistory) {
  ASSERT_TRUE(Import(Zone(7, Delegations(3000)), Mode::kDatabase).ok());  // 4001 rows
  std::vector<std::int64_t> ids;
  for (const auto& r : db_.Rows("SELECT id FROM dns.records WHERE type <> 'SOA' ORDER BY id")) {
    ids.push_back(std::stoll(r[0]));
  }
  ids.push_back(999999999);
  database::PinnedSession db(pool_);
  ASSERT_TRUE(db.Pin(Context::Background()).ok());
  // One row soft-deleted beforehand, one id of no row.
  auto one = SoftDeleteByIds(Context::Background(), db, {ids[7]}, 9);
  ASSERT_TRUE(one.ok()) << one.error().Message();
  EXPECT_EQ(*one, 1);
  // More lanes than the pool lends beside the pinned connection: they wait their turn.
  for (int lanes : {3, 8}) {
    SCOPED_TRACE(lanes);
    auto n = SoftDeleteInLanes(Context::Background(), db, &pool_, ids, 9, lanes);
    ASSERT_TRUE(n.ok()) << n.error().Message();
    // The second round finds every row soft-deleted already.
    EXPECT_EQ(*n, lanes == 3 ? static_cast<std::int64_t>(ids.size()) - 2 : 0);
    EXPECT_EQ(Live(), "1");
    EXPECT_EQ(Q("SELECT count(*) FROM dns.records_archive"), std::to_string(ids.size() - 1));
    ExpectDeletionHistoryWhole(db_);
  }
}

TEST_F(DnsImport, AFailedLaneStopsTheDeletionLeavingEachChunkWholeOrUntouched) {
  ASSERT_TRUE(Import(Zone(7, Delegations(3000)), Mode::kDatabase).ok());  // 4001 rows
  std::vector<std::int64_t> ids;
  for (const auto& r : db_.Rows("SELECT id FROM dns.records WHERE type <> 'SOA' ORDER BY id")) {
    ids.push_back(std::stoll(r[0]));
  }
  // The archive refuses one row, in the middle of the second of four chunks.
  const std::int64_t refused = ids[ids.size() * 3 / 8];
  db_.Exec(fmt::format(
      "CREATE FUNCTION public.refuse_archive() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
      "NEW.original_id = {} THEN RAISE EXCEPTION 'archive refused %', NEW.original_id; END IF; "
      "RETURN NEW; END $$",
      refused));
  db_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON dns.records_archive FOR EACH ROW EXECUTE "
           "FUNCTION public.refuse_archive()");
  database::PinnedSession db(pool_);
  ASSERT_TRUE(db.Pin(Context::Background()).ok());
  auto n = SoftDeleteInLanes(Context::Background(), db, &pool_, ids, 9, 4);
  ASSERT_FALSE(n.ok());
  EXPECT_NE(n.error().Message().find("archive refused " + std::to_string(refused)),
            std::string::npos)
      << n.error().Message();
  // The refused row's chunk (a quarter of the ids) is left as it was, whatever the others did.
  EXPECT_EQ(Q("SELECT deleted_at IS NULL FROM dns.records WHERE id = " + std::to_string(refused)),
            "t");
  EXPECT_GE(std::stoll(Live()), static_cast<std::int64_t>(ids.size() / 4) + 1);
  ExpectDeletionHistoryWhole(db_);
}

TEST_F(DnsImport, LiveRowsLoadNotesRepeatedHashesAndStopsPastItsLimit) {
  ASSERT_TRUE(Import(Zone(7, Delegations(30)), Mode::kDatabase).ok());  // 41 rows
  // d1's row twice, the copy newer.
  db_.Exec("INSERT INTO dns.records (zone_id, zone_name, name, ttl, class, type, rdata, "
           "content_hash, rdata_hash, nk_hash, source_serial) SELECT zone_id, zone_name, name, "
           "ttl, class, type, rdata, content_hash, rdata_hash, nk_hash, source_serial FROM "
           "dns.records WHERE name = 'd1.se.'");
  database::PinnedSession db(pool_);
  ASSERT_TRUE(db.Pin(Context::Background()).ok());
  Job job{.ctx = Context::Background(),
          .db = db,
          .zone = "se",
          .zone_id = std::stoll(Q("SELECT id FROM dns.zones WHERE zone_name = 'se'")),
          .path = "",
          .opt = {}};
  auto all = LoadLiveRows(job, 1000, 0);
  ASSERT_TRUE(all.ok()) << all.error().Message();
  EXPECT_FALSE(all->over_limit);
  EXPECT_EQ(all->existing.size(), 41u);
  const std::string d1_nk = Q("SELECT min(nk_hash) FROM dns.records WHERE name = 'd1.se.'");
  ASSERT_EQ(all->shared.size(), 1u);
  EXPECT_EQ(std::to_string(all->shared[0]), d1_nk);
  // The older row stands for the hash, with the stored hash's first 64 bits.
  auto e = all->existing.Find(static_cast<std::uint64_t>(std::stoll(d1_nk)));
  ASSERT_NE(e.first, nullptr);
  EXPECT_EQ(std::to_string(*e.first), Q("SELECT min(id) FROM dns.records WHERE name = 'd1.se.'"));
  EXPECT_EQ(*e.second,
            ContentHashPrefix(Q("SELECT content_hash FROM dns.records WHERE name = 'd1.se.' "
                                "LIMIT 1")));
  // Past the limit the load stops and says so; a zone within it is read whole.
  auto cut = LoadLiveRows(job, 10, 0);
  ASSERT_TRUE(cut.ok()) << cut.error().Message();
  EXPECT_TRUE(cut->over_limit);
  EXPECT_EQ(cut->existing.size() + cut->shared.size(), 11u);
  auto exact = LoadLiveRows(job, 42, 0);
  ASSERT_TRUE(exact.ok());
  EXPECT_FALSE(exact->over_limit);
}

TEST_P(DnsDiff, FastDiffAnalyzesTheTableOnceWhateverShareItDeletes) {
  auto fast = [&](const std::string& path) {
    return ImportZone(Context::Background(), pool_, "se",
                      {.path = path, .source = ZoneSource::kTransfer},
                      {.fast_mode = true, .in_memory = GetParam() == Mode::kMemory});
  };
  // Manual ANALYZE runs only: autovacuum's own are counted apart.
  const auto analyzed = [&] {
    return std::stoll(Q("SELECT analyze_count FROM pg_stat_user_tables WHERE schemaname = "
                        "'dns' AND relname = 'records'"));
  };
  ASSERT_TRUE(fast(Zone(7, Delegations(100))).ok());  // 134 records and the apex
  const std::int64_t first = analyzed();
  EXPECT_GE(first, 1);
  // d99's two rows go and one record comes: a small share, analyzed beside the deletion (the
  // database-side diff deletes beside its second pass, and analyzes once that pass is done).
  std::vector<std::string> recs = Delegations(99);
  recs.push_back("new.se. 3600 IN NS ns1.example.net.");
  auto s = fast(Zone(7, recs));
  ASSERT_TRUE(s.ok()) << s.error().Message();
  ExpectCounts(*s, 135, 1, 0, 134, 2);
  EXPECT_EQ(analyzed(), first + 1);
  // Half the zone goes: analyzed after the deletion.
  s = fast(Zone(7, Delegations(50)));
  ASSERT_TRUE(s.ok()) << s.error().Message();
  ExpectCounts(*s, 69, 0, 0, 69, 66);
  EXPECT_EQ(analyzed(), first + 2);
  EXPECT_EQ(Live(), "68");
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records_archive WHERE archived_reason = "
              "'DELETED_FROM_ZONE'"),
            "68");
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records_changelog WHERE operation = 'DELETE'"), "68");
}

TEST_F(DnsImport, InMemoryDiffOnAOneConnectionPoolReadsEverythingOnIt) {
  // With a single connection, which the import holds, nothing can be read beside it: the
  // load and every count go on that connection, with the same result.
  auto one = database::Pool::Open(db_.Url(), {.max_open = 1, .max_idle = 1}).value();
  auto run = [&](const std::string& path) {
    return ImportZone(Context::Background(), one, "se",
                      {.path = path, .source = ZoneSource::kTransfer}, {.in_memory = true});
  };
  ASSERT_TRUE(run(Zone(7, Delegations(30))).ok());
  std::vector<std::string> recs = Delegations(29);
  recs.push_back("d30.se. 3600 IN NS ns2.example.net.");
  auto s = run(Zone(7, recs));
  ASSERT_TRUE(s.ok()) << s.error().Message();
  ExpectCounts(*s, 42, 1, 0, 41, 1);
  EXPECT_EQ(Live(), "41");
  (void)one.Close();
}

TEST_F(DnsImport, InMemoryDiffOfALargeZoneFindsEveryChangeOnce) {
  // Tens of thousands of records, with changes, deletions, new records and a repeat spread
  // through the file: every one is found and written once, with its change and archive rows.
  ASSERT_TRUE(Import(Zone(7, Delegations(40000)), Mode::kMemory).ok());
  ASSERT_EQ(Live(), "53335");
  // d(i) with i % 100 == 7: its stored hash differs (an update in place).
  db_.Exec("UPDATE dns.records SET content_hash = repeat('0', 64) WHERE type = 'NS' AND name IN "
           "(SELECT 'd' || g || '.se.' FROM generate_series(7, 39999, 100) g)");
  ASSERT_EQ(Q("SELECT count(*) FROM dns.records WHERE content_hash = repeat('0', 64)"), "400");
  std::vector<std::string> recs;
  for (const auto& r : Delegations(40000)) {
    const int i = std::stoi(r.substr(r.find('d') + 1));
    const bool ns = r.find(" NS ") != std::string::npos;
    if (ns && i % 100 == 9) continue;  // gone
    if (ns && i % 100 == 5) {          // new data: a new record, the old one gone
      recs.push_back(fmt::format("d{}.se. 3600 IN NS moved.example.net.", i));
      continue;
    }
    recs.push_back(r);
    if (i == 11 && ns) recs.push_back(r);  // a repeat within the file
  }
  const auto more = Delegations(400, 40000);  // 400 NS and 133 A records
  recs.insert(recs.end(), more.begin(), more.end());
  auto s = Import(Zone(7, recs), Mode::kMemory);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  ExpectCounts(*s, 53470, 933, 400, 52137, 800);
  EXPECT_EQ(Live(), "53468");
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records WHERE deleted_at IS NULL AND content_hash = "
              "repeat('0', 64)"),
            "0");
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records WHERE deleted_at IS NULL AND name = 'd11.se.'"),
            "1");
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records WHERE deleted_at IS NULL AND rdata_target = "
              "'moved.example.net.'"),
            "400");
  EXPECT_EQ(Q("SELECT string_agg(operation || '=' || n, ' ' ORDER BY operation) FROM (SELECT "
              "operation, count(*) AS n FROM dns.records_changelog GROUP BY operation) c"),
            "DELETE=800 UPDATE=400");
  EXPECT_EQ(Q("SELECT count(*) FROM dns.records_archive WHERE archived_reason = "
              "'DELETED_FROM_ZONE'"),
            "800");

  // The same file again: nothing to write.
  auto again = Import(Zone(7, recs), Mode::kMemory);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  ExpectCounts(*again, 53470, 0, 0, 53470, 0);
  EXPECT_EQ(Live(), "53468");
}

TEST_F(DnsImport, DatabaseSideDiffGivesOneResultWhateverThePoolCanLendBesideTheImport) {
  // One connection: the comparison, the index and the deletion all wait for the import's
  // own; two: one part of the comparison at a time beside it; no limit: every part at once,
  // the deletion beside pass 2. Each finds the same changes and leaves the same rows.
  for (const int max_open : {1, 2, 0}) {
    SCOPED_TRACE(max_open);
    db_.Exec("TRUNCATE dns.records, dns.records_changelog, dns.records_archive");
    auto pool = database::Pool::Open(db_.Url(), {.max_open = max_open, .max_idle = 2}).value();
    auto run = [&](const std::string& path) {
      return ImportZone(Context::Background(), pool, "se",
                        {.path = path, .source = ZoneSource::kTransfer}, {});
    };
    ASSERT_TRUE(run(Zone(7, Delegations(300))).ok());
    db_.Exec("UPDATE dns.records SET content_hash = repeat('0', 64) WHERE name IN ('d1.se.', "
             "'d150.se.')");
    // Hashes of both signs fall in every part; d0 and d2 to d9 go, d300 to d304 come, d1
    // (back in the file) and d150 are written again in place.
    std::vector<std::string> recs = Delegations(290, 10);
    const auto more = Delegations(5, 300);
    recs.insert(recs.end(), more.begin(), more.end());
    recs.push_back("d1.se. 3600 IN NS ns1.example.net.");
    auto s = run(Zone(7, recs));
    ASSERT_TRUE(s.ok()) << s.error().Message();
    // Gone: 9 NS records and the A records of d0, d3, d6 and d9; new: 5 NS and 2 A records.
    EXPECT_EQ(s->inserted, 7);
    EXPECT_EQ(s->updated, 2);
    EXPECT_EQ(s->deleted, 13);
    EXPECT_EQ(Q("SELECT count(*) FROM dns.records WHERE deleted_at IS NULL AND content_hash = "
                "repeat('0', 64)"),
              "0");
    EXPECT_EQ(Live(), std::to_string(1 + 300 + 100 - 13 + 7));
    EXPECT_EQ(Q("SELECT count(*) FROM dns.records_archive"), "13");
    EXPECT_EQ(Q("SELECT count(*) FROM pg_tables WHERE tablename LIKE 'incoming_hashes%'"), "0");
    (void)pool.Close();
  }
}

TEST_F(DnsImport, LiveRowsAreFoundThroughThePartialIndex) {
  EXPECT_NE(Q("SELECT indexdef FROM pg_indexes WHERE indexname = "
              "'dnsrecord_zone_id_nk_hash_live'")
                .find("WHERE (deleted_at IS NULL)"),
            std::string::npos);
}

}  // namespace
}  // namespace dv::importer::dns
