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

Pool OpenPool(const std::string& url, PoolOptions o = {}) {
  auto p = Pool::Open(url, o);
  if (!p.ok()) throw std::runtime_error(p.error().Message());
  return std::move(p).value();
}

int PidOf(Executor& e, const Context& ctx = Context()) {
  auto v = e.QueryValue<std::int32_t>(ctx, "SELECT pg_backend_pid()");
  if (!v.ok()) throw std::runtime_error(v.error().Message());
  return *v;
}

TEST(Pool, OpeningConnectsNothingAndTheFirstStatementReports) {
  const int port = testsupport::ClosedPort();
  auto pool = OpenPool("postgres://dorvelanth@127.0.0.1:" + std::to_string(port) + "/db");
  EXPECT_EQ(pool.Stats().open, 0);
  auto r = pool.Exec(Context(), "SELECT 1");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("Connection refused"), std::string::npos)
      << r.error().Message();
  EXPECT_EQ(pool.Stats().open, 0);

  // A URL the client library cannot use is reported the same way, by the first statement.
  auto bad = OpenPool("postgres://u:s3cret@h:port/db");
  auto rb = bad.Exec(Context(), "SELECT 1");
  ASSERT_FALSE(rb.ok());
  EXPECT_EQ(rb.error().Message(), "invalid database URL: invalid port \":port\" after host");
}

TEST(Pool, ReusesIdleConnections) {
  PgDatabase db;
  auto pool = OpenPool(db.Url(), {.max_open = 2, .max_idle = 2});
  const int first = PidOf(pool);
  EXPECT_EQ(PidOf(pool), first);
  EXPECT_EQ(PidOf(pool), first);
  auto s = pool.Stats();
  EXPECT_EQ(s.connects, 1);
  EXPECT_EQ(s.open, 1);
  EXPECT_EQ(s.idle, 1);
  EXPECT_EQ(s.in_use, 0);
}

TEST(Pool, OpenLimitMakesStatementsWait) {
  PgDatabase db;
  auto pool = OpenPool(db.Url(), {.max_open = 2, .max_idle = 2});
  std::atomic<int> most_open{0};
  std::vector<std::thread> threads;
  std::mutex mu;
  std::set<int> pids;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      auto rows = pool.Query(Context(), "SELECT pg_backend_pid(), pg_sleep(0.2)");
      ASSERT_TRUE(rows.ok()) << rows.error().Message();
      std::lock_guard lk(mu);
      pids.insert(*(*rows)[0].Get<std::int32_t>(0));
      most_open = std::max(most_open.load(), pool.Stats().open);
    });
  }
  for (auto& t : threads) t.join();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LE(most_open.load(), 2);
  EXPECT_LE(pids.size(), 2u);
  EXPECT_GE(took, 550ms);  // six sleeps of 0.2 s, two at a time
  EXPECT_GT(pool.Stats().waits, 0);
  EXPECT_EQ(pool.Stats().open, 2);
}

TEST(Pool, IdleLimit) {
  PgDatabase db;
  struct Case {
    int max_open, max_idle, held, want_idle;
  };
  // The open limit caps the idle limit; 0 or less keeps nothing idle.
  const Case cases[] = {{5, 10, 5, 5}, {0, 2, 5, 2}, {0, 0, 3, 0}, {3, -1, 3, 0}};
  for (const auto& c : cases) {
    auto pool = OpenPool(db.Url(), {.max_open = c.max_open, .max_idle = c.max_idle});
    {
      std::vector<Conn> held;
      for (int i = 0; i < c.held; ++i) {
        auto conn = pool.Acquire(Context());
        ASSERT_TRUE(conn.ok()) << conn.error().Message();
        held.push_back(std::move(conn).value());
      }
      EXPECT_EQ(pool.Stats().in_use, c.held);
    }
    auto s = pool.Stats();
    EXPECT_EQ(s.idle, c.want_idle) << c.max_open << "/" << c.max_idle;
    EXPECT_EQ(s.open, c.want_idle);
    EXPECT_EQ(s.closed_max_idle, c.held - c.want_idle);
  }
}

