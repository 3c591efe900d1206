// Transactions of the data-access layer: commit and rollback with their hooks, statements
// after the end, nesting, the transaction rolled back when dropped, builders that run their own
// transaction inside one, and transactions reached from a mutation.
#include <gtest/gtest.h>

#include "entity/bvarsredovisningfile_ops.h"
#include "entity/client.h"
#include "entity/tx.h"
#include "support/entity_db.h"
#include "support/entity_samples.h"
#include "support/tcp.h"

namespace dv::entity {
namespace {

namespace f = bvarsredovisningfile;
using testsupport::EntityDB;
using Log = std::vector<std::string>;

// Returns the create builder unsaved, so each test picks Save, SaveX or ExecX itself. The client
// passed in decides whether the insert runs on its own or inside an open transaction.
BvArsredovisningFileCreate File(const BvArsredovisningFileClient& c, const std::string& org) {
  return testing::NewFile(c, org);
}

// Reads through t.db and not through the transaction, so it sees committed rows only: with one
// insert pending in an open transaction it still gives "0". The count comes back as text.
std::string Count(const EntityDB& t) {
  return t.db.Value("SELECT count(*) FROM bolagsverket.arsredovisning_files");
}

TEST(Tx, CommitMakesTheWorkVisible) {
  EntityDB t;
  Context ctx;
  auto tx = t.client.Tx(ctx);
  ASSERT_TRUE(tx.ok()) << tx.error().Message();
  auto rec = File(tx->bv_arsredovisning_file, "5560000001").SaveX(ctx);
  // An update of one row begins its own transaction on the transaction's driver: the same one.
  ASSERT_TRUE(tx->bv_arsredovisning_file.UpdateOne(rec).SetPageCount(2).Exec(ctx).ok());
  EXPECT_EQ(tx->bv_arsredovisning_file.Query().CountX(ctx), 1);
  EXPECT_EQ(Count(t), "0");  // not yet for others
  ASSERT_TRUE(tx->Commit().ok());
  EXPECT_EQ(Count(t), "1");
  EXPECT_EQ(t.db.Value("SELECT page_count FROM bolagsverket.arsredovisning_files"), "2");
  // UpdateOne asks for a transaction of its own, so a count of 2 here would mean it had not joined
  // the open one.
  const auto st = t.rec->Statements();
  EXPECT_EQ(
      std::count_if(st.begin(), st.end(),
                    [](const auto& s) { return s.kind == sql::RecordedStatement::Kind::kBegin; }),
      1);
}

TEST(Tx, RollbackLeavesNothing) {
  EntityDB t;
  Context ctx;
  auto tx = t.client.Tx(ctx);
  ASSERT_TRUE(tx.ok());
  File(tx->bv_arsredovisning_file, "5560000001").ExecX(ctx);
  ASSERT_TRUE(tx->Rollback().ok());
  EXPECT_EQ(Count(t), "0");
}

TEST(Tx, EndedTransactionsRefuseFurtherWork) {
  EntityDB t;
  Context ctx;
  {
    auto tx = t.client.Tx(ctx);
    ASSERT_TRUE(tx->Commit().ok());
    auto late = File(tx->bv_arsredovisning_file, "5560000001").Save(ctx);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().Message(), "entity: transaction has already been committed");
    EXPECT_EQ(tx->Commit().error().Message(), "entity: transaction has already been committed");
    Log log;
    // A hook added after the end still runs, because hooks wrap the innermost step and it is that
    // step which reports the ended state. The log therefore gets its entry although Rollback
    // fails.
    tx->OnRollback([&log](RollbackFunc next) -> RollbackFunc {
      return [&log, next](const Context& c, entity::Tx& x) {
        log.push_back("rollback hook");
        return next(c, x);
      };
    });
    EXPECT_EQ(tx->Rollback().error().Message(), "entity: transaction has already been committed");
    EXPECT_EQ(log, Log{"rollback hook"});
  }
  {
    auto tx = t.client.Tx(ctx);
    ASSERT_TRUE(tx->Rollback().ok());
    // Reads are refused as well as writes. The message tells how the transaction ended, not which
    // call was refused.
    EXPECT_EQ(tx->bv_arsredovisning_file.Query().Count(ctx).error().Message(),
              "entity: transaction has already been rolled back");
  }
  EXPECT_EQ(Count(t), "0");
  // Commit and Rollback must each hand the connection back to the pool; a leaked one would still
  // be counted here.
  EXPECT_EQ(t.pg->Pool().Stats().in_use, 0);
}

TEST(Tx, DroppedWithoutCommitRollsBack) {
  EntityDB t;
  Context ctx;
  BvArsredovisningFile kept;
  {
    auto tx = t.client.Tx(ctx);
    ASSERT_TRUE(tx.ok());
    kept = File(tx->bv_arsredovisning_file, "5560000001").SaveX(ctx);
    // The open transaction holds one connection until it ends, here by leaving the block without
    // Commit or Rollback.
    EXPECT_EQ(t.pg->Pool().Stats().in_use, 1);
  }
  // The record outlives the transaction, which is nevertheless ended and its connection back.
  EXPECT_EQ(Count(t), "0");
  EXPECT_EQ(t.pg->Pool().Stats().in_use, 0);
  // The saved record still points at the transaction's driver. Using it must give the ended error
  // and must not run the statement on another connection.
  EXPECT_EQ(kept.config->driver->Exec(ctx, "SELECT 1", {}).error().Message(),
            "entity: transaction has already been rolled back");
}

TEST(Tx, TransactionsDoNotNest) {
  EntityDB t;
  Context ctx;
  auto tx = t.client.Tx(ctx);
  ASSERT_TRUE(tx.ok());
  Client& inner = tx->Client();
  EXPECT_EQ(&inner, &tx->Client());
  // An explicit begin on the transaction's client is refused, unlike the begin inside UpdateOne,
  // which joins. The refusal leaves the outer transaction usable, as the insert and commit below
  // show.
  auto nested = inner.Tx(ctx);
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error().Message(), "entity: cannot start a transaction within a transaction");
  File(inner.bv_arsredovisning_file, "5560000001").ExecX(ctx);  // runs in the transaction
  ASSERT_TRUE(tx->Commit().ok());
  EXPECT_EQ(Count(t), "1");
}

