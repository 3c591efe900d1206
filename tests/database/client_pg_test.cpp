// The database client as commands use it: opening from the configuration, liveness,
// closing, and the two all-or-nothing helpers.
#include "database/client.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "common/settings/store.h"
#include "config/defaults.h"
#include "entity/bvarsredovisningdownload_ops.h"
#include "entity/tx.h"
#include "support/pg.h"
#include "support/tcp.h"

namespace dv::database {
namespace {

using testsupport::PgDatabase;

// Plain SQL on the transaction's own connection.
Status SqlIn(entity::Tx& tx, const Context& ctx, const std::string& sql) {
  // The driver comes from the transaction's own config, so the statement commits or rolls back
  // together with whatever else the transaction did.
  auto drv = entity::TxDriverOf(*tx.Config());
  if (!drv) return MakeError("not in a transaction");
  // The value of a successful Exec is dropped; callers learn only whether the statement ran.
  auto n = drv->Exec(ctx, sql, {});
  if (!n.ok()) return std::move(n).error();
  return {};
}

// The configuration as a run without file, environment or flags has it, plus overrides.
class ClientTest : public ::testing::Test {
 protected:
  // Reset comes first so that an override left by an earlier test cannot outlive it, then the
  // defaults are loaded afresh.
  void SetUp() override {
    common::settings::Global().Reset();
    config::SetDefaults();
  }
  void TearDown() override { common::settings::Global().Reset(); }
  // Overrides a key by replacing its default. Call it before NewClient, which takes the URL and
  // the pool limits from the store.
  static void Set(std::string_view key, common::settings::Value v) {
    common::settings::Global().SetDefault(key, std::move(v));
  }
};

// Throws instead of asserting, because the fatal ASSERT macros need a function returning void.
// GoogleTest reports the exception as a failure of the running test.
std::unique_ptr<Client> ClientFor(const std::string& url) {
  auto c = NewClientWithURL(url);
  if (!c.ok()) throw std::runtime_error(c.error().Message());
  return std::move(c).value();
}

// Replaces the table instead of altering it, so that it has exactly the given columns. CASCADE
// also removes objects that depend on the old table. `columns` is pasted into the statement as it
// stands and must be a complete column list.
void CreateEnterpriseTable(const PgDatabase& db, const std::string& columns) {
  db.Exec("CREATE SCHEMA IF NOT EXISTS scb");
  db.Exec("DROP TABLE IF EXISTS scb.foretag CASCADE");
  db.Exec("CREATE TABLE scb.foretag (" + columns + ")");
}

TEST_F(ClientTest, PoolLimitsComeFromTheConfiguration) {
  // Nothing has to listen on this port: opening does not connect, and only the options are read.
  auto defaults = ClientFor("postgres://u@127.0.0.1:1/db");
  const auto& o = defaults->DB().Options();
  EXPECT_EQ(o.max_open, 25);
  EXPECT_EQ(o.max_idle, 10);
  EXPECT_EQ(o.max_lifetime, std::chrono::minutes(30));
  EXPECT_EQ(o.max_idle_time, std::chrono::minutes(5));

  PgDatabase db;
  Set("database.max_open_connections", std::int64_t{5});
  // The lifetime is given as text, so this also covers parsing "0s" into a zero duration.
  Set("database.conn_max_lifetime", std::string("0s"));
  Set("database.url", db.Url());
  auto c = NewClient();
  ASSERT_TRUE(c.ok());
  auto& pool = (*c)->DB();
  EXPECT_EQ(pool.Options().max_open, 5);
  EXPECT_EQ(pool.Options().max_lifetime, common::Duration::zero());
  // With an open limit of 5 and an idle limit of 10, at most 5 stay idle.
  {
    // Holding all five at once forces the pool to open five connections; acquiring and releasing
    // in turn could reuse a single one. Nothing is released until the scope ends, so the loop must
    // not go beyond max_open.
    std::vector<Conn> held;
    for (int i = 0; i < 5; ++i) held.push_back(std::move(pool.Acquire(Context())).value());
    EXPECT_EQ(pool.Stats().open, 5);
  }
  EXPECT_EQ(pool.Stats().idle, 5);
  // No connection is held any more, so closing takes the open count from 5 straight to 0.
  EXPECT_TRUE((*c)->Close().ok());
  EXPECT_EQ(pool.Stats().open, 0);
}

TEST_F(ClientTest, OpeningNeverConnectsPingDoes) {
  const int port = testsupport::ClosedPort();
  auto c = NewClientWithURL("postgres://dorvelanth:pw@127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_TRUE(c.ok());
  auto st = (*c)->Ping(Context());
  ASSERT_FALSE(st.ok());
  // The expected text is one line: the line break libpq puts before "Is the server running" shows
  // up as a space.
  EXPECT_EQ(st.error().Message(), "connection to server at \"127.0.0.1\", port " +
                                      std::to_string(port) +
                                      " failed: Connection refused Is the server running on that "
                                      "host and accepting TCP/IP connections?");
  EXPECT_TRUE((*c)->Close().ok());
}

TEST_F(ClientTest, PingNeedsTheEnterpriseTable) {
  PgDatabase db;
  auto c = ClientFor(db.Url());
  // The migrated table as declared.
  EXPECT_TRUE(c->Ping(Context()).ok());
  db.Exec("DROP TABLE IF EXISTS scb.foretag CASCADE");
  // The server is still reachable here, so this failure shows that Ping queries the table and does
  // more than open a connection.
  auto missing = c->Ping(Context());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "ERROR: relation \"scb.foretag\" does not exist (SQLSTATE 42P01)");
  // Columns other than the declared ones still count as alive.
  CreateEnterpriseTable(db, "id bigserial PRIMARY KEY, something_else text");
  EXPECT_TRUE(c->Ping(Context()).ok());
  // Ping has just passed on the empty table; now there is a row without the declared columns, and
  // it must pass again.
  db.Exec("INSERT INTO scb.foretag (something_else) VALUES ('x')");
  EXPECT_TRUE(c->Ping(Context()).ok());
  // With a zero timeout the deadline has passed before Ping can do any work, so the error is the
  // context's own and not one from the server.
  auto expired = c->Ping(Context().WithTimeout(common::Duration::zero()));
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error().Message(), "context deadline exceeded");
}

TEST_F(ClientTest, WithTxCommitsOrRollsBack) {
  PgDatabase db;
  db.Exec("CREATE TABLE t (x int PRIMARY KEY)");
  auto c = ClientFor(db.Url());
  const Context ctx;
  // Counts through the fixture and not through the transaction, so it sees committed rows only.
  // Value yields text, hence the quoted numbers below.
  auto count = [&] { return db.Value("SELECT count(*) FROM t"); };

  ASSERT_TRUE(c->WithTx(ctx, [&](entity::Tx& tx) -> Status {
                 // DV_TRY leaves the lambda with the error if the first insert fails. Returning an
                 // OK status is what makes WithTx commit.
                 DV_TRY(SqlIn(tx, ctx, "INSERT INTO t VALUES (1)"));
                 return SqlIn(tx, ctx, "INSERT INTO t VALUES (2)").ok() ? Status()
                                                                      : MakeError("insert");
               }).ok());
  EXPECT_EQ(count(), "2");

  // The function's error comes back unchanged and nothing it did stays.
  const Error mine("validating batch 3: bad row", ErrorKind::kValidation);
  auto st = c->WithTx(ctx, [&](entity::Tx& tx) -> Status {
    DV_TRY(SqlIn(tx, ctx, "INSERT INTO t VALUES (3)"));
    return mine;
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "validating batch 3: bad row");
  // The kind is checked as well as the text, since callers may branch on it and a rebuilt error
  // could lose it.
  EXPECT_TRUE(st.error().Is(ErrorKind::kValidation));
  EXPECT_EQ(count(), "2");

  // A throwing function: rolled back, and the exception goes on.
  EXPECT_THROW((void)c->WithTx(ctx,
                               [&](entity::Tx& tx) -> Status {
                                 DV_TRY(SqlIn(tx, ctx, "INSERT INTO t VALUES (4)"));
                                 // Thrown after a successful insert, so there is real work to
                                 // undo: a count of 3 would mean row 4 had stayed.
                                 throw std::runtime_error("boom");
                               }),
               std::runtime_error);
  EXPECT_EQ(count(), "2");

  // SafeTx turns it into an error.
  auto safe = c->SafeTx(ctx, [&](entity::Tx& tx) -> Status {
    DV_TRY(SqlIn(tx, ctx, "INSERT INTO t VALUES (5)"));
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(safe.ok());
  // The exception's what() text follows a fixed prefix, so the cause is still readable in the
  // returned error.
  EXPECT_EQ(safe.error().Message(), "transaction panic: boom");
  EXPECT_EQ(count(), "2");
  // One commit, one returned error and two exceptions lie behind this line; each path must have
  // given its connection back.
  EXPECT_EQ(c->DB().Stats().in_use, 0);
}

TEST_F(ClientTest, WithTxRunsTheEntityClientsInOneTransaction) {
  PgDatabase db;
  auto c = ClientFor(db.Url());
  const Context ctx;
  auto downloads = [&] {
    return db.Value("SELECT count(*) FROM bolagsverket.arsredovisning_downloads");
  };
  // Saves through the entity client that hangs on the transaction, not through one on the pool.
  // The result goes back to the caller, where DV_TRY turns a failed save into a rollback.
  auto create = [&](entity::Tx& tx, const char* name) {
    return tx.bv_arsredovisning_download.Create()
        .SetZipFilename(name)
        .SetZipURL(std::string("https://example.invalid/") + name)
        .SetZipDate(entity::schema::Now())
        .Save(ctx);
  };
  ASSERT_TRUE(c->WithTx(ctx, [&](entity::Tx& tx) -> Status {
                 DV_TRY(create(tx, "a.zip"));
                 DV_TRY(create(tx, "b.zip"));
                 return {};
               }).ok());
  EXPECT_EQ(downloads(), "2");
  auto st = c->WithTx(ctx, [&](entity::Tx& tx) -> Status {
    // This save succeeds before the error is returned. The count staying at 2 therefore shows that
    // entity writes are undone too, not just plain SQL.
    DV_TRY(create(tx, "c.zip"));
    return MakeError("second thoughts");
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "second thoughts");
  EXPECT_EQ(downloads(), "2");
}

TEST_F(ClientTest, TransactionFailuresNameTheirStep) {
  PgDatabase db;
  // A plain UNIQUE would already reject the second 1 inside the function, and the commit step
  // would never be reached.
  db.Exec("CREATE TABLE d (x int CONSTRAINT d_x UNIQUE DEFERRABLE INITIALLY DEFERRED)");
  auto c = ClientFor(db.Url());
  const Context ctx;

  // The constraint is checked at commit.
  auto commit = c->WithTx(ctx, [&](entity::Tx& tx) -> Status {
    DV_TRY(SqlIn(tx, ctx, "INSERT INTO d VALUES (1), (1)"));
    return {};
  });
  ASSERT_FALSE(commit.ok());
  // rfind with position 0 can match only at the start, so this is a prefix test; whatever follows
  // the constraint name is left open.
  EXPECT_EQ(commit.error().Message().rfind("committing transaction: ERROR: duplicate key value "
                                           "violates unique constraint \"d_x\"",
                                           0),
            0u)
      << commit.error().Message();
  EXPECT_EQ(db.Value("SELECT count(*) FROM d"), "0");

  // The function fails because its connection died; the rollback cannot run either.
  auto both = c->WithTx(ctx, [&](entity::Tx& tx) -> Status {
    // The session ends itself, so this Exec fails and DV_TRY returns its error. The rollback then
    // fails on the same dead connection, and its text is appended to the first error, which is why
    // the check below searches inside the message.
    DV_TRY(SqlIn(tx, ctx, "SELECT pg_terminate_backend(pg_backend_pid())"));
    return {};
  });
  ASSERT_FALSE(both.ok());
  EXPECT_NE(both.error().Message().find(": rolling back transaction: database connection is "
                                        "broken"),
            std::string::npos)
      << both.error().Message();

  // No transaction without a server.
  auto none =
      ClientFor("postgres://u@127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/x");
  // The function itself would succeed, so an error here can come only from starting the
  // transaction.
  auto start = none->WithTx(ctx, [](entity::Tx&) -> Status { return {}; });
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.error().Message().rfind(
                "starting transaction: entity: starting a transaction: connection to server at", 0),
            0u)
      << start.error().Message();
}

TEST_F(ClientTest, CloseWithLogIsQuietOnSuccess) {
  PgDatabase db;
  auto c = ClientFor(db.Url());
  // Runs a statement first so that the pool has a connection to close; otherwise the open count of
  // 0 below would prove nothing.
  ASSERT_TRUE(c->DB().Exec(Context(), "SELECT 1").ok());
  std::ostringstream err;
  CloseWithLog(*c, err);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(c->DB().Stats().open, 0);
  // A closed pool refuses the statement instead of opening a new connection for it.
  EXPECT_EQ(c->DB().Exec(Context(), "SELECT 1").error().Message(), "database is closed");
}

}  // namespace
}  // namespace dv::database