TEST(Pool, LifetimeAndIdleTime) {
  PgDatabase db;
  {
    // No age limit: the same connection after a pause.
    auto pool = OpenPool(db.Url(), {.max_open = 1, .max_idle = 1, .max_lifetime = 0s});
    const int pid = PidOf(pool);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(PidOf(pool), pid);
  }
  {
    auto pool = OpenPool(db.Url(), {.max_open = 1, .max_idle = 1, .max_lifetime = 200ms});
    const int pid = PidOf(pool);
    std::this_thread::sleep_for(300ms);
    EXPECT_NE(PidOf(pool), pid);
    EXPECT_GE(pool.Stats().closed_lifetime, 1);
  }
  {
    // An idle connection past its idle time is closed even when nobody asks for one.
    auto pool = OpenPool(db.Url(), {.max_open = 1, .max_idle = 1, .max_idle_time = 150ms});
    const int pid = PidOf(pool);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(pool.Stats().open, 0);
    EXPECT_EQ(pool.Stats().closed_idle_time, 1);
    // Its server process is gone too (the server needs a moment to notice).
    std::string left = "1";
    for (int i = 0; i < 50 && left != "0"; ++i) {
      left = db.Value("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid));
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(left, "0");
  }
}

TEST(Pool, WaitingEndsWithTheContext) {
  PgDatabase db;
  auto pool = OpenPool(db.Url(), {.max_open = 1, .max_idle = 1});
  auto held = pool.Acquire(Context());
  ASSERT_TRUE(held.ok());
  const auto start = std::chrono::steady_clock::now();
  auto r = pool.Exec(Context().WithTimeout(150ms), "SELECT 1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "context deadline exceeded");
  EXPECT_TRUE(r.error().Is(ErrorKind::kDeadlineExceeded));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(pool.Stats().waits, 1);
}

TEST(Pool, CloseRefusesWorkAndClosesConnectionsWhenTheyReturn) {
  PgDatabase db;
  auto pool = OpenPool(db.Url(), {.max_open = 3, .max_idle = 3});
  auto held = pool.Acquire(Context());
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(pool.Exec(Context(), "SELECT 1").ok());
  EXPECT_EQ(pool.Stats().open, 2);
  EXPECT_TRUE(pool.Close().ok());
  EXPECT_TRUE(pool.Close().ok());
  EXPECT_EQ(pool.Stats().open, 1);  // the pinned one is still out
  auto r = pool.Exec(Context(), "SELECT 1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "database is closed");
  // Work already lent out finishes, then its connection closes.
  EXPECT_TRUE(held->Exec(Context(), "SELECT 1").ok());
  EXPECT_TRUE(held->Release().ok());
  EXPECT_EQ(pool.Stats().open, 0);
}

TEST(Pool, ParametersAreBoundNeverSpliced) {
  PgDatabase db;
  auto pool = OpenPool(db.Url());
  const Context ctx;
  ASSERT_TRUE(pool.Exec(ctx, "CREATE TABLE t (id bigint PRIMARY KEY, name text, n int)").ok());
  const std::string nasty = "x'); DROP TABLE t; --";
  auto ins = pool.Exec(ctx, "INSERT INTO t VALUES ($1, $2, $3), ($4, $5, $6)",
                       {1, nasty, std::nullopt, 2, "b c", 7});
  ASSERT_TRUE(ins.ok()) << ins.error().Message();
  EXPECT_EQ(*ins, 2);
  EXPECT_EQ(*pool.QueryValue<std::string>(ctx, "SELECT name FROM t WHERE id = $1", {1}), nasty);
  // A list matches with = ANY($1).
  auto rows = pool.Query(ctx, "SELECT id FROM t WHERE name = ANY($1) ORDER BY id",
                         {std::vector<std::string>{nasty, "b c", "absent"}});
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  ASSERT_EQ(rows->size(), 2);
  auto ids = pool.QueryValue<std::int64_t>(ctx, "SELECT sum(id) FROM t WHERE id = ANY($1)",
                                            {std::vector<std::int64_t>{2, 5}});
  ASSERT_TRUE(ids.ok()) << ids.error().Message();
  EXPECT_EQ(*ids, 2);
  // Text that is not UTF-8 never reaches the server.
  auto bad = pool.Exec(ctx, "INSERT INTO t VALUES (3, $1, NULL)", {std::string("a\xff")});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "parameter $1: value is not valid UTF-8");
  EXPECT_TRUE(bad.error().Is(ErrorKind::kValidation));
  EXPECT_EQ(*pool.QueryValue<std::int64_t>(ctx, "SELECT count(*) FROM t"), 2);
}

TEST(Pool, ScansTypedAndNullableValues) {
  PgDatabase db;
  auto pool = OpenPool(db.Url());
  const Context ctx;
  // The session's time zone does not change the instant read back.
  auto rows = pool.Query(ctx,
                         "SELECT 42::bigint, 'åäö'::text, NULL::text, 1.5::float8, true, "
                         "timestamptz '2024-03-01 12:00:00.25+02', date '2024-02-29', "
                         "ARRAY['a','b c'], '\\x00ff'::bytea, NULL::bigint");
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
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
  auto st = (*rows)[0].Scan(n, s, none, f, b, ts, day, arr, bytes, nothing);
  ASSERT_TRUE(st.ok()) << st.error().Message();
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
  auto nul = (*rows)[0].ScanColumn(2, target);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().Message(), "scanning column \"text\": value is NULL");
  EXPECT_EQ((*rows)[0].Scan(n).error().Message(), "scanning row: 1 targets for 10 columns");
  // Times round-trip through parameters in another time zone.
  auto conn = pool.Acquire(ctx);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->Set(ctx, "TimeZone", "America/Sao_Paulo").ok());
  auto back = conn->QueryValue<TimePoint>(ctx, "SELECT $1::timestamptz", {ts});
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, ts);
}

