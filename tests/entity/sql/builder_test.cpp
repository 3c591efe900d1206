// The SQL text that the data-access layer builds: quoting, conditions, the SELECT clauses in
// their order, and INSERT, UPDATE and DELETE with their arguments as numbered placeholders.
#include "entity/sql/builder.h"

#include <gtest/gtest.h>

namespace dv::entity::sql {
namespace {

// A condition is a function that writes into a Builder, and Take() hands back the text with its
// arguments. Each call uses a fresh builder, so numbering starts again at $1.
std::pair<std::string, Args> WhereOf(P p) {
  Builder b;
  p(b);
  return b.Take();
}

TEST(Quote, DoublesInnerQuotes) {
  EXPECT_EQ(Quote("org_nr"), "\"org_nr\"");
  // Doubling the inner quote keeps it part of the name; a single one would end the identifier
  // early.
  EXPECT_EQ(Quote("odd\"name"), "\"odd\"\"name\"");
  EXPECT_EQ(QuoteTable("bolagsverket", "arsredovisning_files"),
            "\"bolagsverket\".\"arsredovisning_files\"");
  // Without a schema the dot is left out too.
  EXPECT_EQ(QuoteTable("", "t"), "\"t\"");
}

TEST(Conditions, RenderWithPlaceholdersOnly) {
  struct Case {
    P p;
    std::string text;
    Args args;
  };
  // Conditions take the column as finished SQL text and do not quote it themselves.
  const std::string c = "\"t\".\"c\"";
  // Values appear only among the arguments, never in the text. An empty list needs its own form
  // because PostgreSQL does not accept "IN ()": nothing is in an empty list, so In gives FALSE and
  // NotIn gives TRUE. And and Or bring their own parentheses, so they can be nested without
  // changing precedence. Like passes its pattern on as given; escaping is a separate step for the
  // caller.
  const Case cases[] = {
      {EQ(c, Arg::Text("x")), c + " = $1", {Arg::Text("x")}},
      {NEQ(c, Arg::Int(1)), c + " <> $1", {Arg::Int(1)}},
      {GT(c, Arg::Int(1)), c + " > $1", {Arg::Int(1)}},
      {GTE(c, Arg::Int(1)), c + " >= $1", {Arg::Int(1)}},
      {LT(c, Arg::Float(1.5)), c + " < $1", {Arg::Float(1.5)}},
      {LTE(c, Arg::Bool(true)), c + " <= $1", {Arg::Bool(true)}},
      {In(c, {Arg::Int(1), Arg::Int(2)}), c + " IN ($1, $2)", {Arg::Int(1), Arg::Int(2)}},
      {In(c, {}), "FALSE", {}},
      {NotIn(c, {Arg::Int(3)}), c + " NOT IN ($1)", {Arg::Int(3)}},
      {NotIn(c, {}), "TRUE", {}},
      {IsNull(c), c + " IS NULL", {}},
      {NotNull(c), c + " IS NOT NULL", {}},
      {Like(c, "%a\\_b%"), c + " LIKE $1", {Arg::Text("%a\\_b%")}},
      {ILike(c, "x"), c + " ILIKE $1", {Arg::Text("x")}},
      {And({EQ(c, Arg::Int(1)), IsNull(c)}),
       "(" + c + " = $1 AND " + c + " IS NULL)",
       {Arg::Int(1)}},
      {Or({EQ(c, Arg::Int(1)), EQ(c, Arg::Int(2))}),
       "(" + c + " = $1 OR " + c + " = $2)",
       {Arg::Int(1), Arg::Int(2)}},
      {Not(IsNull(c)), "NOT (" + c + " IS NULL)", {}},
      {False(), "FALSE", {}},
      {ColumnsEQ("\"a\".\"x\"", "\"b\".\"y\""), "\"a\".\"x\" = \"b\".\"y\"", {}},
  };
  for (const auto& k : cases) {
    auto [text, args] = WhereOf(k.p);
    EXPECT_EQ(text, k.text);
    EXPECT_EQ(args, k.args) << k.text;
  }
}

TEST(Conditions, EscapeLikeMakesWildcardsLiteral) {
  // The backslash is escaped as well, because it is the escape character of LIKE and would
  // otherwise act on whatever follows it.
  EXPECT_EQ(EscapeLike("50%_off\\"), "50\\%\\_off\\\\");
  EXPECT_EQ(EscapeLike("plain"), "plain");
}

TEST(Ordering, TermsTakeDirectionAndNulls) {
  EXPECT_EQ(OrderTerm("\"t\".\"c\""), "\"t\".\"c\"");
  EXPECT_EQ(OrderTerm("\"t\".\"c\"", OrderDesc()), "\"t\".\"c\" DESC");
  // Ascending is SQL's default direction, so it is not written out.
  EXPECT_EQ(OrderTerm("\"t\".\"c\"", OrderAsc(), OrderNullsFirst()), "\"t\".\"c\" NULLS FIRST");
  // The options may come in any order; the text still puts the direction before the NULLS part, as
  // SQL requires.
  EXPECT_EQ(OrderTerm("\"t\".\"c\"", OrderNullsLast(), OrderDesc()), "\"t\".\"c\" DESC NULLS LAST");
}

TEST(Selector, ClausesInTheirOrder) {
  Selector s("scb", "foretag");
  s.Select({s.C("id"), s.C("namn")});
  s.Distinct();
  s.Where(EQ(s.C("kommun_kod"), Arg::Text("0180")));
  // A second Where adds to the first with AND; it does not replace it.
  s.Where(IsNull(s.C("deleted_at")));
  s.GroupBy({s.C("namn")});
  s.OrderBy(OrderTerm(s.C("namn"), OrderDesc()));
  // Both numbers are written into the text directly, which is why the arguments below hold only
  // the one from the condition.
  s.Limit(5).Offset(10);
  auto [text, args] = s.Query();
  EXPECT_EQ(text,
            "SELECT DISTINCT \"foretag\".\"id\", \"foretag\".\"namn\" FROM \"scb\".\"foretag\" "
            "WHERE \"foretag\".\"kommun_kod\" = $1 AND \"foretag\".\"deleted_at\" IS NULL "
            "GROUP BY \"foretag\".\"namn\" ORDER BY \"foretag\".\"namn\" DESC LIMIT 5 OFFSET 10");
  EXPECT_EQ(args, Args{Arg::Text("0180")});
  // Building the text does not use up the selector: it can be changed afterwards and queried
  // again.
  s.ClearOrder().ClearLimitOffset();
  EXPECT_EQ(s.Query().first.find("ORDER BY"), std::string::npos);
  EXPECT_EQ(s.Query().first.find("LIMIT"), std::string::npos);
}

TEST(Selector, DerivedTablesNumberTheirArgumentsWhereTheyStand) {
  Selector inner("bolagsverket", "arsredovisning_files");
  inner.Select({inner.C("bv_arsredovisning_download_files")});
  inner.Where(EQ(inner.C("org_nr"), Arg::Text("5560000001")));
  inner.Limit(3);
  Selector outer("bolagsverket", "arsredovisning_downloads");
  outer.Select({outer.C("id")});
  // The inner query is rendered in place by the outer one, not pasted in as finished text. Its
  // argument therefore becomes $1, because the join stands before the outer WHERE, whose argument
  // becomes $2. Two separately rendered texts would both start at $1.
  outer.JoinDerived(
      inner, "t1",
      ColumnsEQ(outer.C("id"), Selector::Alias("t1", "bv_arsredovisning_download_files")));
  outer.Where(EQ(outer.C("zip_filename"), Arg::Text("a.zip")));
  auto [text, args] = outer.Query();
  EXPECT_EQ(
      text,
      "SELECT \"arsredovisning_downloads\".\"id\" FROM "
      "\"bolagsverket\".\"arsredovisning_downloads\" "
      "JOIN (SELECT \"arsredovisning_files\".\"bv_arsredovisning_download_files\" FROM "
      "\"bolagsverket\".\"arsredovisning_files\" WHERE \"arsredovisning_files\".\"org_nr\" = $1 "
      "LIMIT 3) AS \"t1\" ON \"arsredovisning_downloads\".\"id\" = "
      "\"t1\".\"bv_arsredovisning_download_files\" WHERE "
      "\"arsredovisning_downloads\".\"zip_filename\" = $2");
  EXPECT_EQ(args, (Args{Arg::Text("5560000001"), Arg::Text("a.zip")}));
}

TEST(Statements, InsertUpdateDelete) {
  // The empty braces are the rows, filled in below, and the last member names the column for
  // RETURNING.
  InsertStatement ins{"dns", "zones", {"zone_name", "source"}, {}, "id"};
  ins.rows.push_back({Arg::Text("se"), Arg::Text("iis_axfr")});
  // A NULL still takes a placeholder, here $4, so each row has as many values as there are
  // columns.
  ins.rows.push_back({Arg::Text("nu"), Arg()});
  auto [itext, iargs] = ins.Query();
  EXPECT_EQ(itext,
            "INSERT INTO \"dns\".\"zones\" (\"zone_name\", \"source\") VALUES ($1, $2), ($3, $4) "
            "RETURNING \"id\"");
  EXPECT_EQ(iargs.size(), 4u);
  EXPECT_TRUE(iargs[3].IsNull());

  UpdateStatement up("dns", "zones");
  // SetNull writes the word NULL and takes no placeholder, so the next assignment gets $1.
  up.SetNull("soa_mname");
  up.Set("soa_serial", Arg::Int(7));
  // The expression writes into the statement's own builder. Its parameter takes the next number,
  // $2, and the condition continues with $3.
  up.SetExpr("total_records", [](Builder& b) {
    b.Raw("COALESCE(\"zones\".\"total_records\", 0) + ").Param(Arg::Int(2));
  });
  up.Where(EQ("\"zones\".\"zone_name\"", Arg::Text("se")));
  auto [utext, uargs] = up.Query();
  EXPECT_EQ(utext,
            "UPDATE \"dns\".\"zones\" SET \"soa_mname\" = NULL, \"soa_serial\" = $1, "
            "\"total_records\" = COALESCE(\"zones\".\"total_records\", 0) + $2 WHERE "
            "\"zones\".\"zone_name\" = $3");
  EXPECT_EQ(uargs, (Args{Arg::Int(7), Arg::Int(2), Arg::Text("se")}));

  // With an empty condition the statement has no WHERE and deletes every row of the table.
  DeleteStatement all{"dns", "zones", {}};
  EXPECT_EQ(all.Query().first, "DELETE FROM \"dns\".\"zones\"");
  DeleteStatement some{"dns", "zones", IsNull("\"zones\".\"soa_serial\"")};
  EXPECT_EQ(some.Query().first,
            "DELETE FROM \"dns\".\"zones\" WHERE \"zones\".\"soa_serial\" IS NULL");
}

TEST(Args, PostgresTextAndDisplay) {
  common::Timestamp t = *common::ParseRfc3339("2024-03-05T12:34:56.5+01:00");
  // For the database the time is converted to UTC, 12:34 at +01:00 becoming 11:34Z, while Display
  // keeps the offset it was given.
  EXPECT_EQ(*Arg::Time(t).PostgresText(), "2024-03-05T11:34:56.5Z");
  EXPECT_EQ(Arg::Time(t).Display(), "2024-03-05T12:34:56.5+01:00");
  EXPECT_EQ(*Arg::Bool(false).PostgresText(), "false");
  EXPECT_EQ(*Arg::Float(1e21).PostgresText(), "1e+21");
  EXPECT_EQ(*Arg::Float(0.1).PostgresText(), "0.1");
  // NULL has no text form, so the optional is empty, which keeps it apart from an empty string.
  EXPECT_FALSE(Arg().PostgresText().has_value());
  // The values are joined by spaces without quotes, so "a b" looks like two arguments. The result
  // is for reading and cannot be split back.
  EXPECT_EQ(FormatArgs({Arg::Text("a b"), Arg::Int(-3), Arg()}), "[a b -3 <nil>]");
  EXPECT_EQ(FormatArgs({}), "[]");
}

}  // namespace
}  // namespace dv::entity::sql