TEST(Tx, CommitHooksWrapTheCommitFirstRegisteredOutermost) {
  EntityDB t;
  Context ctx;
  Log log;
  auto tx = t.client.Tx(ctx);
  // Three layers: the outer call fixes the name, the middle one receives the next step, the inner
  // one runs at the commit. The name is captured by value because the inner function outlives this
  // call; log and t are captured by reference and so are declared before tx.
  auto hook = [&log, &t](std::string name) {
    return [&log, &t, name](CommitFunc next) -> CommitFunc {
      return [&log, &t, name, next](const Context& c, entity::Tx& x) {
        log.push_back(name + " before, rows " + Count(t));
        // Code ahead of this call sees the state before the commit, code after it the result.
        // Returning st passes a failure on to the outer hooks.
        Status st = next(c, x);
        log.push_back(name + " after, rows " + Count(t));
        return st;
      };
    };
  };
  tx->OnCommit(hook("A"));
  tx->OnCommit(hook("B"));
  File(tx->bv_arsredovisning_file, "5560000001").ExecX(ctx);
  ASSERT_TRUE(tx->Commit().ok());
  // The row count turns from 0 to 1 between the two B entries, so the real commit sits innermost,
  // inside both hooks.
  EXPECT_EQ(log,
            (Log{"A before, rows 0", "B before, rows 0", "B after, rows 1", "A after, rows 1"}));
}