TEST(Pool, ServerErrorsCarryTheirState) {
  PgDatabase db;
  auto pool = OpenPool(db.Url());
  const Context ctx;
  auto missing = pool.Exec(ctx, "SELECT * FROM scb.no_such_table");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "ERROR: relation \"scb.no_such_table\" does not exist (SQLSTATE 42P01)");
  ASSERT_TRUE(pool.Exec(ctx, "CREATE TABLE u (k text CONSTRAINT u_k UNIQUE)").ok());
  ASSERT_TRUE(pool.Exec(ctx, "INSERT INTO u VALUES ('a')").ok());
  auto dup = pool.Exec(ctx, "INSERT INTO u VALUES ('a')");
  ASSERT_FALSE(dup.ok());
  EXPECT_TRUE(dup.error().Is(ErrorKind::kConstraint));
  EXPECT_EQ(dup.error().Field(), "u_k");
  // A failed statement leaves the connection usable.
  EXPECT_TRUE(pool.Exec(ctx, "SELECT 1").ok());
  EXPECT_EQ(pool.Stats().open, 1);
  auto none = pool.QueryValue<std::int64_t>(ctx, "SELECT 1 WHERE false");
  EXPECT_TRUE(none.error().Is(ErrorKind::kNotFound));
  auto many = pool.QueryValue<std::int64_t>(ctx, "SELECT generate_series(1, 3)");
  EXPECT_TRUE(many.error().Is(ErrorKind::kNotSingular));
}

