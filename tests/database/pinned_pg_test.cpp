// A pinned session's settings govern its own statements only, and every way out gives the
// pool its connections back as they were.
#include "database/pinned.h"

#include <gtest/gtest.h>

#include "support/pg.h"

namespace dv::database {
namespace {

using testsupport::PgDatabase;

// work_mem stands for the settings: the bulk-load value differs from the cluster's.
constexpr const char* kWorkMem = "SELECT current_setting('work_mem')";

Pool OpenPool(const std::string& url, PoolOptions o = {}) {
  auto p = Pool::Open(url, o);
  if (!p.ok()) throw std::runtime_error(p.error().Message());
  return std::move(p).value();
}

std::string SettingOn(Executor& e) {
  auto v = e.QueryValue<std::string>(Context(), kWorkMem);
  return v.ok() ? *v : v.error().Message();
}

TEST(PinnedSession, SettingsHoldOnThePinnedConnectionOnly) {
  PgDatabase db;
  auto pool = OpenPool(db.Url(), {.max_open = 2, .max_idle = 2});
  PinnedSession s(pool);
  EXPECT_FALSE(s.Pinned());
  const std::string before = SettingOn(s.Ex());  // unpinned: the pool
  ASSERT_NE(before, "256MB");

  ASSERT_TRUE(s.Pin(Context(), BulkLoadSettings()).ok());
  EXPECT_TRUE(s.Pinned());
  EXPECT_EQ(SettingOn(s.Ex()), "256MB");
  {
    auto tx = s.Begin(Context());
    ASSERT_TRUE(tx.ok()) << tx.error().Message();
    EXPECT_EQ(SettingOn(*tx), "256MB");
    EXPECT_EQ(tx->QueryValue<std::string>(Context(), "SELECT current_setting('synchronous_commit')")
                  .value(),
              "off");
  }
  EXPECT_EQ(SettingOn(pool), before);  // the other connection

  s.Release();
  EXPECT_FALSE(s.Pinned());
  // Both connections of the pool, held at once, have their defaults.
  auto a = pool.Begin(Context()).value();
  auto b = pool.Begin(Context()).value();
  EXPECT_EQ(SettingOn(a), before);
  EXPECT_EQ(SettingOn(b), before);
  EXPECT_EQ(pool.Stats().open, 2);
}

TEST(PinnedSession, RefusedSettingLeavesNothingPinned) {
  PgDatabase db;
  auto pool = OpenPool(db.Url(), {.max_open = 1, .max_idle = 1});
  const std::string before = SettingOn(pool);
  PinnedSession s(pool);
  const std::vector<SessionSetting> bad = {{"work_mem", "'256MB'"},
                                           {"no_such_setting_here", "1"}};
  auto st = s.Pin(Context(), bad);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().Message().find("no_such_setting_here"), std::string::npos)
      << st.error().Message();
  EXPECT_FALSE(s.Pinned());
  // The pool's one connection is back, with the setting made before the failure undone.
  EXPECT_EQ(SettingOn(pool), before);
}

TEST(PinnedSession, ReleasedOnDestruction) {
  PgDatabase db;
  auto pool = OpenPool(db.Url(), {.max_open = 1, .max_idle = 1});
  {
    PinnedSession s(pool);
    ASSERT_TRUE(s.Pin(Context(), ReplicaSettings()).ok());
    EXPECT_EQ(s.Ex().QueryValue<std::string>(Context(),
                                             "SELECT current_setting('session_replication_role')")
                  .value(),
              "replica");
  }
  EXPECT_EQ(pool.QueryValue<std::string>(Context(),
                                         "SELECT current_setting('session_replication_role')")
                .value(),
            "origin");
}

}  // namespace
}  // namespace dv::database
