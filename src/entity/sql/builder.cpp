/*
 * Renders statements by letting conditions and clauses write, one after another, into a single
 * Builder that holds the text and its arguments. A condition is a closure that stores its column
 * and values and writes nothing until the statement runs it, so a placeholder gets its number from
 * the place where the condition finally stands. Clauses must therefore be written in the order of
 * the text, with nested selections writing into the same Builder. Column strings handed to
 * conditions go out raw and must already be quoted, while the column names of INSERT and UPDATE
 * are quoted here.
 */
#include "entity/sql/builder.h"

#include <fmt/core.h>

namespace dv::entity::sql {
namespace {

// op is kept as a view, so it must outlive the closure; the callers in this file pass string
// literals. With one argument already in the Builder, EQ on "t"."id" writes "t"."id" = $2.
P Compare(std::string column, std::string_view op, Arg value) {
  return [column = std::move(column), op, value = std::move(value)](Builder& b) {
    // The captured value is const here, so Param receives a copy and the same condition can be
    // rendered again.
    b.Raw(column).Raw(" ").Raw(op).Raw(" ").Param(value);
  };
}

P Membership(std::string column, std::string_view op, Args values, std::string_view empty) {
  return [column = std::move(column), op, values = std::move(values), empty](Builder& b) {
    // PostgreSQL does not accept an empty list in parentheses, so a constant takes the place of
    // the whole condition: FALSE for IN, since nothing is a member of an empty set, and TRUE for
    // NOT IN.
    if (values.empty()) {
      b.Raw(empty);
      return;
    }
    b.Raw(column).Raw(" ").Raw(op).Raw(" (").Params(values).Raw(")");
  };
}

P Junction(std::vector<P> ps, std::string_view op) {
  return [ps = std::move(ps), op](Builder& b) {
    // The parentheses keep the group whole inside another one. (a OR b) AND c would otherwise read
    // as a OR (b AND c), because AND binds tighter than OR.
    b.Raw("(");
    for (std::size_t i = 0; i < ps.size(); ++i) {
      if (i > 0) b.Raw(" ").Raw(op).Raw(" ");
      ps[i](b);
    }
    b.Raw(")");
  };
}

void Apply(OrderTermOption o, bool& desc, std::string_view& nulls) {
  switch (o) {
    case OrderTermOption::kAsc:
      desc = false;
      break;
    case OrderTermOption::kDesc:
      desc = true;
      break;
    case OrderTermOption::kNullsFirst:
      nulls = " NULLS FIRST";
      break;
    case OrderTermOption::kNullsLast:
      nulls = " NULLS LAST";
      break;
    case OrderTermOption::kNone:
      break;
  }
}

}  // namespace

std::string Quote(std::string_view ident) {
  std::string out;
  out.reserve(ident.size() + 2);
  out += '"';
  for (char c : ident) {
    // A quote inside the name is doubled so that it does not end the identifier: a"b becomes
    // "a""b". The reserve above counts only the outer quotes, so such a name may make the string
    // grow.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string QuoteTable(std::string_view schema, std::string_view table) {
  if (schema.empty()) return Quote(table);
  return Quote(schema) + "." + Quote(table);
}

Builder& Builder::Ident(std::string_view name) {
  text_ += Quote(name);
  return *this;
}

Builder& Builder::Param(Arg value) {
  // The value is stored before the number is taken, so the size of args_ is already the 1-based
  // position: the first value gives $1. Swapping the two steps would start at $0.
  args_.push_back(std::move(value));
  text_ += '$';
  text_ += std::to_string(args_.size());
  return *this;
}

Builder& Builder::Params(const Args& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text_ += ", ";
    Param(values[i]);
  }
  return *this;
}

P EQ(std::string column, Arg value) { return Compare(std::move(column), "=", std::move(value)); }
P NEQ(std::string column, Arg value) { return Compare(std::move(column), "<>", std::move(value)); }
P GT(std::string column, Arg value) { return Compare(std::move(column), ">", std::move(value)); }
P GTE(std::string column, Arg value) { return Compare(std::move(column), ">=", std::move(value)); }
P LT(std::string column, Arg value) { return Compare(std::move(column), "<", std::move(value)); }
P LTE(std::string column, Arg value) { return Compare(std::move(column), "<=", std::move(value)); }

P In(std::string column, Args values) {
  return Membership(std::move(column), "IN", std::move(values), "FALSE");
}
P NotIn(std::string column, Args values) {
  return Membership(std::move(column), "NOT IN", std::move(values), "TRUE");
}

P IsNull(std::string column) {
  return [column = std::move(column)](Builder& b) { b.Raw(column).Raw(" IS NULL"); };
}
P NotNull(std::string column) {
  return [column = std::move(column)](Builder& b) { b.Raw(column).Raw(" IS NOT NULL"); };
}

P Like(std::string column, std::string pattern) {
  return Compare(std::move(column), "LIKE", Arg::Text(std::move(pattern)));
}
P ILike(std::string column, std::string pattern) {
  return Compare(std::move(column), "ILIKE", Arg::Text(std::move(pattern)));
}

P And(std::vector<P> ps) { return Junction(std::move(ps), "AND"); }
P Or(std::vector<P> ps) { return Junction(std::move(ps), "OR"); }
P Not(P p) {
  // The operand is wrapped because NOT binds tighter than AND and OR; without the parentheses it
  // would negate just the first part of a bare conjunction such as the one WhereP returns.
  return [p = std::move(p)](Builder& b) {
    b.Raw("NOT (");
    p(b);
    b.Raw(")");
  };
}
P False() {
  return [](Builder& b) { b.Raw("FALSE"); };
}
P ColumnsEQ(std::string left, std::string right) {
  return [left = std::move(left), right = std::move(right)](Builder& b) {
    b.Raw(left).Raw(" = ").Raw(right);
  };
}

std::string EscapeLike(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    // Backslash is PostgreSQL's default LIKE escape, so it must be escaped along with the two
    // wildcards: 50%_a becomes 50\%\_a. Escape only the literal part of a pattern, before adding
    // wildcards of your own.
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// Direction and NULL placement are collected separately, so the two options may come in either
// order: kNullsLast with kDesc still gives DESC NULLS LAST, the order SQL requires. When both
// options set the same thing, b wins. Ascending adds no word, as it is the default.
std::string OrderTerm(std::string column, OrderTermOption a, OrderTermOption b) {
  bool desc = false;
  std::string_view nulls;
  Apply(a, desc, nulls);
  Apply(b, desc, nulls);
  if (desc) column += " DESC";
  column += nulls;
  return column;
}

Selector::Selector(std::string schema, std::string table)
    : schema_(std::move(schema)), table_(std::move(table)) {}

std::string Selector::C(std::string_view column) const {
  return Quote(table_) + "." + Quote(column);
}

Selector& Selector::Select(std::vector<std::string> exprs) {
  columns_ = std::move(exprs);
  return *this;
}
Selector& Selector::AppendSelect(std::string expr) {
  columns_.push_back(std::move(expr));
  return *this;
}
Selector& Selector::Distinct(bool on) {
  distinct_ = on;
  return *this;
}
Selector& Selector::Where(P p) {
  where_.push_back(std::move(p));
  return *this;
}

P Selector::WhereP() const {
  // An empty std::function throws when called, so callers must test the result first; Build does
  // so by checking where_.
  if (where_.empty()) return {};
  if (where_.size() == 1) return where_[0];
  // The closure owns a copy of the conditions, so it stays valid after this Selector is changed or
  // destroyed, and conditions added later do not appear in it.
  return [ps = where_](Builder& b) {
    for (std::size_t i = 0; i < ps.size(); ++i) {
      if (i > 0) b.Raw(" AND ");
      ps[i](b);
    }
  };
}

Selector& Selector::OrderBy(std::string term) {
  order_.push_back(std::move(term));
  return *this;
}
Selector& Selector::ClearOrder() {
  order_.clear();
  return *this;
}
Selector& Selector::GroupBy(std::vector<std::string> exprs) {
  group_ = std::move(exprs);
  return *this;
}
Selector& Selector::Limit(std::int64_t n) {
  limit_ = n;
  return *this;
}
Selector& Selector::Offset(std::int64_t n) {
  offset_ = n;
  return *this;
}
Selector& Selector::ClearLimitOffset() {
  limit_.reset();
  offset_.reset();
  return *this;
}

Selector& Selector::JoinDerived(Selector sub, std::string alias, P on) {
  Join j;
  j.sub.push_back(std::move(sub));
  j.alias = std::move(alias);
  j.on = std::move(on);
  joins_.push_back(std::move(j));
  return *this;
}

std::string Selector::Alias(std::string_view alias, std::string_view column) {
  return Quote(alias) + "." + Quote(column);
}

// Appends to whatever b already holds, which is what lets a selection be nested in another
// statement with its numbering continued.
void Selector::Build(Builder& b) const {
  b.Raw("SELECT ");
  if (distinct_) b.Raw("DISTINCT ");
  if (columns_.empty()) {
    b.Raw("*");
  } else {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) b.Raw(", ");
      b.Raw(columns_[i]);
    }
  }
  b.Raw(" FROM ").Raw(QuoteTable(schema_, table_));
  for (const Join& j : joins_) {
    b.Raw(" JOIN (");
    // The joined selection writes its arguments before the ON condition and the outer WHERE. If it
    // holds two values, they become $1 and $2, and the first outer value becomes $3.
    j.sub[0].Build(b);
    b.Raw(") AS ").Ident(j.alias).Raw(" ON ");
    j.on(b);
  }
  if (!where_.empty()) {
    b.Raw(" WHERE ");
    WhereP()(b);
  }
  if (!group_.empty()) {
    b.Raw(" GROUP BY ");
    for (std::size_t i = 0; i < group_.size(); ++i) {
      if (i > 0) b.Raw(", ");
      b.Raw(group_[i]);
    }
  }
  if (!order_.empty()) {
    b.Raw(" ORDER BY ");
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (i > 0) b.Raw(", ");
      b.Raw(order_[i]);
    }
  }
  // The optional is tested, not the number, so a limit of 0 is still written as LIMIT 0.
  if (limit_) b.Raw(fmt::format(" LIMIT {}", *limit_));
  if (offset_) b.Raw(fmt::format(" OFFSET {}", *offset_));
}