TEST(Pool, PreparedStatementsPerConnection) {
  PgDatabase db;
  auto pool = OpenPool(db.Url(), {.max_open = 1, .max_idle = 1});
  const Context ctx;
  const Statement add("SELECT $1::int + $2::int");
  for (int i = 0; i < 3; ++i) {
    auto rows = pool.Query(ctx, add, {i, 10});
    ASSERT_TRUE(rows.ok()) << rows.error().Message();
    EXPECT_EQ(*(*rows)[0].Get<int>(0), i + 10);
  }
  auto named = pool.QueryValue<std::int64_t>(
      ctx, "SELECT count(*) FROM pg_prepared_statements WHERE name = $1", {add.Name()});
  EXPECT_EQ(*named, 1);
  const Statement broken("SELECT FROM WHERE");
  auto r = pool.Exec(ctx, broken);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("preparing statement: ERROR: syntax error", 0), 0u)
      << r.error().Message();
}

TEST(Pool, RunTimeParametersOfTheURLReachTheServer) {
  PgDatabase db;
  const Context ctx;
  db.Exec("CREATE SCHEMA extra");
  auto pool = OpenPool(db.Url() + "&search_path=extra,public&application_name=dv-test");
  EXPECT_EQ(*pool.QueryValue<std::string>(ctx, "SHOW search_path"), "extra,public");
  EXPECT_EQ(*pool.QueryValue<std::string>(ctx, "SHOW application_name"), "dv-test");
  EXPECT_EQ(*pool.QueryValue<std::string>(ctx, "SHOW client_encoding"), "UTF8");
  ASSERT_TRUE(pool.Exec(ctx, "CREATE TABLE here (x int)").ok());
  EXPECT_EQ(db.Value("SELECT count(*) FROM pg_tables WHERE schemaname = 'extra'"), "1");
}

TEST(Conn, SessionSettingsApplyToTheWorkAndAreResetOnReturn) {
  PgDatabase db;
  const Context ctx;
  auto pool = OpenPool(db.Url() + "&search_path=public", {.max_open = 1, .max_idle = 1});
  int pid = 0;
  // Whatever the server's default, the unit of work runs with another value.
  const std::string sync_default = *pool.QueryValue<std::string>(ctx, "SHOW synchronous_commit");
  const std::string sync_work = sync_default == "off" ? "local" : "off";
  {
    auto conn = pool.Acquire(ctx);
    ASSERT_TRUE(conn.ok());
    pid = conn->BackendPid();
    ASSERT_TRUE(conn->Set(ctx, "synchronous_commit", sync_work).ok());
    ASSERT_TRUE(conn->Set(ctx, "session_replication_role", "replica").ok());
    ASSERT_TRUE(conn->Set(ctx, "work_mem", "123MB").ok());
    ASSERT_TRUE(conn->Exec(ctx, "CREATE TEMP TABLE scratch (x int)").ok());
    EXPECT_EQ(*conn->QueryValue<std::string>(ctx, "SHOW work_mem"), "123MB");
    // The settings hold on this connection inside a transaction too.
    auto tx = conn->Begin(ctx);
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(*tx->QueryValue<std::string>(ctx, "SHOW session_replication_role"), "replica");
    EXPECT_EQ(*tx->QueryValue<std::string>(ctx, "SHOW synchronous_commit"), sync_work);
    ASSERT_TRUE(tx->Commit().ok());
    EXPECT_FALSE(conn->Set(ctx, "no such setting", "1").ok());
  }
  // The same server process, back to its session defaults (the URL's search_path included).
  auto conn = pool.Acquire(ctx);
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(conn->BackendPid(), pid);
  EXPECT_EQ(*conn->QueryValue<std::string>(ctx, "SHOW work_mem"), "4MB");
  EXPECT_EQ(*conn->QueryValue<std::string>(ctx, "SHOW synchronous_commit"), sync_default);
  EXPECT_EQ(*conn->QueryValue<std::string>(ctx, "SHOW session_replication_role"), "origin");
  EXPECT_EQ(*conn->QueryValue<std::string>(ctx, "SHOW search_path"), "public");
  EXPECT_FALSE(conn->Exec(ctx, "SELECT * FROM scratch").ok());
  EXPECT_TRUE(conn->Release().ok());
  auto again = conn->Exec(ctx, "SELECT 1");
  EXPECT_EQ(again.error().Message(), "connection has been released");
}

