// The query builder against real rows: each predicate and ordering term, the limit and offset
// rules of the record list and the id list, first and only, counts, existence, selected
// fields and copies.
#include <gtest/gtest.h>

#include <algorithm>

#include "entity/bvarsredovisningfile_ops.h"
#include "entity/client.h"
#include "support/entity_db.h"
#include "support/entity_samples.h"

namespace dv::entity {
namespace {

namespace f = bvarsredovisningfile;
using testsupport::EntityDB;

// One row to insert. The function Seed writes the rows of kSeeds through the client's Create
// builder, and the tests then query them and compare Orgs of the result and Tail of the recorded
// statement with expected text. That function shares this struct's name and hides it from its own
// declaration on, so code below it must write "struct Seed" to mean the type. A nullopt in pages
// leaves page_count NULL.
struct Seed {
  std::string org;
  std::string year;
  std::optional<std::int64_t> pages;
  bool text;
  std::string status;
  int parsed_hour;  // < 0: no parsed_at
};

// The expected results below are worked out from these five rows, so changing one means going
// through the cases again. The last digit of the org number is the row's label in those results.
// Two fiscal years hold LIKE wildcards, "20_3" and "50%", to show that a searched value is
// escaped. Page counts are missing in rows 2 and 5, parse times in rows 2 and 4.
const Seed kSeeds[] = {
    {"5560000001", "2022", 10, true, "parsed", 1},
    {"5560000002", "2023", std::nullopt, false, "pending", -1},
    {"5560000003", "2023-2024", 3, false, "extracted", 2},
    {"5560000004", "20_3", 7, true, "failed", -1},
    {"5560000005", "50%", std::nullopt, false, "pending", 3},
};

// Inserts the rows one statement at a time in array order, so that id order is also the order of
// the last digits. The inserts go through the same client as the queries, which is why tests that
// inspect statements call Reset after seeding.
void Seed(const EntityDB& t) {
  for (const auto& s : kSeeds) {
    auto b = t.client.bv_arsredovisning_file.Create()
                 .SetOrgNr(s.org)
                 .SetFiscalYear(s.year)
                 .SetPdfFilename("Report_" + s.org + ".XHTML")
                 .SetStoragePath("/r/" + s.org)
                 .SetHasText(s.text)
                 .SetParseStatus(f::ParseStatus(s.status))
                 .SetNillablePageCount(s.pages);
    // Hour 0 would be a real time, so only a negative hour leaves parsed_at unset; rows 2 and 4
    // are the ones ParsedAtIsNil finds.
    if (s.parsed_hour >= 0) b.SetParsedAt(testing::SampleTime(s.parsed_hour));
    b.ExecX(Context());
  }
}

// Joins the last digits in the order of the rows, so one comparison checks both which rows came
// back and their order. Rows 2 and 5 give "2,5"; no rows give an empty string.
std::string Orgs(const std::vector<BvArsredovisningFile>& rows) {
  std::string out;
  for (const auto& r : rows) {
    if (!out.empty()) out += ',';
    // Counts on ten-character org numbers: position 9 of "5560000003" gives "3". A value shorter
    // than nine characters would make substr throw.
    out += r.org_nr.substr(9);
  }
  return out;
}

// The statement text from WHERE on.
std::string Tail(const std::string& q, const char* from) {
  auto i = q.find(from);
  // The start is whatever keyword the caller passes, WHERE or ORDER BY. A statement without it
  // gives an empty string, which fails the comparison because the expected texts start with that
  // keyword.
  return i == std::string::npos ? "" : q.substr(i);
}

// Runs a query per predicate and checks the rows and the SQL text together, since a wrong clause
// can still happen to pick the right rows from so small a table.
TEST(Query, EachPredicate) {
  EntityDB t;
  Seed(t);
  const std::string c = "\"arsredovisning_files\".";
  struct Case {
    f::Predicate p;
    std::string want;   // last digits of the matching org_nr, in id order
    std::string where;  // the WHERE clause
  };
  // A NULL page count satisfies no comparison: PageCountGT(3) sees 10, NULL, 3, 7, NULL and keeps
  // rows 1 and 4. An empty list has no valid IN form in SQL, so In becomes FALSE and matches
  // nothing, while NotIn becomes TRUE and matches all five. Without escaping,
  // FiscalYearContains("_") would match all the rows instead of only "20_3".
  const Case cases[] = {
      {f::OrgNr("5560000002"), "2", "WHERE " + c + "\"org_nr\" = $1"},
      {f::FiscalYearEQ("2023"), "2", "WHERE " + c + "\"fiscal_year\" = $1"},
      {f::FiscalYearNEQ("2023"), "1,3,4,5", "WHERE " + c + "\"fiscal_year\" <> $1"},
      {f::OrgNrIn({"5560000001", "5560000005"}), "1,5", "WHERE " + c + "\"org_nr\" IN ($1, $2)"},
      {f::OrgNrIn({}), "", "WHERE FALSE"},
      {f::OrgNrNotIn({"5560000001"}), "2,3,4,5", "WHERE " + c + "\"org_nr\" NOT IN ($1)"},
      {f::OrgNrNotIn({}), "1,2,3,4,5", "WHERE TRUE"},
      {f::PageCountGT(3), "1,4", "WHERE " + c + "\"page_count\" > $1"},
      {f::PageCountGTE(3), "1,3,4", "WHERE " + c + "\"page_count\" >= $1"},
      {f::PageCountLT(7), "3", "WHERE " + c + "\"page_count\" < $1"},
      {f::PageCountLTE(7), "3,4", "WHERE " + c + "\"page_count\" <= $1"},
      {f::PageCountIsNil(), "2,5", "WHERE " + c + "\"page_count\" IS NULL"},
      {f::PageCountNotNil(), "1,3,4", "WHERE " + c + "\"page_count\" IS NOT NULL"},
      // The wildcards of the value match only themselves.
      {f::FiscalYearContains("_"), "4", "WHERE " + c + "\"fiscal_year\" LIKE $1"},
      {f::FiscalYearContains("%"), "5", "WHERE " + c + "\"fiscal_year\" LIKE $1"},
      {f::FiscalYearContains("202"), "1,2,3", "WHERE " + c + "\"fiscal_year\" LIKE $1"},
      {f::FiscalYearHasPrefix("2023"), "2,3", "WHERE " + c + "\"fiscal_year\" LIKE $1"},
      {f::FiscalYearHasSuffix("24"), "3", "WHERE " + c + "\"fiscal_year\" LIKE $1"},
      {f::PdfFilenameEqualFold("report_5560000001.xhtml"), "1",
       "WHERE " + c + "\"pdf_filename\" ILIKE $1"},
      {f::PdfFilenameContainsFold("0003.x"), "3", "WHERE " + c + "\"pdf_filename\" ILIKE $1"},
      {f::ParseStatusEQ(f::kParseStatusPending), "2,5", "WHERE " + c + "\"parse_status\" = $1"},
      {f::ParseStatusIn({f::kParseStatusPending, f::kParseStatusExtracted}), "2,3,5",
       "WHERE " + c + "\"parse_status\" IN ($1, $2)"},
      {f::ParseStatusIn({}), "", "WHERE FALSE"},
      {f::HasText(true), "1,4", "WHERE " + c + "\"has_text\" = $1"},
      {f::ParsedAtGT(testing::SampleTime(1)), "3,5", "WHERE " + c + "\"parsed_at\" > $1"},
      {f::ParsedAtIsNil(), "2,4", "WHERE " + c + "\"parsed_at\" IS NULL"},
      {f::And({f::HasText(false), f::PageCountIsNil()}), "2,5",
       "WHERE (" + c + "\"has_text\" = $1 AND " + c + "\"page_count\" IS NULL)"},
      {f::Or({f::OrgNr("5560000001"), f::FiscalYear("50%")}), "1,5",
       "WHERE (" + c + "\"org_nr\" = $1 OR " + c + "\"fiscal_year\" = $2)"},
      {f::Not(f::HasText(false)), "1,4", "WHERE NOT (" + c + "\"has_text\" = $1)"},
  };
  for (const auto& k : cases) {
    // Drops what was recorded before, the seeding inserts included, so that the count of one
    // statement below holds for this query alone.
    t.rec->Reset();
    // Without an ORDER BY the database may return rows in any order, and the comparison with the
    // wanted digits would be unstable.
    auto rows = t.client.bv_arsredovisning_file.Query().Where(k.p).Order(f::ByID()).All(Context());
    ASSERT_TRUE(rows.ok()) << k.where << ": " << rows.error().Message();
    EXPECT_EQ(Orgs(*rows), k.want) << k.where;
    const auto q = t.TakeQueries();
    ASSERT_EQ(q.size(), 1u);
    // The whole rest of the statement is compared, so an unexpected LIMIT or further condition
    // after the predicate would show up here.
    EXPECT_EQ(Tail(q[0], "WHERE"), k.where + " ORDER BY " + c + "\"id\"");
  }
  // Conditions given one after another are joined with AND.
  auto both = t.client.bv_arsredovisning_file.Query()
                  .Where(f::HasText(false))
                  .Where(f::FiscalYearHasPrefix("2023"), f::PageCountNotNil())
                  .AllX(Context());
  // Row by row: no text leaves 2, 3 and 5, the prefix leaves 2 and 3, and a page count leaves 3.
  // Placeholders are numbered on across the calls, $1 then $2, and IS NOT NULL takes none.
  EXPECT_EQ(Orgs(both), "3");
  EXPECT_EQ(Tail(t.TakeQueries().at(0), "WHERE"), "WHERE " + c + "\"has_text\" = $1 AND " + c +
                                                       "\"fiscal_year\" LIKE $2 AND " + c +
                                                       "\"page_count\" IS NOT NULL");
}

// Checks the order of rows and the clause for terms with and without options, alone and combined.
TEST(Query, Ordering) {
  EntityDB t;
  Seed(t);
  const std::string c = "\"arsredovisning_files\".";
  struct Case {
    std::vector<f::OrderOption> order;
    std::string want;
    std::string clause;
  };
  // PostgreSQL sorts NULL as larger than any value, so a plain descending order puts rows 2 and 5
  // first, before 10, 7 and 3; OrderNullsLast moves them to the end. In the last case false sorts
  // before true, giving 5,3,2 and then 4,1, each group by descending org number.
  const Case cases[] = {
      {{f::ByPageCount(sql::OrderNullsFirst())},
       "2,5,3,4,1",
       "ORDER BY " + c + "\"page_count\" NULLS FIRST, " + c + "\"id\""},
      {{f::ByPageCount(sql::OrderDesc(), sql::OrderNullsLast())},
       "1,4,3,2,5",
       "ORDER BY " + c + "\"page_count\" DESC NULLS LAST, " + c + "\"id\""},
      {{f::ByPageCount(sql::OrderDesc())},
       "2,5,1,4,3",
       "ORDER BY " + c + "\"page_count\" DESC, " + c + "\"id\""},
      {{f::ByHasText(), f::ByOrgNr(sql::OrderDesc())},
       "5,3,2,4,1",
       "ORDER BY " + c + "\"has_text\", " + c + "\"org_nr\" DESC, " + c + "\"id\""},
  };
  for (const auto& k : cases) {
    auto q = t.client.bv_arsredovisning_file.Query();
    // Order adds its term to the builder in place, so the terms pile up in call order and the
    // first one sorts first.
    for (const auto& o : k.order) q.Order(o);
    t.rec->Reset();
    // The id comes last as a tie-breaker: rows 2 and 5 both have a NULL page count, and nothing
    // else fixes their order.
    auto rows = q.Order(f::ByID()).AllX(Context());
    EXPECT_EQ(Orgs(rows), k.want) << k.clause;
    EXPECT_EQ(Tail(t.TakeQueries().at(0), "ORDER BY"), k.clause);
  }
}

// The record list and the id list treat zero differently. All leaves out a limit or offset of 0 as
// if it had not been set, while IDs writes both into the statement. An offset given without a
// limit gets a LIMIT beside it in both.
TEST(Query, LimitAndOffsetRules) {
  EntityDB t;
  Seed(t);
  Context ctx;
  const auto& files = t.client.bv_arsredovisning_file;
  struct Case {
    std::optional<std::int64_t> limit, offset;
    std::string all_clause;  // after ORDER BY "id"
    std::size_t all_rows;
    std::string ids_clause;
    std::size_t ids;
  };
  // With a limit of 0 the record list still returns all five rows, but the id list sends LIMIT 0
  // and returns none. With an offset of 1 and no limit, four of the five rows remain in both.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "", 5, "", 5},
      {std::nullopt, 1, " LIMIT 2147483647 OFFSET 1", 4, " LIMIT 2147483647 OFFSET 1", 4},
      {2, 1, " LIMIT 2 OFFSET 1", 2, " LIMIT 2 OFFSET 1", 2},
      {0, std::nullopt, "", 5, " LIMIT 0", 0},
      {std::nullopt, 0, "", 5, " LIMIT 2147483647 OFFSET 0", 5},
      {3, 0, " LIMIT 3", 3, " LIMIT 3 OFFSET 0", 3},
  };
  for (const auto& k : cases) {
    auto q = files.Query().Order(f::ByID());
    // Set only when the case has a value, because an unset limit and a limit of 0 are separate
    // cases here.
    if (k.limit) q.Limit(*k.limit);
    if (k.offset) q.Offset(*k.offset);
    t.rec->Reset();
    // Both reads start from a clone, so neither can carry changes made by the other, and the
    // recorded statements come in this order: records first, ids second.
    EXPECT_EQ(q.Clone().AllX(ctx).size(), k.all_rows);
    EXPECT_EQ(q.Clone().IDsX(ctx).size(), k.ids);
    const auto sent = t.TakeQueries();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Tail(sent[0], "ORDER BY"), "ORDER BY \"arsredovisning_files\".\"id\"" + k.all_clause);
    EXPECT_EQ(
        sent[1],
        "SELECT \"arsredovisning_files\".\"id\" FROM \"bolagsverket\".\"arsredovisning_files\" "
        "ORDER BY \"arsredovisning_files\".\"id\"" +
            k.ids_clause);
  }
}

