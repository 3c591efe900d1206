// The connection pool against a real PostgreSQL: limits, reuse, pinned sessions, statements,
// parameters, scanning and cancellation.
#include "database/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "support/pg.h"
#include "support/tcp.h"

namespace dv::database {
namespace {

using namespace std::chrono_literals;
using testsupport::PgDatabase;

Pool open_pool(const std::string& url, PoolOptions o = {}) {
  auto p = Pool::open(url, o);
  if (!p.ok()) throw std::runtime_error(p.error().message());
  return std::move(p).value();
}

int pid_of(Executor& e, const Context& ctx = Context()) {
  auto v = e.query_value<std::int32_t>(ctx, "SELECT pg_backend_pid()");
  if (!v.ok()) throw std::runtime_error(v.error().message());
  return *v;
}

TEST(Pool, OpeningConnectsNothingAndTheFirstStatementReports) {
  const int port = testsupport::closed_port();
  auto pool = open_pool("postgres://dorvelanth@127.0.0.1:" + std::to_string(port) + "/db");
  EXPECT_EQ(pool.stats().open, 0);
  auto r = pool.exec(Context(), "SELECT 1");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("Connection refused"), std::string::npos)
      << r.error().message();
  EXPECT_EQ(pool.stats().open, 0);

  // A URL the client library cannot use is reported the same way, by the first statement.
  auto bad = open_pool("postgres://u:s3cret@h:port/db");
  auto rb = bad.exec(Context(), "SELECT 1");
  ASSERT_FALSE(rb.ok());
  EXPECT_EQ(rb.error().message(), "invalid database URL: invalid port \":port\" after host");
}

TEST(Pool, ReusesIdleConnections) {
  PgDatabase db;
  auto pool = open_pool(db.url(), {.max_open = 2, .max_idle = 2});
  const int first = pid_of(pool);
  EXPECT_EQ(pid_of(pool), first);
  EXPECT_EQ(pid_of(pool), first);
  auto s = pool.stats();
  EXPECT_EQ(s.connects, 1);
  EXPECT_EQ(s.open, 1);
  EXPECT_EQ(s.idle, 1);
  EXPECT_EQ(s.in_use, 0);
}

TEST(Pool, OpenLimitMakesStatementsWait) {
  PgDatabase db;
  auto pool = open_pool(db.url(), {.max_open = 2, .max_idle = 2});
  std::atomic<int> most_open{0};
  std::vector<std::thread> threads;
  std::mutex mu;
  std::set<int> pids;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      auto rows = pool.query(Context(), "SELECT pg_backend_pid(), pg_sleep(0.2)");
      ASSERT_TRUE(rows.ok()) << rows.error().message();
      std::lock_guard lk(mu);
      pids.insert(*(*rows)[0].get<std::int32_t>(0));
      most_open = std::max(most_open.load(), pool.stats().open);
    });
  }
  for (auto& t : threads) t.join();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LE(most_open.load(), 2);
  EXPECT_LE(pids.size(), 2u);
  EXPECT_GE(took, 550ms);  // six sleeps of 0.2 s, two at a time
  EXPECT_GT(pool.stats().waits, 0);
  EXPECT_EQ(pool.stats().open, 2);
}

TEST(Pool, IdleLimit) {
  PgDatabase db;
  struct Case {
    int max_open, max_idle, held, want_idle;
  };
  // The open limit caps the idle limit; 0 or less keeps nothing idle.
  const Case cases[] = {{5, 10, 5, 5}, {0, 2, 5, 2}, {0, 0, 3, 0}, {3, -1, 3, 0}};
  for (const auto& c : cases) {
    auto pool = open_pool(db.url(), {.max_open = c.max_open, .max_idle = c.max_idle});
    {
      std::vector<Conn> held;
      for (int i = 0; i < c.held; ++i) {
        auto conn = pool.acquire(Context());
        ASSERT_TRUE(conn.ok()) << conn.error().message();
        held.push_back(std::move(conn).value());
      }
      EXPECT_EQ(pool.stats().in_use, c.held);
    }
    auto s = pool.stats();
    EXPECT_EQ(s.idle, c.want_idle) << c.max_open << "/" << c.max_idle;
    EXPECT_EQ(s.open, c.want_idle);
    EXPECT_EQ(s.closed_max_idle, c.held - c.want_idle);
  }
}

