// The API syncs of companies and workplaces against the loopback HTTPS register and a
// throwaway PostgreSQL database: what a run stores, changes, revives and soft-deletes, what
// progress it records, and how a later run with resume goes on after an interrupted one.
#include "importer/scbimp/importer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "database/pool.h"
#include "scbapi/scb_client.h"
#include "support/capture.h"
#include "support/pg.h"
#include "support/scb_register.h"

namespace dv::importer::scbimp {
namespace {

using scbapi::testing::MustClient;
using scbapi::testing::TestConfig;
using testsupport::PgDatabase;
using testsupport::SampleCompany;
using testsupport::SampleWorkplace;
using testsupport::ScbRegister;
using testsupport::ScriptedReply;

// The order of the members matters: pool_ is opened with the address of db_ and api_ is built from
// reg_, so both sources must be constructed first. Destruction runs the other way round, so the
// pool and the client go before the database and the register they talk to.
class ApiSync : public ::testing::Test {
 protected:
  ApiSync()
      : pool_(database::Pool::Open(db_.Url(), {.max_open = 4, .max_idle = 4}).value()),
        api_(Started(reg_)) {}

  // Starts the register before its configuration is read, so that the client is built against a
  // running server. It is static and takes the register as a parameter because it runs in the
  // constructor's initialiser list, while the fixture is still being built.
  static scbapi::Client Started(ScbRegister& reg) {
    reg.Start();
    return MustClient(TestConfig(reg));
  }

  // Two companies under 16, two under 19, one under 20: one batch per starting prefix.
  void AddFive() {
    reg_.AddCompanies("16", 2);
    reg_.AddCompanies("19", 2);
    reg_.AddCompanies("20", 1);
  }

  // Each call builds a new importer, so what one run passes on to the next lies in the database
  // and not in memory. The result holds either the statistics or an error; partial is the way to
  // see how far a failed run came.
  Result<Stats> SyncForetag(ImporterOptions o = {}, Stats* partial = nullptr) {
    ForetagImporter imp(pool_, api_, std::move(o));
    return imp.SyncByPrefix(Context(), partial);
  }

  // Values come back as text, hence the comparisons with "5", and with "t" for a true boolean.
  std::string Count(const std::string& sql) const { return db_.Value(sql); }
  std::string Changes(const std::string& op) const {
    return Count("SELECT count(*) FROM scb.foretag_api_changelog WHERE operation = '" + op + "'");
  }

  PgDatabase db_;
  ScbRegister reg_;
  database::Pool pool_;
  scbapi::Client api_;
};

// Four runs over one database, each building on the rows the run before left: insert, no change,
// update with soft deletion, and revival.
TEST_F(ApiSync, FirstRunChangesRevivalAndSoftDeletion) {
  AddFive();
  auto first = SyncForetag();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->total_records, 5);
  EXPECT_EQ(first->inserted, 5);
  EXPECT_EQ(Changes("INSERT"), "5");
  EXPECT_EQ(Count("SELECT count(DISTINCT changed_by) FROM scb.foretag_api_changelog "
                  "WHERE changed_by = 'scbapi_foretag_sync'"),
            "1");
  // One progress row for each starting prefix, with the number of records stored under it: 2 + 2 +
  // 1 = 5.
  EXPECT_EQ(Count("SELECT string_agg(prefix || ':' || record_count, ',' ORDER BY prefix) "
                  "FROM scb.sync_progress WHERE sync_type = 'foretag'"),
            "16:2,19:2,20:1");
  // An empty field stays the empty text; the industry slot becomes the JSON list.
  EXPECT_EQ(Count("SELECT co_adress = '' FROM scb.foretag_api LIMIT 1"), "t");
  // The operator ->0 takes the first element of the JSON list and ->> returns its field as plain
  // text.
  EXPECT_EQ(Count("SELECT sni_koder->0->>'kod' FROM scb.foretag_api LIMIT 1"), "62010");

  // Unchanged: nothing written.
  auto second = SyncForetag();
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->unchanged, 5);
  // Still the five INSERT rows of the first run: an unchanged record adds no change row.
  EXPECT_EQ(Count("SELECT count(*) FROM scb.foretag_api_changelog"), "5");

