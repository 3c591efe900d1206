// The JSON form of the records, for callers that hand rows on (a report, an API).
#include <nlohmann/json.hpp>

#include "entity/record.h"
#include "entity/schema/json_codec.h"

namespace dv::entity {
namespace {

using Json = nlohmann::ordered_json;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string time_text(const common::Timestamp& t) { return common::format_rfc3339(t, true); }

// A JSON value of the model as the document it is (its own codec writes its exact form).
template <class T>
Json document(const T& v) {
  return Json::parse(schema::ToJSON(v));
}

// The field's JSON value, or nothing when it holds its kind's zero value.
std::optional<Json> field_json(FieldRef ref) {
  return std::visit(Overloaded{
                        [](std::monostate) -> std::optional<Json> { return std::nullopt; },
                        [](std::string* m) -> std::optional<Json> {
                          if (m->empty()) return std::nullopt;
                          return Json(*m);
                        },
                        [](schema::EnumValue* m) -> std::optional<Json> {
                          if (m->String().empty()) return std::nullopt;
                          return Json(m->String());
                        },
                        [](std::int64_t* m) -> std::optional<Json> {
                          if (*m == 0) return std::nullopt;
                          return Json(*m);
                        },
                        [](double* m) -> std::optional<Json> {
                          if (*m == 0) return std::nullopt;
                          return Json(*m);
                        },
                        [](bool* m) -> std::optional<Json> {
                          if (!*m) return std::nullopt;
                          return Json(true);
                        },
                        [](common::Timestamp* m) -> std::optional<Json> {
                          if (m->is_zero()) return std::nullopt;
                          return Json(time_text(*m));
                        },
                        // A nillable field is written whenever it holds a value, zero included.
                        [](std::optional<std::int64_t>* m) -> std::optional<Json> {
                          if (!*m) return std::nullopt;
                          return Json(**m);
                        },
                        [](std::optional<double>* m) -> std::optional<Json> {
                          if (!*m) return std::nullopt;
                          return Json(**m);
                        },
                        [](std::optional<bool>* m) -> std::optional<Json> {
                          if (!*m) return std::nullopt;
                          return Json(**m);
                        },
                        [](std::optional<common::Timestamp>* m) -> std::optional<Json> {
                          if (!*m) return std::nullopt;
                          return Json(time_text(**m));
                        },
                        [](std::vector<std::string>* m) -> std::optional<Json> {
                          if (m->empty()) return std::nullopt;
                          return Json(*m);
                        },
                        [](std::vector<schema::OrgName>* m) -> std::optional<Json> {
                          if (m->empty()) return std::nullopt;
                          return document(*m);
                        },
                        [](std::vector<schema::AvvOmstr>* m) -> std::optional<Json> {
                          if (m->empty()) return std::nullopt;
                          return document(*m);
                        },
                        [](std::vector<schema::SNIKod>* m) -> std::optional<Json> {
                          if (m->empty()) return std::nullopt;
                          return document(*m);
                        },
                        [](schema::JSONMap* m) -> std::optional<Json> {
                          if (m->empty()) return std::nullopt;
                          return Json::parse(m->text());
                        },
                    },
                    ref);
}

Json record_json(const RecordType& t, void* rec) {
  const schema::Entity& e = *t.entity;
  Json out = Json::object();
  if (const std::int64_t id = *t.id(rec); id != 0) out["id"] = id;
  for (std::size_t i = 0; i < e.fields.size(); ++i) {
    if (auto v = field_json(FieldRefOf(t, rec, i))) out[std::string(e.fields[i].name)] = *v;
  }
  if (e.edges.empty()) return out;
  Json edges = Json::object();
  for (std::size_t k = 0; k < e.edges.size(); ++k) {
    const schema::Edge& edge = e.edges[k];
    const std::size_t n = t.edge_size(rec, k);
    if (n == 0) continue;
    const RecordType& target = RecordTypeOf(edge.target);
    if (edge.unique) {
      edges[std::string(edge.name)] = record_json(target, t.edge_at(rec, k, 0));
      continue;
    }
    Json list = Json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(record_json(target, t.edge_at(rec, k, i)));
    edges[std::string(edge.name)] = std::move(list);
  }
  out["edges"] = std::move(edges);
  return out;
}

}  // namespace

std::string RecordJSON(const RecordType& t, const void* rec) {
  // Bytes that are no UTF-8 are replaced rather than refused: a record always has a form.
  return record_json(t, const_cast<void*>(rec))
      .dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace dv::entity