std::pair<std::string, Args> Selector::Query() const {
  Builder b;
  Build(b);
  return b.Take();
}

std::pair<std::string, Args> InsertStatement::Query() const {
  Builder b;
  b.Raw("INSERT INTO ").Raw(QuoteTable(schema, table));
  // An empty column list cannot be written as (), so the statement inserts one row of defaults and
  // rows is not read.
  if (columns.empty()) {
    b.Raw(" DEFAULT VALUES");
  } else {
    b.Raw(" (");
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) b.Raw(", ");
      b.Ident(columns[i]);
    }
    b.Raw(") VALUES ");
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (r > 0) b.Raw(", ");
      // Numbering runs on across rows: two rows of two values give ($1, $2), ($3, $4). Each row
      // must follow the order of columns, since the values are matched by position alone.
      b.Raw("(").Params(rows[r]).Raw(")");
    }
  }
  if (!returning.empty()) b.Raw(" RETURNING ").Ident(returning);
  return b.Take();
}

UpdateStatement::UpdateStatement(std::string schema, std::string table)
    : schema_(std::move(schema)), table_(std::move(table)) {}

void UpdateStatement::Set(std::string column, Arg value) {
  // The assignment is stored as a closure because its placeholder number is unknown until Query
  // renders the list in the order of the calls.
  sets_.emplace_back(std::move(column), [value = std::move(value)](Builder& b) { b.Param(value); });
}