  // One renamed, one gone, and a number the register now leaves empty is cleared.
  auto renamed = SampleCompany("160000000000");
  renamed["Företagsnamn"] = "Nytt Namn AB";
  renamed["Antal arbetsställen"] = "12";
  // Adding a company under a number the register already holds stands for an edit, so the next run
  // must count one update and no insert.
  reg_.AddCompany(renamed);
  reg_.RemoveCompany("190000000001");
  auto third = SyncForetag();
  ASSERT_TRUE(third.ok()) << third.error().Message();
  EXPECT_EQ(third->updated, 1);
  EXPECT_EQ(third->deleted, 1);
  EXPECT_EQ(Count("SELECT antal_arbetsstallen FROM scb.foretag_api WHERE pe_org_nr = "
                  "'160000000000'"),
            "12");
  EXPECT_EQ(Count("SELECT deleted_at IS NOT NULL FROM scb.foretag_api WHERE pe_org_nr = "
                  "'190000000001'"),
            "t");
  // In PostgreSQL || binds more tightly than LIKE, so the two columns are joined first and the
  // whole text is then matched. The query yields one boolean for the archived row.
  EXPECT_EQ(Count("SELECT archived_reason || ' ' || archived_source_sync LIKE "
                  "'DELETED_FROM_SOURCE sync-%' FROM scb.foretag_api_archive"),
            "t");
  EXPECT_EQ(Changes("DELETE"), "1");

  renamed["Antal arbetsställen"] = "";
  reg_.AddCompany(renamed);
  reg_.AddCompany(SampleCompany("190000000001"));
  auto fourth = SyncForetag();
  ASSERT_TRUE(fourth.ok()) << fourth.error().Message();
  // The cleared number and the revived company both count as updates. A revival is not an insert,
  // because the soft-deleted row is still in the table.
  EXPECT_EQ(fourth->updated, 2);
  EXPECT_EQ(fourth->deleted, 0);
  EXPECT_EQ(Count("SELECT antal_arbetsstallen IS NULL FROM scb.foretag_api WHERE pe_org_nr = "
                  "'160000000000'"),
            "t");
  // The company is in the register again: active, with an UPDATE change row.
  EXPECT_EQ(Count("SELECT deleted_at IS NULL FROM scb.foretag_api WHERE pe_org_nr = "
                  "'190000000001'"),
            "t");
  EXPECT_EQ(Count("SELECT count(*) FROM scb.foretag_api_changelog WHERE operation = 'UPDATE' "
                  "AND natural_key = '190000000001'"),
            "1");
  // The revival used the old row again: a second row for that company would make six.
  EXPECT_EQ(Count("SELECT count(*) FROM scb.foretag_api"), "5");
}

// Fast mode takes the bulk path, which changes session settings on a pooled connection. The test
// checks the rows, their change rows and that the settings do not stay behind for later users of
// the pool.
TEST_F(ApiSync, FastModeWritesRowsWithTheirChangeRowsAndResetsTheSession) {
  AddFive();
  auto r = SyncForetag({.fast_mode = true});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->inserted, 5);
  EXPECT_EQ(Count("SELECT count(*) FROM scb.foretag_api"), "5");
  // The join on the row's id shows that each change row points at the stored row it describes;
  // counting the two tables separately would not.
  EXPECT_EQ(Count("SELECT count(*) FROM scb.foretag_api f JOIN scb.foretag_api_changelog c "
                  "ON c.entity_id = f.id AND c.operation = 'INSERT'"),
            "5");
  // Every pooled connection is back on the server's settings (the test cluster's own
  // synchronous_commit is off already; the bulk load's work_mem is 256MB).
  const std::string server = Count("SHOW work_mem");
  // If the server itself ran with the bulk load's value, the comparison in the loop could not tell
  // a reset connection from one left as it was.
  ASSERT_NE(server, "256MB");
  for (int i = 0; i < 4; ++i) {
    auto v = pool_.QueryValue<std::string>(Context(), "SHOW work_mem");
    ASSERT_TRUE(v.ok()) << v.error().Message();
    EXPECT_EQ(*v, server);
  }
  // A second fast run finds its rows stored already and writes none, so the bulk path also
  // compares before it inserts.
  auto again = SyncForetag({.fast_mode = true});
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(again->unchanged, 5);
}

