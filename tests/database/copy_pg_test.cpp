// COPY FROM STDIN against a real PostgreSQL: awkward text survives the round trip, bad rows
// are refused before they are sent, and an unfinished COPY stores nothing.
#include "database/copy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/pg.h"

namespace dv::database {
namespace {

using namespace std::chrono_literals;
using testsupport::PgDatabase;

// Two connections are needed at once: one is tied up by a COPY or a transaction while Count runs
// on the other.
Pool OpenPool(const std::string& url) {
  return std::move(Pool::Open(url, {.max_open = 2, .max_idle = 2})).value();
}

// Runs on a pool connection outside the caller's transaction, so rows not yet committed are not
// counted. The table name is pasted into the SQL unquoted.
std::int64_t Count(Pool& pool, const std::string& table) {
  return *pool.QueryValue<std::int64_t>(Context(), "SELECT count(*) FROM " + table);
}

TEST(Copy, AwkwardTextSurvivesTheRoundTrip) {
  PgDatabase db;
  auto pool = OpenPool(db.Url());
  const Context ctx;
  ASSERT_TRUE(pool.Exec(ctx, "CREATE SCHEMA imp").ok());
  // The mixed-case name is quoted here but passed bare to CopyFrom, which has to quote it itself:
  // PostgreSQL folds an unquoted Texts to texts and would not find the table.
  ASSERT_TRUE(pool.Exec(ctx, "CREATE TABLE imp.\"Texts\" (id int, body text, note text)").ok());
  // COPY's text format separates columns with tabs and rows with newlines, escapes with a
  // backslash and writes NULL as \N. These values collide with each of those, and the empty string
  // and NULL must stay distinct.
  const std::vector<std::optional<std::string>> bodies = {
      "plain",
      "tab\there",
      "two\nlines",
      "carriage\rreturn\r\n",
      "back\\slash \\ and \\\\ double",
      "\\N",  // the text, not NULL
      "\\.",  // the old end-of-data marker, as text
      "",
      std::nullopt,
      "G\xC3\xB6teborg \xC3\x85re \xE2\x82\xAC \xF0\x9F\x98\x80",
      "\"quoted\" 'single' ; -- DROP TABLE",
      "trailing backslash\\",
  };
  auto w = pool.CopyFrom(ctx, {"imp", "Texts"}, {"id", "body", "note"});
  ASSERT_TRUE(w.ok()) << w.error().Message();
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // The note puts a tab in the column after the body, so a missed escape in either one would
    // shift or add columns. The id is the index, which lets ORDER BY id restore the input order.
    ASSERT_TRUE(w->Row({static_cast<int>(i), bodies[i], "n\t" + std::to_string(i)}).ok());
  }
  auto stored = w->Finish();
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  EXPECT_EQ(*stored, static_cast<std::int64_t>(bodies.size()));
  auto rows = pool.Query(ctx, "SELECT body, note FROM imp.\"Texts\" ORDER BY id");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), static_cast<int>(bodies.size()));
  for (int i = 0; i < rows->size(); ++i) {
    // An optional is needed because one body is NULL; it also keeps that NULL apart from the empty
    // string in the comparison.
    std::optional<std::string> body;
    std::string note;
    ASSERT_TRUE((*rows)[i].Scan(body, note).ok());
    EXPECT_EQ(body, bodies[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(note, "n\t" + std::to_string(i));
  }
}

TEST(Copy, TypedValuesAndManyRowsInBoundedChunks) {
  PgDatabase db;
  auto pool = OpenPool(db.Url());
  const Context ctx;
  ASSERT_TRUE(pool.Exec(ctx,
                        "CREATE TABLE big (id bigint, name text, at timestamptz, "
                        "flag boolean, score float8, tags text[], raw bytea)")
                  .ok());
  const TimePoint t0 = std::chrono::sys_days(std::chrono::year(2024) / 5 / 17) + 90min;
  // An empty schema leaves the table name unqualified, so the server finds it through the search
  // path.
  auto w = pool.CopyFrom(ctx, {"", "big"}, {"id", "name", "at", "flag", "score", "tags", "raw"});
  ASSERT_TRUE(w.ok()) << w.error().Message();
  const int n = 100000;  // some 12 MB: many chunks
  for (int i = 0; i < n; ++i) {
    // The explicit length 3 keeps the leading zero byte, where a plain C string would end at once.
    // Quarters are exact in binary, so the score can be compared with ==: row 12345 holds 3086.25.
    auto st = w->Row({i, "name " + std::to_string(i) + "\twith tab", t0 + std::chrono::seconds(i),
                      i % 2 == 0, i / 4.0, std::vector<std::string>{"a b", "c\"d"},
                      Bytes{std::string("\x00\x01\\", 3)}});
    ASSERT_TRUE(st.ok()) << st.error().Message();
  }
  // The writer's own count is checked before Finish, separately from the stored count that Finish
  // returns.
  EXPECT_EQ(w->Rows(), n);
  auto stored = w->Finish();
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  EXPECT_EQ(*stored, n);
  auto row = pool.Query(ctx, "SELECT name, at, flag, score, tags, raw FROM big WHERE id = 12345");
  ASSERT_TRUE(row.ok());
  std::string name;
  TimePoint at;
  // Starts as true because row 12345 is odd and stores false; a Scan that left the variable
  // untouched would be noticed.
  bool flag = true;
  double score = 0;
  std::vector<std::string> tags;
  Bytes raw;
  ASSERT_TRUE((*row)[0].Scan(name, at, flag, score, tags, raw).ok());
  EXPECT_EQ(name, "name 12345\twith tab");
  EXPECT_EQ(at, t0 + std::chrono::seconds(12345));
  EXPECT_FALSE(flag);
  EXPECT_EQ(score, 12345 / 4.0);
  EXPECT_EQ(tags, (std::vector<std::string>{"a b", "c\"d"}));
  EXPECT_EQ(raw.data, std::string("\x00\x01\\", 3));
  EXPECT_EQ(pool.Stats().in_use, 0);
}

TEST(Copy, BadRowsAreRefusedBeforeTheyAreSent) {
  PgDatabase db;
  auto pool = OpenPool(db.Url());
  const Context ctx;
  ASSERT_TRUE(pool.Exec(ctx, "CREATE TABLE public.t (id int, name text)").ok());
  auto w = pool.CopyFrom(ctx, {"public", "t"}, {"id", "name"});
  ASSERT_TRUE(w.ok()) << w.error().Message();
  ASSERT_TRUE(w->Row({1, "good"}).ok());
  struct Case {
    Params row;
    std::string want;
  };
  // Each message says row 2 because a refused row is not counted: one row was accepted, so the
  // next attempt is row 2 every time. The byte 0xff cannot occur in UTF-8, and the length 10
  // carries the string past its embedded NUL.
  const Case cases[] = {
      {{2, std::string("bad \xff byte")},
       "COPY into public.t: row 2, column name: value is not valid UTF-8"},
      {{2, std::string("nul\0inside", 10)},
       "COPY into public.t: row 2, column name: value contains a NUL byte"},
      {{2}, "COPY into public.t: row 2 has 1 values, want 2"},
  };
  for (const auto& c : cases) {
    auto st = w->Row(c.row);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_TRUE(st.error().Is(ErrorKind::kValidation));
    // A refusal leaves the COPY running, so the caller may skip the bad row and go on, as the next
    // good row does.
    EXPECT_TRUE(w->Open());
  }
  ASSERT_TRUE(w->Row({2, "also good"}).ok());
  auto stored = w->Finish();
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  EXPECT_EQ(*stored, 2);
  EXPECT_EQ(db.Value("SELECT string_agg(name, ',' ORDER BY id) FROM public.t"), "good,also good");
}

TEST(Copy, UnfinishedOrFailedCopiesStoreNothing) {
  PgDatabase db;
  auto pool = OpenPool(db.Url());
  const Context ctx;
  ASSERT_TRUE(pool.Exec(ctx, "CREATE TABLE public.t (id int NOT NULL, name text)").ok());
  {
    // The pool holds two connections, so if this block and the next both kept theirs, the third
    // COPY would have none left.
    auto w = pool.CopyFrom(ctx, {"public", "t"}, {"id", "name"});
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->Row({1, "x"}).ok());
    // dropped without finish()
  }
  {
    auto w = pool.CopyFrom(ctx, {"public", "t"}, {"id", "name"});
    ASSERT_TRUE(w->Row({1, "x"}).ok());
    EXPECT_TRUE(w->Abort().ok());
    // After Abort the writer takes no more rows, even well-formed ones.
    EXPECT_FALSE(w->Row({2, "y"}).ok());
  }
  {
    // The server refuses a value only at the end: the whole COPY fails.
    auto w = pool.CopyFrom(ctx, {"public", "t"}, {"id", "name"});
    ASSERT_TRUE(w->Row({1, "x"}).ok());
    // The writer accepts the null, since only the server knows about NOT NULL. The error surfaces
    // in Finish and takes the good first row down with it.
    ASSERT_TRUE(w->Row({std::nullopt, "no id"}).ok());
    auto stored = w->Finish();
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().Message().rfind("COPY into public.t: ERROR: null value in column", 0),
              0u)
        << stored.error().Message();
  }
  // A missing table is reported when the COPY starts, before a row is offered.
  auto missing = pool.CopyFrom(ctx, {"public", "absent"}, {"id"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "COPY into public.absent: ERROR: relation \"public.absent\" does not exist (SQLSTATE "
            "42P01)");
  EXPECT_EQ(Count(pool, "public.t"), 0);
  // Every connection came back in a usable state.
  EXPECT_EQ(pool.Stats().in_use, 0);
  EXPECT_TRUE(pool.Exec(ctx, "SELECT 1").ok());
  EXPECT_TRUE(pool.Exec(ctx, "SELECT 1").ok());
}