// First and Only differ in what they do with no row or several, and so do their X forms: on no row
// FirstX returns an empty optional and FirstIDX returns 0, but OnlyX throws.
TEST(Query, FirstAndOnly) {
  EntityDB t;
  Seed(t);
  Context ctx;
  const auto& files = t.client.bv_arsredovisning_file;
  // The limit of 100 is there to be replaced: First sets the builder's own limit to 1, so a
  // builder used again afterwards carries that limit unless it was cloned before.
  auto q = files.Query().Where(f::HasText(false)).Order(f::ByID()).Limit(100);
  t.rec->Reset();
  auto first = q.First(ctx);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->org_nr, "5560000002");
  EXPECT_NE(t.TakeQueries().at(0).find(" LIMIT 1"), std::string::npos);
  EXPECT_EQ(q.Builder().Ctx().limit, std::optional<std::int64_t>(1));  // the builder keeps it

  EXPECT_EQ(files.Query().Where(f::OrgNr("x")).First(ctx).error().Message(),
            "entity: bv_arsredovisning_file not found");
  EXPECT_FALSE(files.Query().Where(f::OrgNr("x")).FirstX(ctx).has_value());
  EXPECT_EQ(files.Query().Where(f::OrgNr("x")).FirstIDX(ctx), 0);
  EXPECT_GT(files.Query().Order(f::ByID()).FirstIDX(ctx), 0);

  t.rec->Reset();
  // Rows 1 and 4 match. Only asks for two rows, which is enough to tell a single match from
  // several without reading them all.
  auto two = files.Query().Where(f::HasText(true)).Only(ctx);
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().Message(), "entity: bv_arsredovisning_file not singular");
  EXPECT_TRUE(two.error().Is(ErrorKind::kNotSingular));
  EXPECT_NE(t.TakeQueries().at(0).find(" LIMIT 2"), std::string::npos);
  EXPECT_TRUE(files.Query().Where(f::OrgNr("x")).Only(ctx).error().Is(ErrorKind::kNotFound));
  EXPECT_THROW(files.Query().Where(f::OrgNr("x")).OnlyX(ctx), ErrorException);
  auto one = files.Query().Where(f::OrgNr("5560000003")).OnlyX(ctx);
  EXPECT_EQ(one.fiscal_year, "2023-2024");
  EXPECT_EQ(files.Query().Where(f::OrgNr("5560000003")).OnlyIDX(ctx), one.id);
  EXPECT_TRUE(files.Query().OnlyID(ctx).error().Is(ErrorKind::kNotSingular));
  EXPECT_EQ(files.GetX(ctx, one.id).org_nr, "5560000003");
  EXPECT_EQ(files.Get(ctx, 424242).error().Message(), "entity: bv_arsredovisning_file not found");
}