// A full run, an interrupted one and a resumed one. The progress rows link the last two: a prefix
// recorded by the interrupted run is skipped by the resumed one.
TEST_F(ApiSync, ResumeGoesOnAfterAnInterruptedRunAndNeverSoftDeletes) {
  AddFive();
  ASSERT_TRUE(SyncForetag().ok());
  reg_.RemoveCompany("200000000000");  // would be soft-deleted by a full run
  // A third company under 19, so that the resumed run has exactly one row to insert.
  reg_.AddCompanies("19", 1, 5);
  // The walk takes 16 first and then fails on fetching 19, so one prefix is complete when the run
  // ends.
  reg_.ScriptFor("HamtaForetag", "19", ScriptedReply(400, "{\"message\":\"bad request\"}"));
  Stats partial;
  auto broken = SyncForetag({}, &partial);
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().Message().find("fetching data: "), std::string::npos)
      << broken.error().Message();
  // The two companies under 16, which were stored before the failure.
  EXPECT_EQ(partial.total_records, 2);
  // The first run had recorded 16, 19 and 20. Only 16 is left, so a run without resume clears the
  // old progress before it records its own.
  EXPECT_EQ(Count("SELECT string_agg(prefix, ',' ORDER BY prefix) FROM scb.sync_progress "
                  "WHERE sync_type = 'foretag'"),
            "16");
  EXPECT_EQ(Count("SELECT count(*) FROM scb.foretag_api WHERE deleted_at IS NOT NULL"), "0");

  reg_.Unscript();
  // The check on requested values below must see the requests of the resumed run alone.
  reg_.ClearCalls();
  // A workplace run's progress is its own.
  db_.Exec("INSERT INTO scb.sync_progress (sync_type, prefix, record_count) VALUES "
           "('arbetsstalle', '2', 7)");
  auto resumed = SyncForetag({.resume = true});
  ASSERT_TRUE(resumed.ok()) << resumed.error().Message();
  EXPECT_EQ(resumed->total_records, 3);  // 19 (three now) and 20 (none)
  EXPECT_EQ(resumed->inserted, 1);
  // The company under 20 is gone from the register, but a resumed run has not seen the whole
  // register itself and so may not conclude that a row is missing.
  EXPECT_EQ(resumed->deleted, 0);
  for (const auto& v : reg_.Values()) EXPECT_FALSE(v.starts_with("16")) << v;
  // 19 is now recorded as well, while 20 returned no records and gets no row. The workplace row is
  // untouched, as progress is kept apart by sync_type.
  EXPECT_EQ(Count("SELECT string_agg(sync_type || prefix, ',' ORDER BY sync_type, prefix) "
                  "FROM scb.sync_progress"),
            "arbetsstalle2,foretag16,foretag19");
}

TEST_F(ApiSync, AFailingBatchStopsTheWalkAndKeepsRowsWithTheirChangeRows) {
  // Sixty prefixes of one company each: far more batches than the queue holds.
  for (int i = 0; i < 60; ++i) reg_.AddCompanies(fmt::format("16{:02d}", i), 1);
  // The change row of one company of the first batch is refused: in fast mode the batch's
  // rows and their change rows are one transaction, so none of that batch stays.
  db_.Exec(
      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "RAISE EXCEPTION 'refused'; END $$; "
      "CREATE TRIGGER refuse BEFORE INSERT ON scb.foretag_api_changelog FOR EACH ROW "
      "WHEN (NEW.natural_key = '160000000000') EXECUTE FUNCTION refuse()");
  Stats partial;
  // A fetch limit of one makes the walk narrow its prefixes, from 16 to 160 to 1600, until one
  // holds a single company. Each company therefore becomes a batch of its own.
  auto r = SyncForetag({.fast_mode = true, .fetch_limit = 1}, &partial);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Message().starts_with("processing batch 1: bulk insert: "))
      << r.error().Message();
  // The first batch failed, so no batch was completed and nothing may be counted, not even the
  // records already fetched.
  EXPECT_EQ(partial.total_records, 0);
  EXPECT_EQ(Count("SELECT count(*) FROM scb.foretag_api"), "0");
  EXPECT_EQ(Count("SELECT count(*) FROM scb.sync_progress"), "0");
  // The walk was stopped: it never fetched more than the queue could take.
  std::size_t fetches = 0;
  // The comparison adds 1 for a fetch and 0 for another operation, so requests for counts are left
  // out.
  for (const auto& c : reg_.Calls()) fetches += c.operation == "HamtaForetag";
  EXPECT_LE(fetches, 4u);
}