TEST(Copy, InsideATransactionAndOnAPinnedConnection) {
  PgDatabase db;
  auto pool = OpenPool(db.Url());
  const Context ctx;
  ASSERT_TRUE(pool.Exec(ctx, "CREATE TABLE public.t (id int)").ok());
  auto conn = pool.Acquire(ctx);
  ASSERT_TRUE(conn.ok());
  // The setting belongs to this session, and both transactions below begin on the same connection,
  // so they run under it.
  ASSERT_TRUE(conn->Set(ctx, "synchronous_commit", "off").ok());
  // Rollback goes first: the second round can then still expect 0 rows before its commit, and the
  // final count is 10, where 20 would mean the first round had stayed.
  for (bool commit : {false, true}) {
    auto tx = conn->Begin(ctx);
    ASSERT_TRUE(tx.ok());
    auto w = tx->CopyFrom(ctx, {"public", "t"}, {"id"});
    ASSERT_TRUE(w.ok()) << w.error().Message();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(w->Row({i}).ok());
    // While the COPY runs its connection takes no other statement.
    EXPECT_EQ(tx->Exec(ctx, "SELECT 1").error().Message(),
              "a COPY is in progress on this connection");
    // Finish ends the COPY but not the transaction, whose outcome is still open.
    ASSERT_TRUE(w->Finish().ok());
    EXPECT_EQ(Count(pool, "public.t"), 0);  // not before the commit
    ASSERT_TRUE(commit ? tx->Commit().ok() : tx->Rollback().ok());
  }
  EXPECT_EQ(Count(pool, "public.t"), 10);
}

