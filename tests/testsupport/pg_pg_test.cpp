// The throwaway test databases: each is a fresh copy of the migrated template, private to
// the test, and gone afterwards.
#include "support/pg.h"

#include <gtest/gtest.h>

namespace dv::testsupport {
namespace {

TEST(TestDatabase, FreshCopyWithPostgisAndDroppedAfterwards) {
  std::string name;
  {
    PgDatabase a, b;
    name = a.Name();
    EXPECT_NE(a.Name(), b.Name());
    EXPECT_EQ(a.Value("SELECT current_database()"), a.Name());
    EXPECT_FALSE(a.Value("SELECT postgis_lib_version()").empty());
    a.Exec("CREATE TABLE public.only_in_a (x int)");
    EXPECT_EQ(a.Value("SELECT count(*) FROM pg_tables WHERE tablename = 'only_in_a'"), "1");
    EXPECT_EQ(b.Value("SELECT count(*) FROM pg_tables WHERE tablename = 'only_in_a'"), "0");
    auto rows = a.Rows("SELECT 1, NULL::text UNION ALL SELECT 2, 'x' ORDER BY 1");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], "<NULL>");
    EXPECT_EQ(rows[1][1], "x");
    EXPECT_THROW(a.Exec("SELECT no_such_column"), std::runtime_error);
  }
  PgDatabase admin(false);
  EXPECT_EQ(admin.Value("SELECT count(*) FROM pg_database WHERE datname = '" + name + "'"), "0");
}

}  // namespace
}  // namespace dv::testsupport