TEST(Conn, AConnectionThatCannotBeResetIsClosed) {
  PgDatabase db;
  const Context ctx;
  auto pool = OpenPool(db.Url(), {.max_open = 1, .max_idle = 1});
  auto conn = pool.Acquire(ctx);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->Set(ctx, "work_mem", "99MB").ok());
  // The server ends this session under our feet.
  EXPECT_FALSE(conn->Exec(ctx, "SELECT pg_terminate_backend(pg_backend_pid())").ok());
  auto st = conn->Release();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "resetting the session failed; the connection was closed");
  EXPECT_EQ(pool.Stats().open, 0);
  // The pool opens a fresh, clean connection for the next user.
  EXPECT_EQ(*pool.QueryValue<std::string>(ctx, "SHOW work_mem"), "4MB");
}

TEST(Cancel, ALongStatementEndsWithTheContext) {
  PgDatabase db;
  auto pool = OpenPool(db.Url(), {.max_open = 1, .max_idle = 1});
  const int pid = PidOf(pool);
  const auto start = std::chrono::steady_clock::now();
  auto r = pool.Exec(Context().WithTimeout(300ms), "SELECT pg_sleep(30)");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "context deadline exceeded");
  EXPECT_TRUE(r.error().Is(ErrorKind::kDeadlineExceeded));
  EXPECT_LT(took, 3s);
  // The server stopped the statement. The connection is not reused: the cancel request
  // travels apart from it and could still end a later statement.
  EXPECT_EQ(
      db.Value("SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(30)%'"),
      "0");
  EXPECT_NE(PidOf(pool), pid);
  EXPECT_EQ(pool.Stats().connects, 2);

  // Cancelled from another thread, inside a transaction: the transaction's work is undone.
  ASSERT_TRUE(pool.Exec(Context(), "CREATE TABLE w (x int)").ok());
  auto [ctx, cancel] = Context().WithCancel();
  auto tx = pool.Begin(ctx);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(tx->Exec(ctx, "INSERT INTO w VALUES (1)").ok());
  std::thread stopper([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto slow = tx->Exec(ctx, "SELECT pg_sleep(30)");
  stopper.join();
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().Message(), "context canceled");
  EXPECT_TRUE(slow.error().Is(ErrorKind::kCanceled));
  auto c = tx->Commit();
  EXPECT_EQ(c.error().Message(), "context canceled");
  EXPECT_EQ(*pool.QueryValue<std::int64_t>(Context(), "SELECT count(*) FROM w"), 0);
  EXPECT_EQ(pool.Stats().connects, 3);
  // A pinned connection whose statement was cancelled is closed on release as well.
  int pinned = 0;
  {
    auto [pin_ctx, pin_cancel] = Context().WithCancel();
    auto conn = pool.Acquire(pin_ctx);
    ASSERT_TRUE(conn.ok());
    pinned = conn->BackendPid();
    std::thread pin_stopper([cancel = pin_cancel] {
      std::this_thread::sleep_for(200ms);
      cancel();
    });
    EXPECT_FALSE(conn->Exec(pin_ctx, "SELECT pg_sleep(30)").ok());
    pin_stopper.join();
  }
  EXPECT_NE(PidOf(pool), pinned);
  // A context that has already ended sends nothing.
  EXPECT_EQ(pool.Exec(ctx, "INSERT INTO w VALUES (2)").error().Message(), "context canceled");
}