// A count ignores the order and wraps the id or the selected column in COUNT, but limit and offset
// still apply to the statement.
TEST(Query, Counts) {
  EntityDB t;
  Seed(t);
  Context ctx;
  const auto& files = t.client.bv_arsredovisning_file;
  t.rec->Reset();
  EXPECT_EQ(files.Query().Order(f::ByOrgNr()).CountX(ctx), 5);
  EXPECT_EQ(t.TakeQueries(),
            std::vector<std::string>{"SELECT COUNT(\"arsredovisning_files\".\"id\") FROM "
                                     "\"bolagsverket\".\"arsredovisning_files\""});
  EXPECT_EQ(files.Query().Where(f::HasText(true)).CountX(ctx), 2);
  // Over a selected column: its non-NULL values, distinct when asked.
  EXPECT_EQ(files.Query().Select(f::kFieldPageCount).CountX(ctx), 3);
  EXPECT_EQ(files.Query().Select(f::kFieldHasText).Unique(true).CountX(ctx), 2);
  // Three counts have been recorded since the last take, so the statement wanted is the last one.
  EXPECT_EQ(t.TakeQueries().back(),
            "SELECT COUNT(DISTINCT \"arsredovisning_files\".\"has_text\") FROM "
            "\"bolagsverket\".\"arsredovisning_files\"");
  // An offset past the single count row counts nothing.
  EXPECT_EQ(files.Query().Offset(10).CountX(ctx), 0);
  // The limit acts on the single row that holds the count, not on the rows counted, so the answer
  // is 5 and not 3.
  EXPECT_EQ(files.Query().Limit(3).CountX(ctx), 5);
}