void UpdateStatement::SetNull(std::string column) {
  sets_.emplace_back(std::move(column), [](Builder& b) { b.Raw("NULL"); });
}

void UpdateStatement::SetExpr(std::string column, P write) {
  sets_.emplace_back(std::move(column), std::move(write));
}

// Replaces the earlier condition, unlike Selector::Where, which adds to it; combine several with
// And.
void UpdateStatement::Where(P p) { where_ = std::move(p); }

// Needs at least one assignment, which callers can check with Empty(). Assignments are numbered
// before the condition: one Set, one SetNull and a comparison give $1, NULL and $2.
std::pair<std::string, Args> UpdateStatement::Query() const {
  Builder b;
  b.Raw("UPDATE ").Raw(QuoteTable(schema_, table_)).Raw(" SET ");
  for (std::size_t i = 0; i < sets_.size(); ++i) {
    if (i > 0) b.Raw(", ");
    b.Ident(sets_[i].first).Raw(" = ");
    sets_[i].second(b);
  }
  if (where_) {
    b.Raw(" WHERE ");
    where_(b);
  }
  return b.Take();
}

std::pair<std::string, Args> DeleteStatement::Query() const {
  Builder b;
  b.Raw("DELETE FROM ").Raw(QuoteTable(schema, table));
  if (where) {
    b.Raw(" WHERE ");
    where(b);
  }
  return b.Take();
}

}  // namespace dv::entity::sql