TEST(Cancel, ConnectingToAServerThatNeverAnswersEndsWithTheContext) {
  testsupport::SilentServer silent;
  auto pool = OpenPool("postgres://dorvelanth@127.0.0.1:" + std::to_string(silent.Port()) +
                        "/db?sslmode=disable");
  const auto start = std::chrono::steady_clock::now();
  auto r = pool.Exec(Context().WithTimeout(300ms), "SELECT 1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(pool.Stats().open, 0);
  // connect_timeout of the URL bounds it even without a context limit.
  auto timed = OpenPool("postgres://dorvelanth@127.0.0.1:" + std::to_string(silent.Port()) +
                         "/db?sslmode=disable&connect_timeout=2");
  auto t = timed.Exec(Context(), "SELECT 1");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().Message(), "connecting to the server: timeout expired");
}

TEST(Tx, CommitRollbackAndFailedTransactions) {
  PgDatabase db;
  auto pool = OpenPool(db.Url(), {.max_open = 2, .max_idle = 2});
  const Context ctx;
  ASSERT_TRUE(pool.Exec(ctx, "CREATE TABLE k (x int PRIMARY KEY)").ok());
  auto count = [&] { return *pool.QueryValue<std::int64_t>(ctx, "SELECT count(*) FROM k"); };
  {
    auto tx = pool.Begin(ctx);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->Exec(ctx, "INSERT INTO k VALUES (1)").ok());
    EXPECT_EQ(count(), 0);  // not visible outside before commit
    ASSERT_TRUE(tx->Commit().ok());
    EXPECT_EQ(tx->Commit().error().Message(),
              "transaction has already been committed or rolled back");
  }
  EXPECT_EQ(count(), 1);
  {
    auto tx = pool.Begin(ctx);
    ASSERT_TRUE(tx->Exec(ctx, "INSERT INTO k VALUES (2)").ok());
    ASSERT_TRUE(tx->Rollback().ok());
  }
  {
    auto tx = pool.Begin(ctx);
    ASSERT_TRUE(tx->Exec(ctx, "INSERT INTO k VALUES (3)").ok());
    // dropped without commit
  }
  EXPECT_EQ(count(), 1);
  {
    // A statement failed: the transaction cannot commit, and says so.
    auto tx = pool.Begin(ctx);
    ASSERT_TRUE(tx->Exec(ctx, "INSERT INTO k VALUES (4)").ok());
    EXPECT_FALSE(tx->Exec(ctx, "INSERT INTO k VALUES (1)").ok());
    auto c = tx->Commit();
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().Message(), "transaction has failed and was rolled back");
  }
  EXPECT_EQ(count(), 1);
  {
    // A transaction closed behind our back cannot report success either.
    auto tx = pool.Begin(ctx);
    ASSERT_TRUE(tx->Exec(ctx, "INSERT INTO k VALUES (5)").ok());
    EXPECT_FALSE(tx->Exec(ctx, "SELECT 1/0").ok());
    EXPECT_FALSE(tx->Commit().ok());
  }
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(pool.Stats().in_use, 0);
  // A plain statement that leaves a transaction open does not leak it into the pool.
  ASSERT_TRUE(pool.Exec(ctx, "BEGIN").ok());
  auto in_tx = pool.QueryValue<std::int64_t>(
      ctx,
      "SELECT count(*) FROM pg_stat_activity WHERE state LIKE 'idle in transaction%' AND "
      "datname = current_database()");
  EXPECT_EQ(*in_tx, 0);
}