// Goes through an empty table, a matching row and a dropped table, in that order; the first check
// has to run before seeding. Existence reads one id with LIMIT 1 instead of counting.
TEST(Query, Existence) {
  EntityDB t;
  Context ctx;
  const auto& files = t.client.bv_arsredovisning_file;
  t.rec->Reset();
  EXPECT_FALSE(files.Query().ExistX(ctx));
  EXPECT_EQ(t.TakeQueries(),
            std::vector<std::string>{"SELECT \"arsredovisning_files\".\"id\" FROM "
                                     "\"bolagsverket\".\"arsredovisning_files\" LIMIT 1"});
  Seed(t);
  EXPECT_TRUE(files.Query().Where(f::OrgNr("5560000004")).ExistX(ctx));
  // CASCADE: the product layer's views read the annual reports.
  t.db.Exec(
      "SET client_min_messages = warning; DROP TABLE bolagsverket.arsredovisning_parsed, "
      "bolagsverket.arsredovisning_files CASCADE");
  auto gone = files.Query().Exist(ctx);
  ASSERT_FALSE(gone.ok());
  // Searching backwards from position 0 can only match at the start, so this checks the prefix and
  // leaves the rest of the database's wording open.
  EXPECT_EQ(gone.error().Message().rfind("entity: check existence: ERROR: relation ", 0), 0u)
      << gone.error().Message();
}

