// Conditions and ordering terms on an entity's rows. A predicate adds its condition to the
// statement being built (conditions added one after another are joined with AND); an ordering
// term adds its terms. Each entity has predicate and ordering types of its own
// (bvarsredovisningfile::Predicate, ...), made by the constructors of its where.h from the
// generic ones below, so that a condition on one entity cannot be given to another.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/timestamp.h"
#include "entity/schema/entity_id.h"
#include "entity/sql/driver.h"
#include "entity/sql/order.h"

namespace dv::entity {

namespace sql {
class Selector;
}  // namespace sql

using Predicate = std::function<void(sql::Selector&)>;
using OrderFunc = std::function<void(sql::Selector&)>;

template <schema::EntityId e>
struct PredicateOf {
  Predicate fn;
};
template <schema::EntityId e>
struct OrderOf {
  OrderFunc fn;
};

// Generic constructors by column name; columns are qualified by the statement's table.
Predicate FieldEQ(std::string_view column, const sql::Arg& v);
Predicate FieldNEQ(std::string_view column, const sql::Arg& v);
Predicate FieldGT(std::string_view column, const sql::Arg& v);
Predicate FieldGTE(std::string_view column, const sql::Arg& v);
Predicate FieldLT(std::string_view column, const sql::Arg& v);
Predicate FieldLTE(std::string_view column, const sql::Arg& v);
// Membership; with no value the condition is FALSE (NotIn: TRUE).
Predicate FieldIn(std::string_view column, std::vector<sql::Arg> vs);
Predicate FieldNotIn(std::string_view column, std::vector<sql::Arg> vs);
Predicate FieldIsNil(std::string_view column);
Predicate FieldNotNil(std::string_view column);
// Substrings; the value's %, _ and \ match themselves. Fold: regardless of case.
Predicate FieldContains(std::string_view column, const std::string& v);
Predicate FieldHasPrefix(std::string_view column, const std::string& v);
Predicate FieldHasSuffix(std::string_view column, const std::string& v);
Predicate FieldEqualFold(std::string_view column, const std::string& v);
Predicate FieldContainsFold(std::string_view column, const std::string& v);
Predicate AndPredicates(std::vector<Predicate> ps);
Predicate OrPredicates(std::vector<Predicate> ps);
Predicate NotPredicate(Predicate p);
OrderFunc OrderByField(std::string_view column, sql::OrderTermOption a, sql::OrderTermOption b);

// Argument lists of typed values.
std::vector<sql::Arg> TextArgs(const std::vector<std::string>& vs);
std::vector<sql::Arg> IntArgs(const std::vector<std::int64_t>& vs);
std::vector<sql::Arg> FloatArgs(const std::vector<double>& vs);
std::vector<sql::Arg> TimeArgs(const std::vector<common::Timestamp>& vs);
template <class E>
std::vector<sql::Arg> EnumArgs(const std::vector<E>& vs) {
  std::vector<std::string> texts;
  texts.reserve(vs.size());
  for (const auto& v : vs) texts.push_back(v.String());
  return TextArgs(texts);
}

}  // namespace dv::entity
