// The entity client: its defaults, the debug client that reports every statement, running a
// mutation of any entity, closing; and what a mutation reaches through its configuration: the
// ids it is meant for and the once-only read of the stored row.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "entity/bvarsredovisningfile_ops.h"
#include "entity/client.h"
#include "entity/schema/entities.h"
#include "entity/sql/logging_driver.h"
#include "support/entity_db.h"
#include "support/entity_samples.h"

namespace dv::entity {
namespace {

namespace f = bvarsredovisningfile;
using testsupport::EntityDB;
using Lines = std::vector<std::string>;

// Returns a builder that is not saved yet, so a test can still choose between Save, SaveX and
// ExecX. The fiscal year comes from NewFile and is 2023, as the insert arguments expected below
// show.
BvArsredovisningFileCreate File(const Client& c, const std::string& org) {
  return testing::NewFile(c.bv_arsredovisning_file, org);
}

TEST(Client, DefaultsOfANewClient) {
  EntityDB t;
  const Config& c = *t.client.Config();
  EXPECT_FALSE(c.debug);
  // The log function must be callable even when debugging is off and none was given.
  ASSERT_TRUE(static_cast<bool>(c.log));
  for (const schema::Entity* e : schema::Entities()) {
    EXPECT_TRUE(c.hooks->Of(e->id).empty());
    EXPECT_TRUE(c.inters->Of(e->id).empty());
    EXPECT_EQ(c.SchemaOf(e->id), e->schema);
  }
  // Two clients have registries of their own.
  Client other = NewClient(Driver(t.rec));
  // This hook hands back the next handler unchanged; it is there to be counted, once in this
  // client's registry and not at all in the other's.
  t.client.Use([](MutationHandler next) { return next; });
  EXPECT_TRUE(other.bv_arsredovisning_file.Hooks().empty());
  EXPECT_EQ(t.client.bv_arsredovisning_file.Hooks().size(), 1u);

  // A client can be built without a driver. The error comes as the result of Save, not while the
  // builder is being filled.
  Client none = NewClient();
  auto r = File(none, "5560000001").Save(Context());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "entity: the client has no driver");
}

TEST(Client, AlternateSchemaNamesQualifyTheTables) {
  EntityDB t;
  t.db.Exec("CREATE SCHEMA elsewhere");
  // LIKE with INCLUDING ALL copies columns, defaults and indexes but no rows and no foreign keys,
  // so the copy accepts the same insert and starts empty.
  t.db.Exec(
      "CREATE TABLE elsewhere.arsredovisning_files (LIKE "
      "bolagsverket.arsredovisning_files INCLUDING ALL)");
  internal::SchemaConfig schemas;
  schemas.bv_arsredovisning_file = "elsewhere";
  t.Reopen({AlternateSchema(schemas)});
  File(t.client, "5560000001").ExecX(Context());
  EXPECT_EQ(t.db.Value("SELECT count(*) FROM elsewhere.arsredovisning_files"), "1");
  EXPECT_EQ(t.db.Value("SELECT count(*) FROM bolagsverket.arsredovisning_files"), "0");
}

// Log lines with the transaction identifiers replaced.
Lines Normalised(const Lines& log) {
  // Matches a version 4 UUID in lower case: the third group starts with 4 and the fourth with 8,
  // 9, a or b. Another form would stay in the line and fail the comparison.
  static const std::regex kUuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  Lines out;
  for (const auto& l : log) out.push_back(std::regex_replace(l, kUuid, "ID"));
  return out;
}

TEST(Client, DebugReportsEveryStatement) {
  // Declared before the fixture, because the client's log function holds a reference to it and the
  // fixture is destroyed first.
  Lines log;
  EntityDB t({Log([&log](std::string_view s) { log.emplace_back(s); })});
  Context ctx;
  t.client.bv_arsredovisning_file.Query().CountX(ctx);
  EXPECT_TRUE(log.empty());  // the client itself does not report

  Client debug = t.client.Debug();
  debug.bv_arsredovisning_file.Query().Where(f::OrgNr("x")).CountX(ctx);
  EXPECT_EQ(log, Lines{"driver.Query: query=SELECT COUNT(\"arsredovisning_files\".\"id\") FROM "
                       "\"bolagsverket\".\"arsredovisning_files\" WHERE "
                       "\"arsredovisning_files\".\"org_nr\" = $1 args=[x]"});
  log.clear();
  debug.Debug().bv_arsredovisning_file.Query().CountX(ctx);  // wrapped twice: reported twice
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], log[1]);
  log.clear();

  // The transaction is opened from the debug client, so its start, its insert and its commit are
  // each reported: three lines.
  auto tx = debug.Tx(ctx);
  ASSERT_TRUE(tx.ok());
  auto rec = File(tx->Client(), "5560000001").SaveX(ctx);
  ASSERT_TRUE(tx->Commit().ok());
  // The raw lines are kept as well, because replacing the identifiers hides whether they agree.
  // The last check cuts 36 characters from the first and third raw lines, starting after
  // "driver.Tx(" (10) and "Tx(" (3).
  const Lines got = Normalised(log);
  ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(log);
  EXPECT_EQ(got[0], "driver.Tx(ID): started");
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(
      got[1].rfind("Tx(ID).Query: query=INSERT INTO \"bolagsverket\".\"arsredovisning_files\"", 0),
      0u);
  // The expected text stops after the parse status, since the creation and update times that
  // follow differ from run to run.
  EXPECT_NE(
      got[1].find(
          " args=[5560000001 2023 5560000001_2023.xhtml /reports/5560000001/2023 false pending "),
      std::string::npos)
      << got[1];
  EXPECT_EQ(got[2], "Tx(ID): committed");
  // One identifier for the whole transaction.
  EXPECT_EQ(log[0].substr(10, 36), log[2].substr(3, 36));

  log.clear();
  // Debugging can also be chosen at construction. Debug() stands before Log() here and the lines
  // still reach this function, so the log function may follow it.
  Client from_start =
      NewClient(Driver(t.rec), Debug(), Log([&log](std::string_view s) { log.emplace_back(s); }));
  from_start.bv_arsredovisning_file.DeleteOne(rec).ExecX(ctx);
  EXPECT_EQ(log, Lines{"driver.Exec: query=DELETE FROM \"bolagsverket\".\"arsredovisning_files\" "
                       "WHERE \"arsredovisning_files\".\"id\" = $1 args=[" +
                       std::to_string(rec.id) + "]"});
  EXPECT_EQ(sql::NewUUID().size(), 36u);
  EXPECT_NE(sql::NewUUID(), sql::NewUUID());
}