TEST_F(ApiSync, DryRunWritesNothing) {
  AddFive();
  // Seeded to show that a dry run neither clears the progress, as a full run does, nor adds to it.
  db_.Exec("INSERT INTO scb.sync_progress (sync_type, prefix, record_count) VALUES "
           "('foretag', '16', 2)");
  auto r = SyncForetag({.fast_mode = true, .dry_run = true});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // The statistics tell what a real run would have inserted.
  EXPECT_EQ(r->inserted, 5);
  EXPECT_EQ(Count("SELECT count(*) FROM scb.foretag_api"), "0");
  EXPECT_EQ(Count("SELECT count(*) FROM scb.foretag_api_changelog"), "0");
  EXPECT_EQ(Count("SELECT string_agg(prefix || ':' || record_count, ',') FROM "
                  "scb.sync_progress"),
            "16:2");
}

// A row counts as missing only if the run walked the whole register. Two companies are removed,
// and three incomplete or doubtful runs must leave their rows active.
TEST_F(ApiSync, SoftDeletionOnlyAfterACompleteWalk) {
  AddFive();
  ASSERT_TRUE(SyncForetag().ok());
  reg_.RemoveCompany("160000000000");
  reg_.RemoveCompany("200000000000");

  // Stopped after the first batch: the walk is not complete.
  auto limited = SyncForetag({.max_batches = 1});
  ASSERT_TRUE(limited.ok()) << limited.error().Message();
  // The first batch is prefix 16, where one of the two companies is left.
  EXPECT_EQ(limited->total_records, 1);
  EXPECT_EQ(limited->deleted, 0);

  // A start prefix is not a full run either.
  auto partial = SyncForetag({.start_prefix = "19"});
  ASSERT_TRUE(partial.ok()) << partial.error().Message();
  // The walk covers 19 and 20 only. The missing company under 20 lies within that range and still
  // stays active.
  EXPECT_EQ(partial->deleted, 0);
  EXPECT_EQ(Count("SELECT count(*) FROM scb.foretag_api WHERE deleted_at IS NOT NULL"), "0");

  // A register that answers with nothing: warned about, nothing deleted.
  for (const char* nr : {"160000000001", "190000000000", "190000000001"}) reg_.RemoveCompany(nr);
  testsupport::StdoutCapture out;
  auto empty = SyncForetag();
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_EQ(empty->deleted, 0);
  // All five rows are still active, since the two runs before deleted nothing. An empty answer
  // looks more like a faulty register than like every company being gone, so it causes a warning
  // and no deletion.
  EXPECT_NE(out.Str().find("the walk returned no records while 5 rows are active"),
            std::string::npos)
      << out.Str();
  EXPECT_EQ(Count("SELECT count(*) FROM scb.foretag_api WHERE deleted_at IS NOT NULL"), "0");
}

// One scripted batch holds a row the database refuses, a normal update and a new company given
// twice, so that each outcome can be seen beside the others.
TEST_F(ApiSync, RepeatedKeysInABatchAndARefusedUpdate) {
  AddFive();
  ASSERT_TRUE(SyncForetag().ok());
  // The database refuses one row's update; the others go on.
  db_.Exec(
      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "RAISE EXCEPTION 'refused'; END $$; "
      "CREATE TRIGGER refuse BEFORE UPDATE ON scb.foretag_api FOR EACH ROW "
      "WHEN (NEW.foretagsnamn = 'Refused AB') EXECUTE FUNCTION refuse()");
  auto a = SampleCompany("190000000000");
  a["Företagsnamn"] = "Refused AB";
  auto b = SampleCompany("190000000001");
  b["Företagsnamn"] = "Accepted AB";
  auto first = SampleCompany("190000000002");
  first["Företagsnamn"] = "First AB";
  auto last = SampleCompany("190000000002");
  last["Företagsnamn"] = "Last AB";
  // The repeated company stands last, with "First AB" before "Last AB": the later record must be
  // the one stored.
  nlohmann::ordered_json body = nlohmann::ordered_json::array({a, b, first, last});
  reg_.ScriptFor("HamtaForetag", "19", ScriptedReply(200, body.dump()));
  // The scripted count agrees with the four records of the scripted body.
  reg_.ScriptFor("RaknaForetag", "19", ScriptedReply(200, "4"));
  testsupport::StdoutCapture out;
  auto r = SyncForetag();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // Outside fast mode a refused row is counted and reported, and the run as a whole still
  // succeeds.
  EXPECT_EQ(r->errors, 1);
  // 190000000001 is the one update. The pair with the same number is collapsed to one record
  // before writing and gives the one insert.
  EXPECT_EQ(r->updated, 1);
  EXPECT_EQ(r->inserted, 1);
  EXPECT_NE(out.Str().find("Error updating 190000000000: "), std::string::npos) << out.Str();
  EXPECT_NE(out.Str().find("190000000002 occurs more than once in batch"), std::string::npos)
      << out.Str();
  EXPECT_EQ(Count("SELECT foretagsnamn FROM scb.foretag_api WHERE pe_org_nr = '190000000002'"),
            "Last AB");
  EXPECT_EQ(Count("SELECT foretagsnamn FROM scb.foretag_api WHERE pe_org_nr = '190000000001'"),
            "Accepted AB");
  // The refused update has left no change row, only the accepted one has.
  EXPECT_EQ(Changes("UPDATE"), "1");
}