TEST(Tx, AHookThatDoesNotCommitKeepsTheTransactionOpen) {
  EntityDB t;
  Context ctx;
  auto tx = t.client.Tx(ctx);
  // The hook drops the step it is given, so the commit is never reached and its own error becomes
  // the result of Commit.
  tx->OnCommit([](CommitFunc) -> CommitFunc {
    return [](const Context&, entity::Tx&) { return Status(MakeError("not yet")); };
  });
  File(tx->bv_arsredovisning_file, "5560000001").ExecX(ctx);
  EXPECT_EQ(tx->Commit().error().Message(), "not yet");
  EXPECT_EQ(tx->bv_arsredovisning_file.Query().CountX(ctx), 1);  // still open
  ASSERT_TRUE(tx->Rollback().ok());
  EXPECT_EQ(Count(t), "0");
}

TEST(Tx, HooksRegisteredThroughAMutationRunAtTheCommit) {
  EntityDB t;
  Context ctx;
  Log log;
  t.client.bv_arsredovisning_file.Use([&log](MutationHandler next) -> MutationHandler {
    return [&log, next](const Context& c, Mutation& m) -> Result<Value> {
      // Outside a transaction m.Tx() fails and the hook returns that error before calling next, so
      // the row for 5560000001 is never inserted. That is why the final count is 1 and not 2.
      DV_ASSIGN(entity::Tx tx, m.Tx());
      // This tx is a local object that is gone when the mutation hook returns, yet the commit hook
      // added through it runs at the caller's Commit: both act on the same transaction.
      tx.OnCommit([&log](CommitFunc commit) -> CommitFunc {
        return [&log, commit](const Context& c2, entity::Tx& x) {
          log.push_back("committing");
          return commit(c2, x);
        };
      });
      return next(c, m);
    };
  });
  auto outside = File(t.client.bv_arsredovisning_file, "5560000001").Save(ctx);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().Message(), "entity: mutation is not running in a transaction");
  auto tx = t.client.Tx(ctx);
  File(tx->bv_arsredovisning_file, "5560000002").ExecX(ctx);
  EXPECT_TRUE(log.empty());
  ASSERT_TRUE(tx->Commit().ok());
  EXPECT_EQ(log, Log{"committing"});
  EXPECT_EQ(Count(t), "1");
}

TEST(Tx, HooksRegisteredLaterReachTheTransactionsBuilders) {
  EntityDB t;
  Context ctx;
  auto tx = t.client.Tx(ctx);
  Log log;
  // The hook is added to the outer client after the transaction began. The transaction's builders
  // must therefore share the client's hooks; a copy taken at the begin would leave the log empty.
  t.client.bv_arsredovisning_file.Use([&log](MutationHandler next) -> MutationHandler {
    return [&log, next](const Context& c, Mutation& m) -> Result<Value> {
      log.push_back("hook");
      return next(c, m);
    };
  });
  File(tx->bv_arsredovisning_file, "5560000001").ExecX(ctx);
  EXPECT_EQ(log, Log{"hook"});
  ASSERT_TRUE(tx->Commit().ok());
}

TEST(Tx, StartFailuresAndOptions) {
  Context ctx;
  // Opening the pool succeeds although nothing listens on the port; the failure first shows when
  // Tx needs a connection.
  auto pool = database::Pool::Open(
      "postgres://dorvelanth@127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/x", {});
  ASSERT_TRUE(pool.ok());
  auto down = NewClient(Driver(std::make_shared<database::EntityDriver>(std::move(*pool))));
  auto tx = down.Tx(ctx);
  ASSERT_FALSE(tx.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the text depends on the system.
  EXPECT_EQ(tx.error().Message().rfind("entity: starting a transaction: ", 0), 0u)
      << tx.error().Message();

  EntityDB t;
  // The second option, true, makes the transaction read-only. The begin succeeds and only the
  // insert below is refused.
  auto ro = t.client.BeginTx(ctx, sql::TxOptions{sql::IsolationLevel::kSerializable, true});
  ASSERT_TRUE(ro.ok()) << ro.error().Message();
  auto w = File(ro->bv_arsredovisning_file, "5560000001").Save(ctx);
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().Message().find("read-only transaction"), std::string::npos)
      << w.error().Message();
  // PostgreSQL accepts a rollback after a failed statement, so the transaction can still be ended
  // in the normal way.
  EXPECT_TRUE(ro->Rollback().ok());
}

}  // namespace
}  // namespace dv::entity