TEST(Client, MutateRunsAMutationOfAnyEntity) {
  EntityDB t;
  Context ctx;
  // A null mutation is answered with an error result.
  auto none = t.client.Mutate(ctx, nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "entity: unknown mutation type <nil>");

  auto create = File(t.client, "5560000001");
  // Mutate takes a pointer into the builder, so the builder is a named variable that lives through
  // the call. The result has no static type, hence the type name check before As.
  auto created = t.client.Mutate(ctx, &create.Mutation().Generic());
  ASSERT_TRUE(created.ok()) << created.error().Message();
  EXPECT_EQ(created->TypeName(), "BvArsredovisningFile");
  const auto id = created->As<BvArsredovisningFile>().id;

  // Built by hand and without a predicate, this update covers the whole table; one row exists, so
  // the count is 1.
  Mutation update(t.client.Config(), f::kDescriptor, MutationOp::kOpUpdate);
  ASSERT_TRUE(update.SetField("page_count", FieldValue::Int(4)).ok());
  auto changed = t.client.Mutate(ctx, &update);
  ASSERT_TRUE(changed.ok()) << changed.error().Message();
  EXPECT_EQ(changed->Count(), 1);

  Mutation gone(t.client.Config(), f::kDescriptor, MutationOp::kOpDeleteOne);
  gone.SetID(424242);
  gone.Where([](sql::Selector& s) { s.Where(sql::EQ(s.C("id"), sql::Arg::Int(424242))); });
  auto zero = t.client.Mutate(ctx, &gone);
  ASSERT_TRUE(zero.ok());  // no row: 0, no error
  EXPECT_EQ(zero->Count(), 0);

  // The number 3 is not an operation the runner knows, so it is refused with the number in the
  // message.
  Mutation odd(t.client.Config(), f::kDescriptor, static_cast<MutationOp>(3));
  EXPECT_EQ(t.client.Mutate(ctx, &odd).error().Message(),
            "entity: unknown BvArsredovisningFile mutation op: \"Op(3)\"");
  // Reading the row back shows that the update reached it and that the two later mutations left it
  // in place.
  EXPECT_EQ(t.client.bv_arsredovisning_file.GetX(ctx, id).page_count, 4);
}

TEST(Client, CloseClosesThePool) {
  EntityDB t;
  ASSERT_TRUE(t.client.Close().ok());
  auto r = t.client.bv_arsredovisning_file.Query().Count(Context());
  EXPECT_FALSE(r.ok());
}