TEST(Pool, LifetimeAndIdleTime) {
  PgDatabase db;
  {
    // No age limit: the same connection after a pause.
    auto pool = open_pool(db.url(), {.max_open = 1, .max_idle = 1, .max_lifetime = 0s});
    const int pid = pid_of(pool);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pid_of(pool), pid);
  }
  {
    auto pool = open_pool(db.url(), {.max_open = 1, .max_idle = 1, .max_lifetime = 200ms});
    const int pid = pid_of(pool);
    std::this_thread::sleep_for(300ms);
    EXPECT_NE(pid_of(pool), pid);
    EXPECT_GE(pool.stats().closed_lifetime, 1);
  }
  {
    // An idle connection past its idle time is closed even when nobody asks for one.
    auto pool = open_pool(db.url(), {.max_open = 1, .max_idle = 1, .max_idle_time = 150ms});
    const int pid = pid_of(pool);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(pool.stats().open, 0);
    EXPECT_EQ(pool.stats().closed_idle_time, 1);
    // Its server process is gone too (the server needs a moment to notice).
    std::string left = "1";
    for (int i = 0; i < 50 && left != "0"; ++i) {
      left = db.value("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid));
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(left, "0");
  }
}

TEST(Pool, WaitingEndsWithTheContext) {
  PgDatabase db;
  auto pool = open_pool(db.url(), {.max_open = 1, .max_idle = 1});
  auto held = pool.acquire(Context());
  ASSERT_TRUE(held.ok());
  const auto start = std::chrono::steady_clock::now();
  auto r = pool.exec(Context().with_timeout(150ms), "SELECT 1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  EXPECT_TRUE(r.error().is(ErrorKind::DeadlineExceeded));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(pool.stats().waits, 1);
}

TEST(Pool, CloseRefusesWorkAndClosesConnectionsWhenTheyReturn) {
  PgDatabase db;
  auto pool = open_pool(db.url(), {.max_open = 3, .max_idle = 3});
  auto held = pool.acquire(Context());
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(pool.exec(Context(), "SELECT 1").ok());
  EXPECT_EQ(pool.stats().open, 2);
  EXPECT_TRUE(pool.close().ok());
  EXPECT_TRUE(pool.close().ok());
  EXPECT_EQ(pool.stats().open, 1);  // the pinned one is still out
  auto r = pool.exec(Context(), "SELECT 1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "database is closed");
  // Work already lent out finishes, then its connection closes.
  EXPECT_TRUE(held->exec(Context(), "SELECT 1").ok());
  EXPECT_TRUE(held->release().ok());
  EXPECT_EQ(pool.stats().open, 0);
}

TEST(Pool, ParametersAreBoundNeverSpliced) {
  PgDatabase db;
  auto pool = open_pool(db.url());
  const Context ctx;
  ASSERT_TRUE(pool.exec(ctx, "CREATE TABLE t (id bigint PRIMARY KEY, name text, n int)").ok());
  const std::string nasty = "x'); DROP TABLE t; --";
  auto ins = pool.exec(ctx, "INSERT INTO t VALUES ($1, $2, $3), ($4, $5, $6)",
                       {1, nasty, std::nullopt, 2, "b c", 7});
  ASSERT_TRUE(ins.ok()) << ins.error().message();
  EXPECT_EQ(*ins, 2);
  EXPECT_EQ(*pool.query_value<std::string>(ctx, "SELECT name FROM t WHERE id = $1", {1}), nasty);
  // A list matches with = ANY($1).
  auto rows = pool.query(ctx, "SELECT id FROM t WHERE name = ANY($1) ORDER BY id",
                         {std::vector<std::string>{nasty, "b c", "absent"}});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2);
  auto ids = pool.query_value<std::int64_t>(ctx, "SELECT sum(id) FROM t WHERE id = ANY($1)",
                                            {std::vector<std::int64_t>{2, 5}});
  ASSERT_TRUE(ids.ok()) << ids.error().message();
  EXPECT_EQ(*ids, 2);
  // Text that is not UTF-8 never reaches the server.
  auto bad = pool.exec(ctx, "INSERT INTO t VALUES (3, $1, NULL)", {std::string("a\xff")});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "parameter $1: value is not valid UTF-8");
  EXPECT_TRUE(bad.error().is(ErrorKind::Validation));
  EXPECT_EQ(*pool.query_value<std::int64_t>(ctx, "SELECT count(*) FROM t"), 2);
}

TEST(Pool, ScansTypedAndNullableValues) {
  PgDatabase db;
  auto pool = open_pool(db.url());
  const Context ctx;
  // The session's time zone does not change the instant read back.
  auto rows = pool.query(ctx,
                         "SELECT 42::bigint, 'åäö'::text, NULL::text, 1.5::float8, true, "
                         "timestamptz '2024-03-01 12:00:00.25+02', date '2024-02-29', "
                         "ARRAY['a','b c'], '\\x00ff'::bytea, NULL::bigint");
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 1);
  std::int64_t n = 0;
  std::string s;
  std::optional<std::string> none = "set";
  double f = 0;
  bool b = false;
  TimePoint ts, day;
  std::vector<std::string> arr;
  Bytes bytes;
  std::optional<std::int64_t> nothing = 5;
  auto st = (*rows)[0].scan(n, s, none, f, b, ts, day, arr, bytes, nothing);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(n, 42);
  EXPECT_EQ(s, "åäö");
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(f, 1.5);
  EXPECT_TRUE(b);
  using namespace std::chrono;
  EXPECT_EQ(ts, sys_days(year(2024) / 3 / 1) + hours(10) + milliseconds(250));
  EXPECT_EQ(day, TimePoint(sys_days(year(2024) / 2 / 29)));
  EXPECT_EQ(arr, (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(bytes.data, std::string("\x00\xff", 2));
  EXPECT_FALSE(nothing.has_value());

  // A NULL into a value that cannot hold one, and too few targets, are errors.
  std::string target;
  auto nul = (*rows)[0].scan_column(2, target);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().message(), "scanning column \"text\": value is NULL");
  EXPECT_EQ((*rows)[0].scan(n).error().message(), "scanning row: 1 targets for 10 columns");
  // Times round-trip through parameters in another time zone.
  auto conn = pool.acquire(ctx);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->set(ctx, "TimeZone", "America/Sao_Paulo").ok());
  auto back = conn->query_value<TimePoint>(ctx, "SELECT $1::timestamptz", {ts});
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, ts);
}

