// The JSON form of the records, for callers that hand rows on (a report, an API).
#include <optional>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "common/overloaded.h"
#include "entity/record.h"
#include "entity/schema/json_codec.h"

namespace dv::entity {
namespace {

using Json = nlohmann::ordered_json;

using common::Overloaded;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
bool IsZero(const T& v) {
  if constexpr (std::is_same_v<T, common::Timestamp>) {
    return v.IsZero();
  } else if constexpr (std::is_same_v<T, schema::EnumValue>) {
    return v.String().empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else {
    return v.empty();  // texts, lists, maps
  }
}

template <class T>
Json ToJson(const T& v) {
  if constexpr (std::is_same_v<T, common::Timestamp>) {
    return common::FormatRfc3339(v, true);
  } else if constexpr (std::is_same_v<T, schema::EnumValue>) {
    return v.String();
  } else if constexpr (std::is_same_v<T, schema::JSONMap>) {
    return Json::parse(v.Text());
  } else if constexpr (std::is_same_v<T, std::vector<schema::OrgName>> ||
                       std::is_same_v<T, std::vector<schema::AvvOmstr>> ||
                       std::is_same_v<T, std::vector<schema::SNIKod>>) {
    // The model's own codec writes their exact form.
    return Json::parse(schema::ToJSON(v));
  } else {
    return Json(v);
  }
}

// The field's JSON value, or nothing when it holds its kind's zero value. A nillable field is
// written whenever it holds a value, zero included.
std::optional<Json> FieldJson(FieldRef ref) {
  return std::visit(Overloaded{
                        [](std::monostate) -> std::optional<Json> { return std::nullopt; },
                        [](auto* m) -> std::optional<Json> {
                          using T = std::remove_pointer_t<decltype(m)>;
                          if constexpr (IsOptional<T>::value) {
                            if (!*m) return std::nullopt;
                            return ToJson(**m);
                          } else {
                            if (IsZero(*m)) return std::nullopt;
                            return ToJson(*m);
                          }
                        },
                    },
                    ref);
}

Json RecordJson(const RecordType& t, void* rec) {
  const schema::Entity& e = *t.entity;
  Json out = Json::object();
  if (const std::int64_t id = *t.id(rec); id != 0) out["id"] = id;
  for (std::size_t i = 0; i < e.fields.size(); ++i) {
    if (auto v = FieldJson(FieldRefOf(t, rec, i))) out[std::string(e.fields[i].name)] = *v;
  }
  if (e.edges.empty()) return out;
  Json edges = Json::object();
  for (std::size_t k = 0; k < e.edges.size(); ++k) {
    const schema::Edge& edge = e.edges[k];
    const std::size_t n = t.edge_size(rec, k);
    if (n == 0) continue;
    const RecordType& target = RecordTypeOf(edge.target);
    if (edge.unique) {
      edges[std::string(edge.name)] = RecordJson(target, t.edge_at(rec, k, 0));
      continue;
    }
    Json list = Json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(RecordJson(target, t.edge_at(rec, k, i)));
    edges[std::string(edge.name)] = std::move(list);
  }
  out["edges"] = std::move(edges);
  return out;
}

}  // namespace

std::string RecordJSON(const RecordType& t, const void* rec) {
  // Bytes that are no UTF-8 are replaced rather than refused: a record always has a form.
  return RecordJson(t, const_cast<void*>(rec))
      .dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace dv::entity