TEST(MutationAccess, IDsOfTheRowsMeant) {
  EntityDB t;
  Context ctx;
  auto a = File(t.client, "5560000001").SaveX(ctx);
  auto b = File(t.client, "5560000002").SaveX(ctx);
  // An update without a predicate means all rows. The ids are expected in the order the rows were
  // created.
  auto all = t.client.bv_arsredovisning_file.Update().Mutation();
  EXPECT_EQ(all->IDs(ctx).value(), (std::vector<std::int64_t>{a.id, b.id}));
  // Here the predicate decides: the organisation number matches the second row alone.
  Mutation m(t.client.Config(), f::kDescriptor, MutationOp::kOpDelete);
  m.Where(f::OrgNr("5560000002").fn);
  EXPECT_EQ(m.IDs(ctx).value(), std::vector<std::int64_t>{b.id});
  EXPECT_EQ(t.client.bv_arsredovisning_file.UpdateOneID(b.id).Mutation()->IDs(ctx).value(),
            std::vector<std::int64_t>{b.id});
}

TEST(MutationAccess, OldValuesAreReadOnce) {
  EntityDB t;
  Context ctx;
  auto a = File(t.client, "5560000001").SaveX(ctx);
  {
    auto missing = t.client.bv_arsredovisning_file.UpdateOneID(424242);
    // Empties the record of statements, so the count at the end of this block covers just the two
    // reads of old values.
    t.rec->Reset();
    auto first = missing.Mutation().OldOrgNr(ctx);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().Message(),
              "querying old value for OldOrgNr: entity: bv_arsredovisning_file not found");
    EXPECT_TRUE(first.error().Is(ErrorKind::kNotFound));
    // The failed read is remembered too. The second accessor gives the same not-found error under
    // its own name without asking the database again.
    EXPECT_EQ(missing.Mutation().OldFiscalYear(ctx).error().Message(),
              "querying old value for OldFiscalYear: entity: bv_arsredovisning_file not found");
    EXPECT_EQ(t.TakeQueries().size(), 1u);  // one read for both
  }
  {
    // Asked before the save, the old value is read from the stored row, even though a new one is
    // already set on the builder.
    auto before = t.client.bv_arsredovisning_file.UpdateOneID(a.id).SetOrgNr("5560000009");
    EXPECT_EQ(before.Mutation().OldOrgNr(ctx).value(), "5560000001");
    ASSERT_TRUE(before.Exec(ctx).ok());
    EXPECT_EQ(before.Mutation().OldOrgNr(ctx).value(), "5560000001");  // kept after the save
  }
  {
    // Here the old value is first asked for after the save, when the row already holds the new
    // number, so the read is refused.
    auto after = t.client.bv_arsredovisning_file.UpdateOneID(a.id).SetOrgNr("5560000008");
    ASSERT_TRUE(after.Exec(ctx).ok());
    EXPECT_EQ(after.Mutation().OldOrgNr(ctx).error().Message(),
              "querying old value for OldOrgNr: querying old values post mutation is not "
              "allowed");
  }
  {
    // From a record: the record's values, not the database's.
    auto rec = t.client.bv_arsredovisning_file.GetX(ctx, a.id);
    // The blocks build on each other: the record holds 5560000008 from the save above. The row is
    // then changed directly, so getting that number back shows the record was the source.
    auto b = t.client.bv_arsredovisning_file.UpdateOne(rec);
    t.db.Exec("UPDATE bolagsverket.arsredovisning_files SET org_nr = 'changed'");
    t.rec->Reset();
    EXPECT_EQ(b.Mutation().OldOrgNr(ctx).value(), "5560000008");
    EXPECT_TRUE(t.TakeQueries().empty());
  }
  {
    // Many threads asking at once: one read.
    auto b = t.client.bv_arsredovisning_file.UpdateOneID(a.id);
    t.rec->Reset();
    // The threads share one mutation and hold references to locals, so they must be joined before
    // the block ends. The counter is atomic because eight threads raise it.
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        if (b.Mutation().OldOrgNr(ctx).ok()) ++ok;
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok.load(), 8);
    EXPECT_EQ(t.TakeQueries().size(), 1u);
  }
}

TEST(MutationAccess, ClientOfAMutationWorksWhereTheMutationRuns) {
  EntityDB t;
  Context ctx;
  // Starts at -1 so that a hook that did not run can be told from one that counted no rows.
  std::int64_t seen = -1;
  t.client.bv_arsredovisning_file.Use([&seen, &ctx](MutationHandler next) -> MutationHandler {
    return [&seen, &ctx, next](const Context& c, Mutation& m) -> Result<Value> {
      // The rest of the chain runs first, so the row is already written when it is counted. A
      // client outside the transaction would count 0, since nothing is committed yet.
      DV_ASSIGN(Value v, next(c, m));
      seen = m.Client().bv_arsredovisning_file.Query().CountX(ctx);
      return v;
    };
  });
  // The hook was registered on the outer client and still runs for a mutation made through the
  // transaction's client.
  auto tx = t.client.Tx(ctx);
  File(tx->Client(), "5560000001").ExecX(ctx);
  EXPECT_EQ(seen, 1);  // the row written in the transaction
  ASSERT_TRUE(tx->Rollback().ok());
}

}  // namespace
}  // namespace dv::entity
