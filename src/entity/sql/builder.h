// The SQL that the data-access layer sends, built from parts: quoted identifiers, conditions,
// a SELECT selector, and INSERT, UPDATE and DELETE statements. Every value becomes an argument
// with a $n placeholder numbered in the order of the text; identifiers are always quoted by
// Quote. Only integers that the layer itself computes (LIMIT, OFFSET) are written as text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entity/sql/driver.h"
#include "entity/sql/order.h"

namespace dv::entity::sql {

// A double-quoted identifier, inner double quotes doubled: "org_nr", "my ""odd"" name".
std::string Quote(std::string_view ident);
// "schema"."table", or "table" when the schema is empty.
std::string QuoteTable(std::string_view schema, std::string_view table);

// Statement text and its arguments.
class Builder {
 public:
  Builder& Raw(std::string_view s) {
    text_ += s;
    return *this;
  }
  Builder& Ident(std::string_view name);
  // Appends the next placeholder ($1, $2, ...) and keeps the value for it.
  Builder& Param(Arg value);
  // Placeholders for the values, separated by ", ".
  Builder& Params(const Args& values);

  const std::string& Text() const noexcept { return text_; }
  const Args& GetArgs() const noexcept { return args_; }
  std::pair<std::string, Args> Take() { return {std::move(text_), std::move(args_)}; }

 private:
  std::string text_;
  Args args_;
};

// A condition: writes itself into the statement where it stands. Columns are given already
// rendered (Selector::C qualifies them with the table).
using P = std::function<void(Builder&)>;

P EQ(std::string column, Arg value);
P NEQ(std::string column, Arg value);
P GT(std::string column, Arg value);
P GTE(std::string column, Arg value);
P LT(std::string column, Arg value);
P LTE(std::string column, Arg value);
// column IN ($1, $2, ...); with no value the condition is FALSE.
P In(std::string column, Args values);
// column NOT IN (...); with no value the condition is TRUE.
P NotIn(std::string column, Args values);
P IsNull(std::string column);
P NotNull(std::string column);
// column LIKE / ILIKE the pattern, given as a value (escape its wildcards with EscapeLike).
P Like(std::string column, std::string pattern);
P ILike(std::string column, std::string pattern);
// Conditions joined with AND or OR, each in parentheses when it is itself composite.
P And(std::vector<P> ps);
P Or(std::vector<P> ps);
P Not(P p);
P False();
// One column equal to another: "a" = "b".
P ColumnsEQ(std::string left, std::string right);

// The value with each backslash, percent sign and underscore preceded by a backslash, so that
// LIKE matches it literally.
std::string EscapeLike(std::string_view v);

// "column", then DESC when descending, then NULLS FIRST or NULLS LAST when asked.
std::string OrderTerm(std::string column, OrderTermOption a = OrderTermOption::kNone,
                      OrderTermOption b = OrderTermOption::kNone);

// A SELECT statement on one table, which may be joined with other selections as derived
// tables. Clause order: SELECT [DISTINCT] columns FROM table [JOIN (selection) AS alias ON ...]
// WHERE GROUP BY ORDER BY LIMIT OFFSET. The arguments of a joined selection are numbered where
// its text stands.
class Selector {
 public:
  Selector(std::string schema, std::string table);

  const std::string& Schema() const noexcept { return schema_; }
  const std::string& Table() const noexcept { return table_; }
  // A column of this table, qualified by the table's name: "table"."column".
  std::string C(std::string_view column) const;

  // The selected expressions (already rendered), replacing the earlier ones.
  Selector& Select(std::vector<std::string> exprs);
  Selector& AppendSelect(std::string expr);
  const std::vector<std::string>& SelectedColumns() const noexcept { return columns_; }
  Selector& Distinct(bool on = true);
  bool IsDistinct() const noexcept { return distinct_; }
  // Adds a condition; conditions are joined with AND.
  Selector& Where(P p);
  // The conjunction of the conditions, or an empty function when there are none.
  P WhereP() const;
  bool HasWhere() const noexcept { return !where_.empty(); }
  Selector& OrderBy(std::string term);
  Selector& ClearOrder();
  Selector& GroupBy(std::vector<std::string> exprs);
  Selector& Limit(std::int64_t n);
  Selector& Offset(std::int64_t n);
  Selector& ClearLimitOffset();
  // JOIN (sub) AS alias ON on; `on` compares columns of this table with those of the alias
  // (Alias(alias, column) renders one of the latter).
  Selector& JoinDerived(Selector sub, std::string alias, P on);
  static std::string Alias(std::string_view alias, std::string_view column);

  void Build(Builder& b) const;
  std::pair<std::string, Args> Query() const;

 private:
  struct Join {
    std::vector<Selector> sub;  // one element: a Selector cannot hold itself directly
    std::string alias;
    P on;
  };

  std::string schema_;
  std::string table_;
  std::vector<std::string> columns_;
  bool distinct_ = false;
  std::vector<Join> joins_;
  std::vector<P> where_;
  std::vector<std::string> group_;
  std::vector<std::string> order_;
  std::optional<std::int64_t> limit_;
  std::optional<std::int64_t> offset_;
};

// INSERT INTO table (columns) VALUES (row), (row) ... RETURNING column.
struct InsertStatement {
  std::string schema;
  std::string table;
  std::vector<std::string> columns;
  std::vector<Args> rows;  // one value per column each
  std::string returning;   // empty: no RETURNING clause

  std::pair<std::string, Args> Query() const;
};

// UPDATE table SET assignments WHERE condition.
class UpdateStatement {
 public:
  UpdateStatement(std::string schema, std::string table);

  void Set(std::string column, Arg value);
  void SetNull(std::string column);
  // column = the expression that write() renders (COALESCE(...) + $n, CASE ... END).
  void SetExpr(std::string column, P write);
  void Where(P p);
  bool Empty() const noexcept { return sets_.empty(); }

  std::pair<std::string, Args> Query() const;

 private:
  std::string schema_;
  std::string table_;
  std::vector<std::pair<std::string, P>> sets_;
  P where_;
};

// DELETE FROM table [WHERE condition].
struct DeleteStatement {
  std::string schema;
  std::string table;
  P where;  // empty: every row

  std::pair<std::string, Args> Query() const;
};

}  // namespace dv::entity::sql