TEST(Query, SelectedFields) {
  EntityDB t;
  Seed(t);
  Context ctx;
  const auto& files = t.client.bv_arsredovisning_file;
  t.rec->Reset();
  auto rows = files.Query().Where(f::OrgNr("5560000001")).Select(f::kFieldOrgNr).AllX(ctx);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_GT(rows[0].id, 0);
  EXPECT_EQ(rows[0].org_nr, "5560000001");
  // A field that was not selected keeps its default, so a caller cannot tell it from a stored
  // empty string.
  EXPECT_TRUE(rows[0].fiscal_year.empty());
  EXPECT_EQ(
      t.TakeQueries().at(0).rfind(
          "SELECT \"arsredovisning_files\".\"id\", \"arsredovisning_files\".\"org_nr\" FROM", 0),
      0u);
  // The foreign-key column can be selected too, and rows where it is unset are still returned.
  auto fk = files.Query().Select(f::kDownloadColumn).AllX(ctx);
  EXPECT_EQ(fk.size(), 5u);
  // Unknown names are refused before a statement is sent, by All and by Count alike, which is what
  // the statement count at the end confirms.
  auto bad = files.Query().Select("nope").All(ctx);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "entity: invalid field \"nope\" for query");
  EXPECT_EQ(bad.error().Field(), "nope");
  EXPECT_TRUE(bad.error().Is(ErrorKind::kValidation));
  EXPECT_TRUE(files.Query().Select("nope").Count(ctx).error().Is(ErrorKind::kValidation));
  EXPECT_TRUE(t.TakeQueries().size() == 1);  // only the foreign-key read ran
}

TEST(Query, DistinctAndCopies) {
  EntityDB t;
  Seed(t);
  Context ctx;
  auto base = t.client.bv_arsredovisning_file.Query().Where(f::HasText(false));
  auto copy = base.Clone();
  // Neither the added predicate nor the limit may reach the builder that was cloned: base still
  // matches rows 2, 3 and 5, the copy only row 3.
  copy.Where(f::PageCountNotNil()).Limit(1);
  EXPECT_EQ(base.CountX(ctx), 3);
  EXPECT_EQ(copy.Clone().AllX(ctx).size(), 1u);
  EXPECT_EQ(base.Clone().AllX(ctx).size(), 3u);
  t.rec->Reset();
  auto distinct = t.client.bv_arsredovisning_file.Query().Unique(true).Select(f::kFieldHasText);
  // DISTINCT compares id and has_text together, and ids differ, so all five rows stay. A distinct
  // count over has_text alone gives 2.
  EXPECT_EQ(distinct.AllX(ctx).size(), 5u);  // id is always read
  EXPECT_EQ(t.TakeQueries().at(0).rfind("SELECT DISTINCT ", 0), 0u);
}

}  // namespace
}  // namespace dv::entity
