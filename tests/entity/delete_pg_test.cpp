// Deleting rows by predicate and one by id.
#include <gtest/gtest.h>

#include "entity/bvarsredovisningdownload_ops.h"
#include "entity/bvarsredovisningfile_ops.h"
#include "entity/client.h"
#include "support/entity_db.h"
#include "support/entity_samples.h"

namespace dv::entity {
namespace {

namespace f = bvarsredovisningfile;
using testsupport::EntityDB;

// Inserts n files with one bulk save and returns them. The vector only sets the number of
// builders; its values are not read. Row i gets storage path p followed by i, and year 2024 for
// even i, 2023 for odd i, so n = 4 gives 2023 to p1 and p3. Org numbers keep ten digits only while
// i is below 10.
std::vector<BvArsredovisningFile> Seed(const EntityDB& t, int n) {
  std::vector<int> rows(n);
  auto r = t.client.bv_arsredovisning_file
               .MapCreateBulk(rows,
                              [](auto& b, std::size_t i) {
                                b.SetOrgNr("556000000" + std::to_string(i))
                                    .SetFiscalYear(i % 2 ? "2023" : "2024")
                                    .SetPdfFilename("f")
                                    .SetStoragePath("p" + std::to_string(i));
                              })
               .Save(Context());
  // Throws because the gtest ASSERT macros need a function returning void; gtest reports the
  // exception as a failure of the calling test.
  if (!r.ok()) throw std::runtime_error(r.error().Message());
  return *r;
}

std::string Count(const EntityDB& t) {
  return t.db.Value("SELECT count(*) FROM bolagsverket.arsredovisning_files");
}

TEST(Delete, WithoutPredicatesEveryRow) {
  EntityDB t;
  Seed(t, 3);
  // Drops the statements recorded by seeding, so that the list compared below holds the DELETE
  // alone. The SELECT in Count goes through t.db and does not appear in that list.
  t.rec->Reset();
  auto n = t.client.bv_arsredovisning_file.Delete().Exec(Context());
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(Count(t), "0");
  EXPECT_EQ(t.TakeQueries(),
            std::vector<std::string>{"DELETE FROM \"bolagsverket\".\"arsredovisning_files\""});
}

TEST(Delete, PredicatesNarrowEachOther) {
  EntityDB t;
  Seed(t, 4);
  t.rec->Reset();
  // Both conditions must hold: p1 and p3 have year 2023, p1 and p2 are in the list, so only p1
  // goes.
  auto n = t.client.bv_arsredovisning_file.Delete()
               .Where(f::FiscalYear("2023"))
               .Where(f::StoragePathIn({"p1", "p2"}))
               .Exec(Context());
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(t.db.Value("SELECT string_agg(storage_path, ',' ORDER BY id) FROM "
                       "bolagsverket.arsredovisning_files"),
            "p0,p2,p3");
  EXPECT_EQ(t.TakeQueries(),
            std::vector<std::string>{"DELETE FROM \"bolagsverket\".\"arsredovisning_files\" WHERE "
                                     "\"arsredovisning_files\".\"fiscal_year\" = $1 AND "
                                     "\"arsredovisning_files\".\"storage_path\" IN ($2, $3)"});
  // A delete by predicate that matches nothing succeeds with 0, unlike DeleteOneID, which answers
  // not found.
  auto none = t.client.bv_arsredovisning_file.Delete().Where(f::ID(424242)).ExecX(Context());
  EXPECT_EQ(none, 0);
}

TEST(DeleteOne, ByIDOrRecordAndNotFound) {
  EntityDB t;
  auto rows = Seed(t, 3);
  Context ctx;
  EXPECT_TRUE(t.client.bv_arsredovisning_file.DeleteOneID(rows[0].id).Exec(ctx).ok());
  EXPECT_TRUE(t.client.bv_arsredovisning_file.DeleteOne(rows[1]).Exec(ctx).ok());
  EXPECT_EQ(Count(t), "1");
  // The same id a second time: no row is left to match, and that is an error here.
  auto gone = t.client.bv_arsredovisning_file.DeleteOneID(rows[0].id).Exec(ctx);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Message(), "entity: bv_arsredovisning_file not found");
  EXPECT_TRUE(gone.error().Is(ErrorKind::kNotFound));
  // A predicate that the row does not satisfy: not found, and the row stays.
  auto kept =
      t.client.bv_arsredovisning_file.DeleteOneID(rows[2].id).Where(f::FiscalYear("1999")).Exec(ctx);
  ASSERT_FALSE(kept.ok());
  EXPECT_TRUE(kept.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(Count(t), "1");
  EXPECT_THROW(t.client.bv_arsredovisning_file.DeleteOneID(rows[0].id).ExecX(ctx), ErrorException);
}

TEST(Delete, ACanceledContextDeletesNothing) {
  EntityDB t;
  Seed(t, 2);
  auto [ctx, cancel] = Context().WithCancel();
  cancel();
  // The context is canceled before the call, so the failure has to come with both rows still in
  // the table.
  auto n = t.client.bv_arsredovisning_file.Delete().Exec(ctx);
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(n.error().Is(ErrorKind::kCanceled)) << n.error().Message();
  EXPECT_EQ(Count(t), "2");
}

TEST(Delete, LinkedRowsKeepTheirRowsWithoutTheLink) {
  EntityDB t;
  Context ctx;
  auto d = t.client.bv_arsredovisning_download.Create()
               .SetZipFilename("a.zip")
               .SetZipURL("u")
               .SetZipDate(testing::SampleTime(0))
               .SaveX(ctx);
  auto rows = Seed(t, 1);
  // The link is a column in the files table, so the file must exist before it can be set.
  ASSERT_EQ(t.client.bv_arsredovisning_file.UpdateOne(rows[0]).SetDownloadID(d.id).Exec(ctx).ok(),
            true);
  EXPECT_TRUE(t.client.bv_arsredovisning_download.DeleteOne(d).Exec(ctx).ok());
  // The file row outlives its download with an empty key; coalesce turns the SQL null into a text
  // that can be compared.
  EXPECT_EQ(t.db.Value("SELECT coalesce(bv_arsredovisning_download_files::text, 'NULL') FROM "
                       "bolagsverket.arsredovisning_files"),
            "NULL");
}

}  // namespace
}  // namespace dv::entity
