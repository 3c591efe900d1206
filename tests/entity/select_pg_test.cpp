// Grouping and selection against real rows: chosen columns and aggregate expressions scanned
// into lists of plain values, records and result rows; groups with aggregates; the value
// helpers with their refusals and counts; and the interceptors around scans.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "entity/bvarsredovisningfile_ops.h"
#include "entity/client.h"
#include "entity/errors.h"
#include "entity/scan.h"
#include "support/entity_db.h"
#include "support/entity_samples.h"

namespace dv::entity {
namespace {

namespace f = bvarsredovisningfile;
using testsupport::EntityDB;

// Aggregates are the caller's: the layer defines none.
std::string CountAll(sql::Selector&) { return "count(*)"; }
// The column is captured by value because the returned function runs later, when the statement is
// built and the parameter is gone. PostgreSQL's sum over bigint is numeric, so the cast brings it
// back to an integer that the Int helpers and std::int64_t can take. The alias is the name under
// which a grouped record gives the value back.
AggregateFunc SumOf(std::string column) {
  return [column](sql::Selector& s) { return "sum(" + s.C(column) + ")::bigint AS sum"; };
}
// PostgreSQL averages integers as numeric; the cast makes the result a double for Float64X.
AggregateFunc AvgOf(std::string column) {
  return [column](sql::Selector& s) { return "avg(" + s.C(column) + ")::float8"; };
}

// Three files: parsed with 10 pages and text, pending with 4 pages, pending without pages.
void Seed(const EntityDB& t) {
  // The tests lean on details of these rows: ids rise in the order of insertion, the first two
  // files get the fiscal year 2023 from NewFile, and the third has NULL as its page count.
  Context ctx;
  testing::NewFile(t.client.bv_arsredovisning_file, "5560000001")
      .SetParseStatus(f::ParseStatus(f::kParseStatusParsed))
      .SetPageCount(10)
      .SetHasText(true)
      .ExecX(ctx);
  testing::NewFile(t.client.bv_arsredovisning_file, "5560000002").SetPageCount(4).ExecX(ctx);
  testing::NewFile(t.client.bv_arsredovisning_file, "5560000003", "2024").ExecX(ctx);
}

// The statement text from SELECT to FROM.
std::string Selection(const std::string& q) { return q.substr(0, q.find(" FROM ")); }

TEST(Select, FieldsScannedIntoRecordsAndRows) {
  EntityDB t;
  Context ctx;
  Seed(t);
  // Taking the log also empties it, so the inserts made by Seed do not count among the statements
  // checked below.
  t.TakeQueries();
  auto sel = t.client.bv_arsredovisning_file.Query()
                 .Order(f::ByOrgNr())
                 .Select(f::kFieldOrgNr, f::kFieldFiscalYear);
  std::vector<BvArsredovisningFile> recs;
  // The same selection is scanned twice, first into records and then into rows. Each scan runs a
  // statement of its own, hence the two logged queries.
  ASSERT_TRUE(sel.Scan(ctx, recs).ok());
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[2].org_nr, "5560000003");
  EXPECT_EQ(recs[2].fiscal_year, "2024");
  EXPECT_EQ(recs[2].id, 0);  // not selected
  EXPECT_TRUE(recs[2].pdf_filename.empty());
  std::vector<ResultRow> rows;
  sel.ScanX(ctx, rows);
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(rows[0].columns.size(), 2u);
  // The columns of a row keep the order in which they were selected.
  EXPECT_EQ(rows[0].columns[0].first, "org_nr");
  EXPECT_EQ(std::get<std::string>(rows[0].Get("fiscal_year")->value), "2023");
  // A row reports a column that was not selected as an error, whereas a record silently keeps its
  // zero value, as the id above does.
  EXPECT_EQ(rows[0].Get("id").error().Message(), "id value was not selected");
  const auto q = t.TakeQueries();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(Selection(q[0]),
            "SELECT \"arsredovisning_files\".\"org_nr\", \"arsredovisning_files\".\"fiscal_year\"");
  // Select with no names and no aggregate reads every column.
  std::vector<BvArsredovisningFile> all;
  t.client.bv_arsredovisning_file.Query().Select().ScanX(ctx, all);
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].pdf_filename, all[0].org_nr + "_2023.xhtml");
  const auto q2 = t.TakeQueries();
  ASSERT_EQ(q2.size(), 1u);
  // Fourteen commas separate fifteen columns. The count holds only while the rest of the statement
  // contains no comma.
  EXPECT_EQ(std::count(q2[0].begin(), q2[0].end(), ','), 14);
}