TEST(Pool, ServerErrorsCarryTheirState) {
  PgDatabase db;
  auto pool = open_pool(db.url());
  const Context ctx;
  auto missing = pool.exec(ctx, "SELECT * FROM scb.no_such_table");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "ERROR: relation \"scb.no_such_table\" does not exist (SQLSTATE 42P01)");
  ASSERT_TRUE(pool.exec(ctx, "CREATE TABLE u (k text CONSTRAINT u_k UNIQUE)").ok());
  ASSERT_TRUE(pool.exec(ctx, "INSERT INTO u VALUES ('a')").ok());
  auto dup = pool.exec(ctx, "INSERT INTO u VALUES ('a')");
  ASSERT_FALSE(dup.ok());
  EXPECT_TRUE(dup.error().is(ErrorKind::Constraint));
  EXPECT_EQ(dup.error().field(), "u_k");
  // A failed statement leaves the connection usable.
  EXPECT_TRUE(pool.exec(ctx, "SELECT 1").ok());
  EXPECT_EQ(pool.stats().open, 1);
  auto none = pool.query_value<std::int64_t>(ctx, "SELECT 1 WHERE false");
  EXPECT_TRUE(none.error().is(ErrorKind::NotFound));
  auto many = pool.query_value<std::int64_t>(ctx, "SELECT generate_series(1, 3)");
  EXPECT_TRUE(many.error().is(ErrorKind::NotSingular));
}

