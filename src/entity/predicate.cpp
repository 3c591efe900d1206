#include "entity/predicate.h"

#include "entity/sql/builder.h"

namespace dv::entity {
namespace {

using Compare = sql::P (*)(std::string, sql::Arg);

Predicate Comparison(Compare op, std::string_view column, const sql::Arg& v) {
  return [op, column = std::string(column), v](sql::Selector& s) { s.Where(op(s.C(column), v)); };
}

Predicate Membership(sql::P (*op)(std::string, sql::Args), std::string_view column,
                     std::vector<sql::Arg> vs) {
  return [op, column = std::string(column), vs = std::move(vs)](sql::Selector& s) {
    s.Where(op(s.C(column), vs));
  };
}

// The value with its wildcards escaped, and "%" before and after where asked.
std::string Pattern(bool any_before, std::string_view v, bool any_after) {
  std::string out;
  if (any_before) out += '%';
  out += sql::EscapeLike(v);
  if (any_after) out += '%';
  return out;
}

Predicate Like(bool fold, std::string_view column, std::string pattern) {
  return [fold, column = std::string(column), pattern = std::move(pattern)](sql::Selector& s) {
    s.Where(fold ? sql::ILike(s.C(column), pattern) : sql::Like(s.C(column), pattern));
  };
}

// The conditions of the predicates, each applied to a selector of the same table.
std::vector<sql::P> Conditions(const sql::Selector& s, const std::vector<Predicate>& ps) {
  std::vector<sql::P> out;
  out.reserve(ps.size());
  for (const auto& p : ps) {
    sql::Selector scratch(s.Schema(), s.Table());
    p(scratch);
    if (scratch.HasWhere()) out.push_back(scratch.WhereP());
  }
  return out;
}

}  // namespace

Predicate FieldEQ(std::string_view column, const sql::Arg& v) {
  return Comparison(sql::EQ, column, v);
}
Predicate FieldNEQ(std::string_view column, const sql::Arg& v) {
  return Comparison(sql::NEQ, column, v);
}
Predicate FieldGT(std::string_view column, const sql::Arg& v) {
  return Comparison(sql::GT, column, v);
}
Predicate FieldGTE(std::string_view column, const sql::Arg& v) {
  return Comparison(sql::GTE, column, v);
}
Predicate FieldLT(std::string_view column, const sql::Arg& v) {
  return Comparison(sql::LT, column, v);
}
Predicate FieldLTE(std::string_view column, const sql::Arg& v) {
  return Comparison(sql::LTE, column, v);
}

Predicate FieldIn(std::string_view column, std::vector<sql::Arg> vs) {
  return Membership(sql::In, column, std::move(vs));
}

Predicate FieldNotIn(std::string_view column, std::vector<sql::Arg> vs) {
  return Membership(sql::NotIn, column, std::move(vs));
}

Predicate FieldIsNil(std::string_view column) {
  return [column = std::string(column)](sql::Selector& s) { s.Where(sql::IsNull(s.C(column))); };
}

Predicate FieldNotNil(std::string_view column) {
  return [column = std::string(column)](sql::Selector& s) { s.Where(sql::NotNull(s.C(column))); };
}

Predicate FieldContains(std::string_view column, const std::string& v) {
  return Like(false, column, Pattern(true, v, true));
}
Predicate FieldHasPrefix(std::string_view column, const std::string& v) {
  return Like(false, column, Pattern(false, v, true));
}
Predicate FieldHasSuffix(std::string_view column, const std::string& v) {
  return Like(false, column, Pattern(true, v, false));
}
Predicate FieldEqualFold(std::string_view column, const std::string& v) {
  return Like(true, column, Pattern(false, v, false));
}
Predicate FieldContainsFold(std::string_view column, const std::string& v) {
  return Like(true, column, Pattern(true, v, true));
}

Predicate AndPredicates(std::vector<Predicate> ps) {
  return [ps = std::move(ps)](sql::Selector& s) {
    auto conds = Conditions(s, ps);
    if (!conds.empty()) s.Where(sql::And(std::move(conds)));
  };
}

Predicate OrPredicates(std::vector<Predicate> ps) {
  return [ps = std::move(ps)](sql::Selector& s) {
    auto conds = Conditions(s, ps);
    if (!conds.empty()) s.Where(sql::Or(std::move(conds)));
  };
}

Predicate NotPredicate(Predicate p) {
  return [p = std::move(p)](sql::Selector& s) {
    auto conds = Conditions(s, {p});
    if (!conds.empty()) s.Where(sql::Not(std::move(conds[0])));
  };
}

OrderFunc OrderByField(std::string_view column, sql::OrderTermOption a, sql::OrderTermOption b) {
  return [column = std::string(column), a, b](sql::Selector& s) {
    s.OrderBy(sql::OrderTerm(s.C(column), a, b));
  };
}

std::vector<sql::Arg> TextArgs(const std::vector<std::string>& vs) {
  std::vector<sql::Arg> out;
  out.reserve(vs.size());
  for (const auto& v : vs) out.push_back(sql::Arg::Text(v));
  return out;
}

std::vector<sql::Arg> IntArgs(const std::vector<std::int64_t>& vs) {
  std::vector<sql::Arg> out;
  out.reserve(vs.size());
  for (auto v : vs) out.push_back(sql::Arg::Int(v));
  return out;
}

std::vector<sql::Arg> FloatArgs(const std::vector<double>& vs) {
  std::vector<sql::Arg> out;
  out.reserve(vs.size());
  for (auto v : vs) out.push_back(sql::Arg::Float(v));
  return out;
}

std::vector<sql::Arg> TimeArgs(const std::vector<common::Timestamp>& vs) {
  std::vector<sql::Arg> out;
  out.reserve(vs.size());
  for (const auto& v : vs) out.push_back(sql::Arg::Time(v));
  return out;
}

}  // namespace dv::entity