TEST(Select, AggregatesAloneOrAfterTheFields) {
  EntityDB t;
  Context ctx;
  Seed(t);
  t.TakeQueries();
  EXPECT_EQ(t.client.bv_arsredovisning_file.Query().Aggregate(CountAll).IntX(ctx), 3);
  // NULL page counts are skipped by the aggregates: the sum is 10 + 4 = 14, and the average is 14
  // / 2 = 7, not 14 / 3.
  EXPECT_EQ(t.client.bv_arsredovisning_file.Query().Aggregate(SumOf("page_count")).IntX(ctx), 14);
  EXPECT_DOUBLE_EQ(
      t.client.bv_arsredovisning_file.Query().Aggregate(AvgOf("page_count")).Float64X(ctx), 7.0);
  const auto q = t.TakeQueries();
  // An aggregate without selected fields takes the place of the whole column list.
  EXPECT_EQ(q[0], "SELECT count(*) FROM \"bolagsverket\".\"arsredovisning_files\"");
  // A field, then the expression.
  std::vector<ResultRow> rows;
  t.client.bv_arsredovisning_file.Query()
      .Where(f::OrgNr("5560000001"))
      .Select(f::kFieldOrgNr)
      .Aggregate([](sql::Selector& s) { return "length(" + s.C("storage_path") + ") AS len"; })
      .ScanX(ctx, rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].columns[0].first, "org_nr");
  // The path is "/reports/5560000001/2023": 9 + 10 + 5 = 24 characters.
  EXPECT_EQ(std::get<std::int64_t>(rows[0].Get("len")->value), 24);
}

TEST(GroupBy, GroupsWithAggregates) {
  EntityDB t;
  Context ctx;
  Seed(t);
  t.TakeQueries();
  // Groups can be scanned into the entity's own record. The grouped column fills its member, and
  // the aggregates, which have no member, are fetched with Value() by their result name.
  std::vector<BvArsredovisningFile> groups;
  ASSERT_TRUE(t.client.bv_arsredovisning_file.Query()
                  .Order(f::ByParseStatus())
                  .GroupBy(f::kFieldParseStatus)
                  .Aggregate(CountAll, SumOf("page_count"))
                  .Scan(ctx, groups)
                  .ok());
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].parse_status, f::kParseStatusParsed);
  // CountAll sets no alias, so the name is the one PostgreSQL gives to count(*).
  EXPECT_EQ(std::get<std::int64_t>(groups[0].Value("count")->value), 1);
  EXPECT_EQ(groups[1].parse_status, f::kParseStatusPending);
  EXPECT_EQ(std::get<std::int64_t>(groups[1].Value("count")->value), 2);
  // This group holds 4 pages and a NULL, which adds nothing.
  EXPECT_EQ(std::get<std::int64_t>(groups[1].Value("sum")->value), 4);
  const auto q = t.TakeQueries();
  ASSERT_EQ(q.size(), 1u);
  // The grouped column comes first and the aggregates follow in the order given. ORDER BY stands
  // last although Order() was called before GroupBy().
  EXPECT_EQ(q[0],
            "SELECT \"arsredovisning_files\".\"parse_status\", count(*), "
            "sum(\"arsredovisning_files\".\"page_count\")::bigint AS sum FROM "
            "\"bolagsverket\".\"arsredovisning_files\" GROUP BY "
            "\"arsredovisning_files\".\"parse_status\" ORDER BY "
            "\"arsredovisning_files\".\"parse_status\"");

  // Grouping replaces an earlier selection.
  auto years = t.client.bv_arsredovisning_file.Query();
  // The returned selection is dropped on purpose: the call also changes the query itself, and that
  // leftover is what GroupBy must replace. Were the two fields kept, StringsX, which takes a
  // single column, would refuse them.
  years.Select(f::kFieldOrgNr, f::kFieldHasText);
  EXPECT_EQ(years.Order(f::ByFiscalYear()).GroupBy(f::kFieldFiscalYear).StringsX(ctx),
            (std::vector<std::string>{"2023", "2024"}));

  // A name that is no column fails before any statement.
  t.TakeQueries();
  // The name is checked against the entity's columns first, so a bad one never becomes part of a
  // statement. The empty log below proves it.
  auto bad = t.client.bv_arsredovisning_file.Query().GroupBy("nope").Strings(ctx);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Is(ErrorKind::kValidation));
  EXPECT_EQ(bad.error().Message(), "entity: invalid field \"nope\" for query");
  EXPECT_TRUE(t.TakeQueries().empty());
}