TEST(Pool, RowsStreamOneAtATime) {
  PgDatabase db;
  auto pool = OpenPool(db.Url(), {.max_open = 1, .max_idle = 1});
  const Context ctx;
  std::int64_t sum = 0, seen = 0;
  auto st = pool.QueryEach(ctx, "SELECT g, 'row ' || g FROM generate_series(1, $1) g", {50000},
                            [&](const Row& row) -> Status {
                              std::int64_t g = 0;
                              std::string text;
                              DV_TRY(row.Scan(g, text));
                              sum += g;
                              ++seen;
                              return {};
                            });
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(seen, 50000);
  EXPECT_EQ(sum, 50000LL * 50001 / 2);

  // A consumer that stops early stops the query too, by a cancel request; the connection is
  // then closed rather than reused, since the request could still reach a later statement.
  const int pid = PidOf(pool);
  seen = 0;
  const auto start = std::chrono::steady_clock::now();
  auto stopped = pool.QueryEach(
      ctx, "SELECT generate_series(1, 50000000), repeat('x', 1000)", {}, [&](const Row&) -> Status {
        return ++seen == 10 ? MakeError("enough", ErrorKind::kValidation) : Status();
      });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().Message(), "enough");
  EXPECT_EQ(seen, 10);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // not 50 GB later
  EXPECT_NE(PidOf(pool), pid);

  auto failing = pool.QueryEach(ctx, "SELECT 1/(g - 3) FROM generate_series(1, 5) g", {},
                                 [](const Row&) -> Status { return {}; });
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error().Message(), "ERROR: division by zero (SQLSTATE 22012)");
}

TEST(Pool, CopyOutHandsEachLineAsItArrives) {
  PgDatabase db;
  auto pool = OpenPool(db.Url(), {.max_open = 1, .max_idle = 1});
  const Context ctx;
  std::int64_t sum = 0, seen = 0;
  std::string last;
  auto st = pool.CopyOut(ctx,
                         "COPY (SELECT g, 'a\tb' || g FROM generate_series(1, 50000) g) TO STDOUT",
                         [&](std::string_view line) -> Status {
                           sum += std::stoll(std::string(line.substr(0, line.find('\t'))));
                           ++seen;
                           last.assign(line);
                           return {};
                         });
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(seen, 50000);
  EXPECT_EQ(sum, 50000LL * 50001 / 2);
  EXPECT_EQ(last, "50000\ta\\tb50000\n");  // COPY's text form, tab escaped
  // The connection goes on serving statements.
  EXPECT_EQ(*pool.QueryValue<std::int64_t>(ctx, "SELECT 7"), 7);

  // A consumer that stops early stops the COPY too.
  seen = 0;
  const auto start = std::chrono::steady_clock::now();
  auto stopped = pool.CopyOut(
      ctx, "COPY (SELECT generate_series(1, 50000000), repeat('x', 1000)) TO STDOUT",
      [&](std::string_view) -> Status {
        return ++seen == 10 ? MakeError("enough", ErrorKind::kValidation) : Status();
      });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().Message(), "enough");
  EXPECT_EQ(seen, 10);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);

  // A failing statement, before and during the data, and a statement that is no COPY.
  auto bad = pool.CopyOut(ctx, "COPY (SELECT * FROM no_such_table) TO STDOUT",
                          [](std::string_view) -> Status { return {}; });
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Message().find("no_such_table"), std::string::npos);
  auto failing = pool.CopyOut(ctx, "COPY (SELECT 1/(g - 3) FROM generate_series(1, 5) g) TO STDOUT",
                              [](std::string_view) -> Status { return {}; });
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error().Message(), "ERROR: division by zero (SQLSTATE 22012)");
  auto plain = pool.CopyOut(ctx, "SELECT 1", [](std::string_view) -> Status { return {}; });
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(*pool.QueryValue<std::int64_t>(ctx, "SELECT 8"), 8);
}

TEST(Pool, ThreadsShareOnePool) {
  PgDatabase db;
  auto pool = OpenPool(db.Url(), {.max_open = 3, .max_idle = 3});
  const Context ctx;
  ASSERT_TRUE(pool.Exec(ctx, "CREATE TABLE c (t int, i int)").ok());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (!pool.Exec(ctx, "INSERT INTO c VALUES ($1, $2)", {t, i}).ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(*pool.QueryValue<std::int64_t>(ctx, "SELECT count(*) FROM c"), 320);
  EXPECT_LE(pool.Stats().open, 3);
}

}  // namespace
}  // namespace dv::database