TEST(Copy, EndsWithTheContext) {
  PgDatabase db;
  auto pool = OpenPool(db.Url());
  ASSERT_TRUE(pool.Exec(Context(), "CREATE TABLE public.t (id int)").ok());
  auto [ctx, cancel] = Context().WithCancel();
  auto w = pool.CopyFrom(ctx, {"public", "t"}, {"id"});
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w->Row({1}).ok());
  // The cancellation is noticed by the next Row call, which fails and closes the writer. The
  // connection is back in the pool although the writer is still in scope.
  cancel();
  auto st = w->Row({2});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "COPY into public.t: context canceled");
  EXPECT_TRUE(st.error().Is(ErrorKind::kCanceled));
  EXPECT_FALSE(w->Open());
  EXPECT_EQ(Count(pool, "public.t"), 0);
  EXPECT_EQ(pool.Stats().in_use, 0);

  // A COPY stuck behind a lock is cancelled on the server.
  auto locker = pool.Begin(Context());
  ASSERT_TRUE(locker.ok());
  // ACCESS EXCLUSIVE conflicts with the lock that COPY FROM takes on its table, so the CopyFrom
  // below waits until its 300 ms run out.
  ASSERT_TRUE(locker->Exec(Context(), "LOCK TABLE public.t IN ACCESS EXCLUSIVE MODE").ok());
  const auto start = std::chrono::steady_clock::now();
  auto blocked = pool.CopyFrom(Context().WithTimeout(300ms), {"public", "t"}, {"id"});
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().Message(), "COPY into public.t: context deadline exceeded");
  // The lock is still held at this point, so a quick return can only come from the timeout; 3 s
  // leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_TRUE(locker->Rollback().ok());
}

}  // namespace
}  // namespace dv::database