TEST(Select, ValueHelpers) {
  EntityDB t;
  Context ctx;
  Seed(t);
  const auto& files = t.client.bv_arsredovisning_file;
  EXPECT_EQ(files.Query().Order(f::ByOrgNr()).Select(f::kFieldOrgNr).StringsX(ctx),
            (std::vector<std::string>{"5560000001", "5560000002", "5560000003"}));
  EXPECT_EQ(files.Query().Order(f::ByID()).Select(f::kFieldHasText).BoolsX(ctx),
            (std::vector<bool>{true, false, false}));
  // The condition drops the third file. Without it the list would fail on the NULL page count, as
  // the unfiltered call further down does.
  EXPECT_EQ(files.Query()
                .Where(f::PageCountNotNil())
                .Order(f::ByID())
                .Select(f::kFieldPageCount)
                .IntsX(ctx),
            (std::vector<std::int64_t>{10, 4}));
  EXPECT_EQ(files.Query().Where(f::OrgNr("5560000002")).Select(f::kFieldStoragePath).StringX(ctx),
            "/reports/5560000002/2023");
  EXPECT_TRUE(files.Query().Where(f::HasText(true)).Select(f::kFieldHasText).BoolX(ctx));

  // None: the entity's not-found error; several: their number.
  auto none = files.Query().Where(f::OrgNr("nobody")).Select(f::kFieldOrgNr).String(ctx);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(none.error().Message(), "entity: bv_arsredovisning_file not found");
  // The call asks for one Int, but the message names the list form, Ints, and says how many rows
  // came back.
  auto three = files.Query().Select(f::kFieldID).Int(ctx);
  ASSERT_FALSE(three.ok());
  EXPECT_EQ(three.error().Message(), "entity: Ints returned 3 results when one was expected");
  // The forms ending in X throw the error that the plain forms return.
  EXPECT_THROW(files.Query().Select(f::kFieldOrgNr).StringX(ctx), ErrorException);
  // A NULL has no plain value.
  auto nulls = files.Query().Select(f::kFieldPageCount).Ints(ctx);
  ASSERT_FALSE(nulls.ok());
  // The message names both the column and the list type that cannot hold the NULL.
  EXPECT_EQ(nulls.error().Message(), "scan: NULL in column page_count, which []int cannot hold");

  // Two fields are refused before any statement; none runs the query.
  t.TakeQueries();
  // This refusal goes by the number of names passed to Select and needs no database. A Select with
  // no names gets past it, runs, and fails only when the rows turn out to have 15 columns, so that
  // case does log one statement.
  auto two = files.Query().Select(f::kFieldOrgNr, f::kFieldHasText).Bools(ctx);
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().Message(),
            "entity: Bools is not achievable when selecting more than 1 field");
  EXPECT_THROW(files.Query().Select(f::kFieldOrgNr, f::kFieldHasText).StringsX(ctx), ErrorException);
  EXPECT_TRUE(t.TakeQueries().empty());
  auto all = files.Query().Select().Strings(ctx);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().Message(),
            "scan: rows of 15 columns cannot fill []string, which takes one column");
  EXPECT_EQ(t.TakeQueries().size(), 1u);
}

TEST(Select, InterceptorsSeeTheScanAndMayReplaceItsList) {
  EntityDB t;
  Context ctx;
  Seed(t);
  // The interceptor holds this list by reference, so it must stay alive for as long as queries run
  // through the client.
  std::vector<std::string> ops;
  t.client.bv_arsredovisning_file.Intercept(InterceptFunc([&ops](QueryHandler next) -> QueryHandler {
    // The inner function outlives the outer call and therefore keeps its own copy of next.
    return [&ops, next](const Context& c, QueryBuilder& q) -> Result<Value> {
      // Recorded before next runs, so the list shows the order in which queries start, even if one
      // of them fails.
      ops.push_back(q.Ctx().op);
      DV_ASSIGN(Value v, next(c, q));
      // Texts are replaced; any other list passes.
      if (v.IsList("string")) {
        // The element name and the vector type belong together: a list labelled "string" is held
        // as a shared vector of std::string.
        return Value::List("string", std::make_shared<std::vector<std::string>>(
                                         std::vector<std::string>{"replaced"}));
      }
      return v;
    };
  }));
  const auto& files = t.client.bv_arsredovisning_file;
  // Three rows match, yet the caller gets the single replaced text: what the interceptor returns
  // is the final result.
  EXPECT_EQ(files.Query().Select(f::kFieldOrgNr).StringsX(ctx),
            (std::vector<std::string>{"replaced"}));
  // Lists of other kinds pass.
  EXPECT_EQ(files.Query().IDsX(ctx).size(), 3u);
  // The years are texts, but read as integers they form a list of another kind and escape the
  // replacement. Two groups remain, 2023 and 2024.
  EXPECT_EQ(files.Query().GroupBy(f::kFieldFiscalYear).IntsX(ctx).size(), 2u);
  EXPECT_EQ(ops, (std::vector<std::string>{"Select", "IDs", "GroupBy"}));
}

}  // namespace
}  // namespace dv::entity