TEST(Pool, PreparedStatementsPerConnection) {
  PgDatabase db;
  auto pool = open_pool(db.url(), {.max_open = 1, .max_idle = 1});
  const Context ctx;
  const Statement add("SELECT $1::int + $2::int");
  for (int i = 0; i < 3; ++i) {
    auto rows = pool.query(ctx, add, {i, 10});
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    EXPECT_EQ(*(*rows)[0].get<int>(0), i + 10);
  }
  auto named = pool.query_value<std::int64_t>(
      ctx, "SELECT count(*) FROM pg_prepared_statements WHERE name = $1", {add.name()});
  EXPECT_EQ(*named, 1);
  const Statement broken("SELECT FROM WHERE");
  auto r = pool.exec(ctx, broken);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("preparing statement: ERROR: syntax error", 0), 0u)
      << r.error().message();
}

TEST(Pool, RunTimeParametersOfTheURLReachTheServer) {
  PgDatabase db;
  const Context ctx;
  db.exec("CREATE SCHEMA extra");
  auto pool = open_pool(db.url() + "&search_path=extra,public&application_name=dv-test");
  EXPECT_EQ(*pool.query_value<std::string>(ctx, "SHOW search_path"), "extra,public");
  EXPECT_EQ(*pool.query_value<std::string>(ctx, "SHOW application_name"), "dv-test");
  EXPECT_EQ(*pool.query_value<std::string>(ctx, "SHOW client_encoding"), "UTF8");
  ASSERT_TRUE(pool.exec(ctx, "CREATE TABLE here (x int)").ok());
  EXPECT_EQ(db.value("SELECT count(*) FROM pg_tables WHERE schemaname = 'extra'"), "1");
}

TEST(Conn, SessionSettingsApplyToTheWorkAndAreResetOnReturn) {
  PgDatabase db;
  const Context ctx;
  auto pool = open_pool(db.url() + "&search_path=public", {.max_open = 1, .max_idle = 1});
  int pid = 0;
  // Whatever the server's default, the unit of work runs with another value.
  const std::string sync_default = *pool.query_value<std::string>(ctx, "SHOW synchronous_commit");
  const std::string sync_work = sync_default == "off" ? "local" : "off";
  {
    auto conn = pool.acquire(ctx);
    ASSERT_TRUE(conn.ok());
    pid = conn->backend_pid();
    ASSERT_TRUE(conn->set(ctx, "synchronous_commit", sync_work).ok());
    ASSERT_TRUE(conn->set(ctx, "session_replication_role", "replica").ok());
    ASSERT_TRUE(conn->set(ctx, "work_mem", "123MB").ok());
    ASSERT_TRUE(conn->exec(ctx, "CREATE TEMP TABLE scratch (x int)").ok());
    EXPECT_EQ(*conn->query_value<std::string>(ctx, "SHOW work_mem"), "123MB");
    // The settings hold on this connection inside a transaction too.
    auto tx = conn->begin(ctx);
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(*tx->query_value<std::string>(ctx, "SHOW session_replication_role"), "replica");
    EXPECT_EQ(*tx->query_value<std::string>(ctx, "SHOW synchronous_commit"), sync_work);
    ASSERT_TRUE(tx->commit().ok());
    EXPECT_FALSE(conn->set(ctx, "no such setting", "1").ok());
  }
  // The same server process, back to its session defaults (the URL's search_path included).
  auto conn = pool.acquire(ctx);
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(conn->backend_pid(), pid);
  EXPECT_EQ(*conn->query_value<std::string>(ctx, "SHOW work_mem"), "4MB");
  EXPECT_EQ(*conn->query_value<std::string>(ctx, "SHOW synchronous_commit"), sync_default);
  EXPECT_EQ(*conn->query_value<std::string>(ctx, "SHOW session_replication_role"), "origin");
  EXPECT_EQ(*conn->query_value<std::string>(ctx, "SHOW search_path"), "public");
  EXPECT_FALSE(conn->exec(ctx, "SELECT * FROM scratch").ok());
  EXPECT_TRUE(conn->release().ok());
  auto again = conn->exec(ctx, "SELECT 1");
  EXPECT_EQ(again.error().message(), "connection has been released");
}

