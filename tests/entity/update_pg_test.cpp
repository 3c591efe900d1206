// Updating many rows and one row: setters, numeric additions, clearing, JSON appends, the
// update-time default, immutable fields, one column assigned at most once, validation,
// not-found, read-back and constraint violations.
#include <gtest/gtest.h>

#include <type_traits>

#include "entity/bvarsredovisningfile_ops.h"
#include "entity/client.h"
#include "entity/scbforetagchangelog_ops.h"
#include "support/entity_db.h"
#include "support/entity_samples.h"

namespace dv::entity {
namespace {

namespace f = bvarsredovisningfile;
using testsupport::EntityDB;

// Immutable fields have no setter on the update builders, only on the create builder.
template <class B>
concept HasSetCreatedAt = requires(B b, schema::Time t) {
  // The expression is only checked for whether it compiles and is never run. A setter that appears
  // or disappears thus breaks the build at the assertions below.
  b.SetCreatedAt(t);
};
// The positive case keeps the negative ones honest: with a misspelt setter name the concept would
// be false for every builder, and the two assertions below would hold for the wrong reason.
static_assert(HasSetCreatedAt<BvArsredovisningFileCreate>);
static_assert(!HasSetCreatedAt<BvArsredovisningFileUpdate>);
static_assert(!HasSetCreatedAt<BvArsredovisningFileUpdateOne>);
// A field with an update default has no SetNillable setter there.
template <class B>
concept HasSetNillableUpdatedAt = requires(B b, std::optional<schema::Time> t) {
  b.SetNillableUpdatedAt(t);
};
// The create builder again serves as the positive control for the check on the update builder.
static_assert(HasSetNillableUpdatedAt<BvArsredovisningFileCreate>);
static_assert(!HasSetNillableUpdatedAt<BvArsredovisningFileUpdate>);

// Both times are fixed at SampleTime(0), so a test can tell whether an update moved updated_at.
// Page count, file size and error message are left unset and start as NULL. Rows may share a path,
// but each caller gives its own org number, since the fiscal year is the same for all of them.
BvArsredovisningFile Make(const EntityDB& t, const std::string& org, const std::string& path) {
  return t.client.bv_arsredovisning_file.Create()
      .SetOrgNr(org)
      .SetFiscalYear("2023")
      .SetPdfFilename("f")
      .SetStoragePath(path)
      .SetCreatedAt(testing::SampleTime(0))
      .SetUpdatedAt(testing::SampleTime(0))
      .SaveX(Context());
}

// Reads one value as text straight from the table, without the builders under test. SQL NULL
// becomes the word NULL, which keeps it apart from "0" and from an empty text. The expression is
// pasted in between parentheses, so it may combine several columns.
std::string Col(const EntityDB& t, const std::string& expr, std::int64_t id) {
  return t.db.Value("SELECT coalesce((" + expr +
                    ")::text, 'NULL') FROM "
                    "bolagsverket.arsredovisning_files WHERE id = " +
                    std::to_string(id));
}

TEST(Update, ManyRowsByPathInOneStatement) {
  EntityDB t;
  Context ctx;
  auto a = Make(t, "5560000001", "/r/a");
  auto b = Make(t, "5560000002", "/r/a");
  auto c = Make(t, "5560000003", "/r/c");
  const auto parsed = testing::SampleTime(5);
  // Drops the statements of the three inserts, so that the list taken below holds the update
  // alone.
  t.rec->Reset();
  // Taken ahead of the save as a lower bound for updated_at. The check below asks for "not
  // before", so an equal time passes too.
  const auto before = schema::Now();
  auto n = t.client.bv_arsredovisning_file.Update()
               .Where(f::StoragePath("/r/a"))
               .SetParseStatus(f::kParseStatusParsed)
               .SetParsedAt(parsed)
               .Save(ctx);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(*n, 2);
  // One statement covers both rows. It assigns updated_at although no setter was called for it,
  // and the placeholder numbers run on from SET ($1 to $3) into WHERE ($4).
  EXPECT_EQ(t.TakeQueries(),
            std::vector<std::string>{
                "UPDATE \"bolagsverket\".\"arsredovisning_files\" SET \"parse_status\" = $1, "
                "\"parsed_at\" = $2, \"updated_at\" = $3 WHERE "
                "\"arsredovisning_files\".\"storage_path\" = $4"});
  for (const auto& r : {a, b}) {
    auto got = t.client.bv_arsredovisning_file.GetX(ctx, r.id);
    EXPECT_EQ(got.parse_status, f::kParseStatusParsed);
    EXPECT_TRUE(got.parsed_at.SameInstant(parsed));
    EXPECT_FALSE(got.updated_at.Before(before));  // the time of the save
    EXPECT_TRUE(got.created_at.SameInstant(testing::SampleTime(0)));
  }
  auto untouched = t.client.bv_arsredovisning_file.GetX(ctx, c.id);
  EXPECT_EQ(untouched.parse_status, f::kParseStatusPending);
  EXPECT_TRUE(untouched.updated_at.SameInstant(testing::SampleTime(0)));

  // No predicate: every row; no match: 0; only predicates: still the update time.
  EXPECT_EQ(t.client.bv_arsredovisning_file.Update().SetHasText(true).SaveX(ctx), 3);
  // An update of many rows that matches nothing succeeds with 0, whereas UpdateOne reports
  // not-found.
  EXPECT_EQ(t.client.bv_arsredovisning_file.Update().Where(f::OrgNr("x")).SetHasText(true).SaveX(ctx),
            0);
  t.rec->Reset();
  EXPECT_EQ(t.client.bv_arsredovisning_file.Update().Where(f::ID(c.id)).SaveX(ctx), 1);
  // With updated_at as $1 directly before WHERE, it is shown to be the only column assigned.
  EXPECT_EQ(
      t.TakeQueries().at(0).rfind(
          "UPDATE \"bolagsverket\".\"arsredovisning_files\" SET \"updated_at\" = $1 WHERE", 0),
      0u);
}

TEST(Update, AdditionsClearingAndSetters) {
  EntityDB t;
  Context ctx;
  auto r = Make(t, "5560000001", "/r/a");
  const auto& files = t.client.bv_arsredovisning_file;
  ASSERT_TRUE(files.UpdateOne(r).AddPageCount(3).Exec(ctx).ok());
  EXPECT_EQ(Col(t, "page_count", r.id), "3");  // NULL counts as 0
  // The addition is done on the stored value and not on the record: r still holds page count 0,
  // yet 3 + 4 gives 7. The file size starts from NULL, so adding -2 gives -2.
  ASSERT_TRUE(files.UpdateOne(r).AddPageCount(4).AddFileSizeBytes(-2).Exec(ctx).ok());
  EXPECT_EQ(Col(t, "page_count", r.id), "7");
  EXPECT_EQ(Col(t, "file_size_bytes", r.id), "-2");
  // A numeric set withdraws an earlier addition and clearing.
  ASSERT_TRUE(files.UpdateOne(r).AddPageCount(3).ClearPageCount().SetPageCount(5).Exec(ctx).ok());
  // If the addition of 3 had survived, the earlier 7 would show up here as 10, or the set value as
  // 8.
  EXPECT_EQ(Col(t, "page_count", r.id), "5");
  // Stores a text first, so that the clearing in the next update has something to remove.
  ASSERT_TRUE(files.UpdateOne(r).SetErrorMessage("bad").Exec(ctx).ok());
  ASSERT_TRUE(files.UpdateOne(r).ClearErrorMessage().ClearPageCount().Exec(ctx).ok());
  EXPECT_EQ(Col(t, "error_message", r.id), "NULL");
  EXPECT_EQ(Col(t, "page_count", r.id), "NULL");
  // A nullopt leaves the column out of the update and does not clear it; a given value acts like
  // the plain setter.
  ASSERT_TRUE(files.UpdateOne(r)
                  .SetNillableErrorMessage(std::nullopt)
                  .SetNillableFiscalYear(std::string("2024"))
                  .Exec(ctx)
                  .ok());
  EXPECT_EQ(Col(t, "fiscal_year || coalesce(error_message, '-')", r.id), "2024-");
}

TEST(Update, AColumnAssignedTwiceIsRefusedBeforeAnyStatement) {
  EntityDB t;
  Context ctx;
  auto r = Make(t, "5560000001", "/r/a");
  const auto& files = t.client.bv_arsredovisning_file;
  struct Case {
    // Held as a function so that the builder is made and run inside the loop, after the recorder
    // has been reset.
    std::function<Status()> save;
    std::string message;
  };
  // The order of calls matters. SetPageCount withdraws an earlier addition, but an addition after
  // the set is refused. For the text column even a set that follows the clearing is refused.
  const Case cases[] = {
      {[&] { return files.UpdateOne(r).ClearErrorMessage().SetErrorMessage("x").Exec(ctx); },
       "entity: field \"BvArsredovisningFile.error_message\" is assigned twice in one update (set "
       "and cleared)"},
      {[&] { return files.Update().SetPageCount(2).AddPageCount(1).Exec(ctx); },
       "entity: field \"BvArsredovisningFile.page_count\" is assigned twice in one update (set "
       "and added to)"},
      {[&] {
         auto b = files.UpdateOne(r).AddPageCount(1);
         b.Mutation().ClearPageCount();  // through the mutation, the clearing stays
         b.Mutation().AddPageCount(1);
         return b.Exec(ctx);
       },
       "entity: field \"BvArsredovisningFile.page_count\" is assigned twice in one update (added "
       "to and cleared)"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty recorder, so an empty list after the save proves that this
    // case sent no query.
    t.rec->Reset();
    Status st = c.save();
    ASSERT_FALSE(st.ok()) << c.message;
    EXPECT_EQ(st.error().Message(), c.message);
    // The kind lets a caller tell a badly built update from one that the database rejected, which
    // is kConstraint in the last test.
    EXPECT_TRUE(st.error().Is(ErrorKind::kValidation));
    EXPECT_TRUE(t.TakeQueries().empty());
  }
}

TEST(Update, JSONListAppends) {
  EntityDB t;
  Context ctx;
  // The list of changed fields is not set here, so the column starts as SQL NULL.
  auto row = t.client.scb_foretag_changelog.Create()
                 .SetEntityID(1)
                 .SetNaturalKey("k")
                 .SetOperation(scbforetagchangelog::kOperationUPDATE)
                 .SetChangedAt(testing::SampleTime(0))
                 .SaveX(ctx);
  const auto& log = t.client.scb_foretag_changelog;
  // Needs no WHERE because the table holds a single row. SQL NULL reads as "NULL" and a stored
  // JSON null as "null", so the two stay distinct.
  auto value = [&] {
    return t.db.Value("SELECT coalesce(changed_fields::text, 'NULL') FROM scb.foretag_changelog");
  };
  EXPECT_EQ(value(), "NULL");
  t.rec->Reset();
  auto r1 = log.UpdateOne(row).AppendChangedFields({"a"}).Save(ctx);  // onto NULL
  ASSERT_TRUE(r1.ok()) << r1.error().Message();
  EXPECT_EQ(r1->changed_fields, std::vector<std::string>{"a"});
  EXPECT_EQ(value(), "[\"a\"]");
  // Two queries, the update and the read-back; the begin and commit around them are not in this
  // list.
  const auto q = t.TakeQueries();
  ASSERT_EQ(q.size(), 2u);
  // In PostgreSQL, NULL || list is NULL, which would lose the new elements, and a JSON null ||
  // ["a"] gives [null, "a"]. Both cases therefore take the new list as it is. Each branch has its
  // own placeholder, so the list is bound twice, as $1 and $2.
  EXPECT_EQ(q[0],
            "UPDATE \"scb\".\"foretag_changelog\" SET \"changed_fields\" = CASE WHEN "
            "(\"foretag_changelog\".\"changed_fields\" IS NULL OR "
            "\"foretag_changelog\".\"changed_fields\" = 'null'::jsonb) THEN $1::jsonb ELSE "
            "\"foretag_changelog\".\"changed_fields\" || $2::jsonb END WHERE "
            "\"foretag_changelog\".\"id\" = $3");
  ASSERT_TRUE(log.Update().AppendChangedFields({"b", "c"}).Exec(ctx).ok());
  EXPECT_EQ(value(), "[\"a\", \"b\", \"c\"]");
  // Written by hand to reach the second half of the CASE condition, which a test for SQL NULL
  // alone would not catch.
  t.db.Exec("UPDATE scb.foretag_changelog SET changed_fields = 'null'::jsonb");
  ASSERT_TRUE(log.Update().AppendChangedFields({"d"}).Exec(ctx).ok());  // onto JSON null
  EXPECT_EQ(value(), "[\"d\"]");
  // A set list followed by appended elements keeps both, in that order.
  ASSERT_TRUE(log.Update().SetChangedFields({"x"}).AppendChangedFields({"y"}).Exec(ctx).ok());
  // The set replaces the stored ["d"], and the append then works on the new list ["x"], not on the
  // old one.
  EXPECT_EQ(value(), "[\"x\", \"y\"]");
  // Cleared and appended in one update: refused.
  auto both = log.Update().ClearChangedFields().AppendChangedFields({"z"}).Exec(ctx);
  ASSERT_FALSE(both.ok());
  EXPECT_TRUE(both.error().Is(ErrorKind::kValidation));
}

TEST(UpdateOne, ReadsTheRowBackInOneTransaction) {
  EntityDB t;
  Context ctx;
  auto r = Make(t, "5560000001", "/r/a");
  t.rec->Reset();
  auto got = t.client.bv_arsredovisning_file.UpdateOne(r).SetPageCount(9).Save(ctx);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->page_count, 9);
  EXPECT_EQ(got->org_nr, "5560000001");
  // The caller must go on with the returned record: r keeps the 0 it was loaded with, while the
  // row now holds 9.
  EXPECT_EQ(r.page_count, 0);  // the record given is not changed
  const auto st = t.rec->Statements();
  // The read comes before the commit, while the update still holds its lock on the row, so no
  // other writer can slip in between and the caller gets the values this update left.
  ASSERT_EQ(st.size(), 4u);
  EXPECT_EQ(st[0].kind, sql::RecordedStatement::Kind::kBegin);
  EXPECT_EQ(st[1].query.rfind("UPDATE ", 0), 0u);
  EXPECT_EQ(st[2].query.rfind("SELECT ", 0), 0u);
  EXPECT_EQ(st[3].kind, sql::RecordedStatement::Kind::kCommit);

  // Only the selected columns come back.
  auto sel = t.client.bv_arsredovisning_file.UpdateOneID(r.id)
                 .SetStoragePath("/r/b")
                 .Select(f::kFieldStoragePath)
                 .SaveX(ctx);
  EXPECT_EQ(sel.id, r.id);
  EXPECT_EQ(sel.storage_path, "/r/b");
  // A column that was not selected stays at its empty default, so an empty org number here says
  // nothing about the row. The id is filled in without being selected.
  EXPECT_TRUE(sel.org_nr.empty());
  auto fk = t.client.bv_arsredovisning_file.UpdateOne(r).Select(f::kDownloadColumn).Save(ctx);
  EXPECT_TRUE(fk.ok()) << fk.error().Message();
  t.rec->Reset();
  auto bad = t.client.bv_arsredovisning_file.UpdateOne(r).Select("nope").SetPageCount(1).Save(ctx);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "entity: invalid field \"nope\" for query");
  // The name is checked before the transaction begins, so not even a begin is recorded.
  EXPECT_TRUE(t.rec->Statements().empty());
  EXPECT_EQ(Col(t, "page_count", r.id), "9");
}

TEST(UpdateOne, MissingRowsAndPredicatesThatExcludeThem) {
  EntityDB t;
  Context ctx;
  auto r = Make(t, "5560000001", "/r/a");
  const auto& files = t.client.bv_arsredovisning_file;
  auto missing = files.UpdateOneID(424242).SetPageCount(1).Save(ctx);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "entity: bv_arsredovisning_file not found");
  // The predicate is added to the match on the id. The row exists with fiscal year 2023, so
  // nothing matches and the error is the same kind as for an absent id; a caller cannot tell the
  // two apart.
  auto excluded = files.UpdateOne(r).Where(f::FiscalYear("1999")).SetPageCount(1).Save(ctx);
  ASSERT_FALSE(excluded.ok());
  EXPECT_TRUE(excluded.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(Col(t, "page_count", r.id), "NULL");
  // A predicate that holds, with nothing to change but the update time.
  auto ok = files.UpdateOne(r).Where(f::FiscalYear("2023")).Save(ctx);
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_FALSE(ok->updated_at.SameInstant(testing::SampleTime(0)));
  // SaveX throws the failure that Save hands back as a result.
  EXPECT_THROW(files.UpdateOneID(424242).SetPageCount(1).SaveX(ctx), ErrorException);
}

TEST(Update, ValidationAndConstraints) {
  EntityDB t;
  Context ctx;
  auto a = Make(t, "5560000001", "/r/a");
  // Supplies the org number that the two duplicate updates below run into.
  Make(t, "5560000002", "/r/b");
  const auto& files = t.client.bv_arsredovisning_file;
  t.rec->Reset();
  // Any text can be turned into a ParseStatus; the value is checked only when the update is saved.
  auto bad = files.Update().SetParseStatus(f::ParseStatus("archived")).Save(ctx);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(),
            "entity: validator failed for field \"BvArsredovisningFile.parse_status\": "
            "bvarsredovisningfile: invalid enum value for parse_status field: \"archived\"");
  auto long_org = files.UpdateOne(a).SetOrgNr("1234567890123").Save(ctx);
  ASSERT_FALSE(long_org.ok());
  EXPECT_EQ(long_org.error().Message(),
            "entity: validator failed for field \"BvArsredovisningFile.org_nr\": value is greater "
            "than the required length");
  // Both updates were stopped by the validators. The duplicate below is different: only the
  // database can find it, so that statement is sent.
  EXPECT_TRUE(t.TakeQueries().empty());
  auto dup = files.UpdateOne(a).SetOrgNr("5560000002").Save(ctx);
  ASSERT_FALSE(dup.ok());
  EXPECT_TRUE(dup.error().Is(ErrorKind::kConstraint));
  // 23505 is PostgreSQL's code for a unique violation, passed on unchanged.
  EXPECT_EQ(dup.error().Code(), "23505");
  // The failed update left the row as it was. The next update relies on this: its predicate must
  // still match this row, or it would change 0 rows and report no violation.
  EXPECT_EQ(Col(t, "org_nr", a.id), "5560000001");
  auto dup_many = files.Update().Where(f::OrgNr("5560000001")).SetOrgNr("5560000002").Save(ctx);
  EXPECT_TRUE(dup_many.error().Is(ErrorKind::kConstraint));
}

}  // namespace
}  // namespace dv::entity