// Records handed in directly must be normalised as the walk does it, or spaces around a name would
// show up as a change against the stored row.
TEST_F(ApiSync, ImportRecordsTrimsAsTheWalkDoes) {
  reg_.AddCompanies("16", 1);
  ASSERT_TRUE(SyncForetag().ok());
  scbapi::ForetagFetcher fetcher(api_);
  auto fetched = fetcher.FetchByPeOrgNr(Context(), "160000000000");
  // The fetch gives a result that holds an optional: ok with no value would mean that the company
  // was not found. Hence the two dereferences below.
  ASSERT_TRUE(fetched.ok() && fetched->has_value());
  auto untrimmed = **fetched;
  untrimmed.foretagsnamn = "  " + untrimmed.foretagsnamn + " ";
  // A batch size of one puts the two records with the same key into different batches. In one
  // batch they would be collapsed, and the count of unchanged records would be 1 instead of 2.
  ForetagImporter imp(pool_, api_, {.batch_size = 1});
  auto r = imp.ImportRecords(Context(), {untrimmed, **fetched});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->unchanged, 2);
  EXPECT_EQ(r->deleted, 0);

  // A batch size of zero is refused as a validation error when the import is called, not when the
  // importer is built.
  ForetagImporter refused(pool_, api_, {.batch_size = 0});
  auto bad = refused.ImportRecords(Context(), {**fetched});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Is(ErrorKind::kValidation)) << bad.error().Message();
}

// The missing workplaces are archived and soft-deleted as one unit: if one of them fails, none is
// changed, and a later run can do the whole set again.
TEST_F(ApiSync, WorkplacesAreSoftDeletedAllOrNothing) {
  reg_.AddWorkplace(SampleWorkplace("20000001", "2000000001"));
  reg_.AddWorkplace(SampleWorkplace("20000002", "2000000002"));
  reg_.AddWorkplace(SampleWorkplace("50000001", "5000000001"));
  ArbetstalleImporter imp(pool_, api_, {});
  auto first = imp.SyncByPrefix(Context());
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->inserted, 3);
  EXPECT_EQ(Count("SELECT count(*) FROM scb.arbetsstalle_changelog WHERE operation = 'INSERT' "
                  "AND changed_by = 'scbapi_arbetsstalle_sync'"),
            "3");

  reg_.RemoveWorkplace("20000001");
  reg_.RemoveWorkplace("20000002");
  // The archive refuses the second one: neither is soft-deleted.
  db_.Exec(
      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "RAISE EXCEPTION 'refused'; END $$; "
      "CREATE TRIGGER refuse BEFORE INSERT ON scb.arbetsstalle_archive FOR EACH ROW "
      "WHEN (NEW.cfar_nr = '20000002') EXECUTE FUNCTION refuse()");
  ArbetstalleImporter again(pool_, api_, {});
  auto failed = again.SyncByPrefix(Context());
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().Message().find("soft-deleting missing records: "), std::string::npos)
      << failed.error().Message();
  // 20000001 could have been archived without trouble, but it is rolled back together with the
  // refused one.
  EXPECT_EQ(Count("SELECT count(*) FROM scb.arbetsstalle WHERE deleted_at IS NOT NULL"), "0");
  EXPECT_EQ(Count("SELECT count(*) FROM scb.arbetsstalle_archive"), "0");

  // With the trigger gone the same two workplaces must still be found missing, which holds only if
  // the failed run left nothing half done.
  db_.Exec("DROP TRIGGER refuse ON scb.arbetsstalle_archive");
  ArbetstalleImporter last(pool_, api_, {});
  auto done = last.SyncByPrefix(Context());
  ASSERT_TRUE(done.ok()) << done.error().Message();
  EXPECT_EQ(done->deleted, 2);
  EXPECT_EQ(Count("SELECT count(*) FROM scb.arbetsstalle_changelog WHERE operation = 'DELETE'"),
            "2");
}

}  // namespace
}  // namespace dv::importer::scbimp