TEST(Conn, AConnectionThatCannotBeResetIsClosed) {
  PgDatabase db;
  const Context ctx;
  auto pool = open_pool(db.url(), {.max_open = 1, .max_idle = 1});
  auto conn = pool.acquire(ctx);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->set(ctx, "work_mem", "99MB").ok());
  // The server ends this session under our feet.
  EXPECT_FALSE(conn->exec(ctx, "SELECT pg_terminate_backend(pg_backend_pid())").ok());
  auto st = conn->release();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "resetting the session failed; the connection was closed");
  EXPECT_EQ(pool.stats().open, 0);
  // The pool opens a fresh, clean connection for the next user.
  EXPECT_EQ(*pool.query_value<std::string>(ctx, "SHOW work_mem"), "4MB");
}

TEST(Cancel, ALongStatementEndsWithTheContext) {
  PgDatabase db;
  auto pool = open_pool(db.url(), {.max_open = 1, .max_idle = 1});
  const int pid = pid_of(pool);
  const auto start = std::chrono::steady_clock::now();
  auto r = pool.exec(Context().with_timeout(300ms), "SELECT pg_sleep(30)");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  EXPECT_TRUE(r.error().is(ErrorKind::DeadlineExceeded));
  EXPECT_LT(took, 3s);
  // The server stopped the statement and the connection goes on serving.
  EXPECT_EQ(pid_of(pool), pid);
  EXPECT_EQ(
      db.value("SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(30)%'"),
      "0");

  // Cancelled from another thread, inside a transaction: the transaction's work is undone.
  ASSERT_TRUE(pool.exec(Context(), "CREATE TABLE w (x int)").ok());
  auto [ctx, cancel] = Context().with_cancel();
  auto tx = pool.begin(ctx);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(tx->exec(ctx, "INSERT INTO w VALUES (1)").ok());
  std::thread stopper([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto slow = tx->exec(ctx, "SELECT pg_sleep(30)");
  stopper.join();
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().message(), "context canceled");
  EXPECT_TRUE(slow.error().is(ErrorKind::Canceled));
  auto c = tx->commit();
  EXPECT_EQ(c.error().message(), "context canceled");
  EXPECT_EQ(*pool.query_value<std::int64_t>(Context(), "SELECT count(*) FROM w"), 0);
  // A context that has already ended sends nothing.
  EXPECT_EQ(pool.exec(ctx, "INSERT INTO w VALUES (2)").error().message(), "context canceled");
}

TEST(Cancel, ConnectingToAServerThatNeverAnswersEndsWithTheContext) {
  testsupport::SilentServer silent;
  auto pool = open_pool("postgres://dorvelanth@127.0.0.1:" + std::to_string(silent.port()) +
                        "/db?sslmode=disable");
  const auto start = std::chrono::steady_clock::now();
  auto r = pool.exec(Context().with_timeout(300ms), "SELECT 1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(pool.stats().open, 0);
  // connect_timeout of the URL bounds it even without a context limit.
  auto timed = open_pool("postgres://dorvelanth@127.0.0.1:" + std::to_string(silent.port()) +
                         "/db?sslmode=disable&connect_timeout=2");
  auto t = timed.exec(Context(), "SELECT 1");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "connecting to the server: timeout expired");
}

TEST(Tx, CommitRollbackAndFailedTransactions) {
  PgDatabase db;
  auto pool = open_pool(db.url(), {.max_open = 2, .max_idle = 2});
  const Context ctx;
  ASSERT_TRUE(pool.exec(ctx, "CREATE TABLE k (x int PRIMARY KEY)").ok());
  auto count = [&] { return *pool.query_value<std::int64_t>(ctx, "SELECT count(*) FROM k"); };
  {
    auto tx = pool.begin(ctx);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->exec(ctx, "INSERT INTO k VALUES (1)").ok());
    EXPECT_EQ(count(), 0);  // not visible outside before commit
    ASSERT_TRUE(tx->commit().ok());
    EXPECT_EQ(tx->commit().error().message(),
              "transaction has already been committed or rolled back");
  }
  EXPECT_EQ(count(), 1);
  {
    auto tx = pool.begin(ctx);
    ASSERT_TRUE(tx->exec(ctx, "INSERT INTO k VALUES (2)").ok());
    ASSERT_TRUE(tx->rollback().ok());
  }
  {
    auto tx = pool.begin(ctx);
    ASSERT_TRUE(tx->exec(ctx, "INSERT INTO k VALUES (3)").ok());
    // dropped without commit
  }
  EXPECT_EQ(count(), 1);
  {
    // A statement failed: the transaction cannot commit, and says so.
    auto tx = pool.begin(ctx);
    ASSERT_TRUE(tx->exec(ctx, "INSERT INTO k VALUES (4)").ok());
    EXPECT_FALSE(tx->exec(ctx, "INSERT INTO k VALUES (1)").ok());
    auto c = tx->commit();
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message(), "transaction has failed and was rolled back");
  }
  EXPECT_EQ(count(), 1);
  {
    // A transaction closed behind our back cannot report success either.
    auto tx = pool.begin(ctx);
    ASSERT_TRUE(tx->exec(ctx, "INSERT INTO k VALUES (5)").ok());
    EXPECT_FALSE(tx->exec(ctx, "SELECT 1/0").ok());
    EXPECT_FALSE(tx->commit().ok());
  }
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(pool.stats().in_use, 0);
  // A plain statement that leaves a transaction open does not leak it into the pool.
  ASSERT_TRUE(pool.exec(ctx, "BEGIN").ok());
  auto in_tx = pool.query_value<std::int64_t>(
      ctx,
      "SELECT count(*) FROM pg_stat_activity WHERE state LIKE 'idle in transaction%' AND "
      "datname = current_database()");
  EXPECT_EQ(*in_tx, 0);
}

TEST(Pool, RowsStreamOneAtATime) {
  PgDatabase db;
  auto pool = open_pool(db.url(), {.max_open = 1, .max_idle = 1});
  const Context ctx;
  std::int64_t sum = 0, seen = 0;
  auto st = pool.query_each(ctx, "SELECT g, 'row ' || g FROM generate_series(1, $1) g", {50000},
                            [&](const Row& row) -> Status {
                              std::int64_t g = 0;
                              std::string text;
                              DV_TRY(row.scan(g, text));
                              sum += g;
                              ++seen;
                              return {};
                            });
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(seen, 50000);
  EXPECT_EQ(sum, 50000LL * 50001 / 2);

  // A consumer that stops early stops the query too; the connection goes on serving.
  const int pid = pid_of(pool);
  seen = 0;
  const auto start = std::chrono::steady_clock::now();
  auto stopped = pool.query_each(
      ctx, "SELECT generate_series(1, 50000000), repeat('x', 1000)", {}, [&](const Row&) -> Status {
        return ++seen == 10 ? make_error("enough", ErrorKind::Validation) : Status();
      });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message(), "enough");
  EXPECT_EQ(seen, 10);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // not 50 GB later
  EXPECT_EQ(pid_of(pool), pid);

  auto failing = pool.query_each(ctx, "SELECT 1/(g - 3) FROM generate_series(1, 5) g", {},
                                 [](const Row&) -> Status { return {}; });
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error().message(), "ERROR: division by zero (SQLSTATE 22012)");
}

TEST(Pool, ThreadsShareOnePool) {
  PgDatabase db;
  auto pool = open_pool(db.url(), {.max_open = 3, .max_idle = 3});
  const Context ctx;
  ASSERT_TRUE(pool.exec(ctx, "CREATE TABLE c (t int, i int)").ok());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (!pool.exec(ctx, "INSERT INTO c VALUES ($1, $2)", {t, i}).ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(*pool.query_value<std::int64_t>(ctx, "SELECT count(*) FROM c"), 320);
  EXPECT_LE(pool.stats().open, 3);
}

}  // namespace
}  // namespace dv::database
