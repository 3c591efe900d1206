/*
 * Reads parsed JSON into the typed records, member by member. The record decoders first require an
 * object, then hand each key to a reader that looks it up through Field and leaves the target
 * untouched when it is absent or null. A wrong type throws Failure, and each enclosing level puts
 * its key in front, so the message spells the path to the bad value. CheckEnvelope lets the
 * exception out to its caller, while ErrorsOf swallows it.
 */
#include "fiberclient/decode.h"

#include <limits>

#include "common/text.h"

namespace dv::fiberclient::decode {

namespace {

// Callers carry on as if the type were right after this call, so it must not return. A text under
// "total" reads: "total": expected an integer, got string.
[[noreturn]] void WrongType(std::string_view key, std::string_view want, const Json& v) {
  throw Failure{"\"" + std::string(key) + "\": expected " + std::string(want) + ", got " +
                v.type_name()};
}

// Runs a nested decoder, naming the key in front of its failure.
template <typename F>
void Nested(std::string_view key, F&& f) {
  // Messages grow from the inside out: a bad latitude in a node gives "address": "latitude":
  // expected a number, got string. Only Failure is caught; other exceptions pass through
  // unchanged.
  try {
    f();
  } catch (const Failure& e) {
    throw Failure{"\"" + std::string(key) + "\": " + e.message};
  }
}

template <typename T>
void ReadList(const Json& obj, std::string_view key, std::vector<T>& out,
              void (*item)(const Json&, T&)) {
  const Json* v = Field(obj, key);
  if (v == nullptr) return;
  if (!v->is_array()) WrongType(key, "a list", *v);
  // Sized up front with blank records, so a null entry keeps its place: [null, {...}] gives two
  // records, the first one blank.
  out.assign(v->size(), T{});
  Nested(key, [&] {
    for (std::size_t i = 0; i < v->size(); ++i) {
      if (!(*v)[i].is_null()) item((*v)[i], out[i]);
    }
  });
}

template <typename T>
void ReadOptional(const Json& obj, std::string_view key, std::optional<T>& out,
                  void (*decode)(const Json&, T&)) {
  const Json* v = Field(obj, key);
  if (v == nullptr) return;
  // Filled before decoding, so an empty object {} gives a present record with default members,
  // while an absent or null key leaves the optional as it was.
  out.emplace();
  Nested(key, [&] { decode(*v, *out); });
}

}  // namespace

// The value must be an object: on a non-empty array, asking the iterator for its key throws a JSON
// library exception, not Failure. Hence the RequireObject at the top of the decoders.
const Json* Field(const Json& obj, std::string_view key) {
  const Json* found = nullptr;
  if (auto it = obj.find(key); it != obj.end()) {
    found = &*it;
  } else {
    // The library keeps keys sorted, so the first match is the first in sort order, not in the
    // text: of "Name" and "NAME", a lookup of "name" takes "NAME".
    for (auto it2 = obj.begin(); it2 != obj.end(); ++it2) {
      if (common::EqualFoldAscii(it2.key(), key)) {
        found = &*it2;
        break;
      }
    }
  }
  // A null under the exact key ends the search: {"name": null, "Name": "x"} counts as absent.
  return found == nullptr || found->is_null() ? nullptr : found;
}

// The text passed in brings its own article, as in "expected a node object, got array".
void RequireObject(const Json& v, std::string_view what) {
  if (!v.is_object()) {
    throw Failure{"expected " + std::string(what) + " object, got " + v.type_name()};
  }
}

void Read(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = Field(obj, key);
  if (v == nullptr) return;
  if (!v->is_string()) WrongType(key, "a text", *v);
  out = v->get<std::string>();
}

void Read(const Json& obj, std::string_view key, double& out) {
  const Json* v = Field(obj, key);
  if (v == nullptr) return;
  // Whole numbers are accepted as well: 5 is read as 5.0.
  if (!v->is_number()) WrongType(key, "a number", *v);
  out = v->get<double>();
}

void Read(const Json& obj, std::string_view key, bool& out) {
  const Json* v = Field(obj, key);
  if (v == nullptr) return;
  if (!v->is_boolean()) WrongType(key, "true or false", *v);
  out = v->get<bool>();
}

void Read(const Json& obj, std::string_view key, std::int64_t& out) {
  const Json* v = Field(obj, key);
  if (v == nullptr) return;
  // The parser stores non-negative integers as unsigned, so these need their own upper check:
  // 9223372036854775807 is accepted, one more is refused.
  if (v->is_number_unsigned()) {
    if (v->get<std::uint64_t>() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      WrongType(key, "a 64-bit integer", *v);
    }
    out = static_cast<std::int64_t>(v->get<std::uint64_t>());
    return;
  }
  // Negative integers get through here. A number written with a fraction, such as 1.0, is a float
  // to the library and is refused, even though its value is whole.
  if (!v->is_number_integer()) WrongType(key, "an integer", *v);
  out = v->get<std::int64_t>();
}

void Read(const Json& obj, std::string_view key, std::int32_t& out) {
  // Starts from the current value, so that an absent key passes the range check and stores back
  // what was there. A value of 3000000000 fits the 64-bit read but fails the check below.
  std::int64_t wide = out;
  Read(obj, key, wide);
  if (wide < std::numeric_limits<std::int32_t>::min() ||
      wide > std::numeric_limits<std::int32_t>::max()) {
    throw Failure{"\"" + std::string(key) + "\": " + std::to_string(wide) +
                  " is out of range for a 32-bit integer"};
  }
  out = static_cast<std::int32_t>(wide);
}

void Read(const Json& obj, std::string_view key, std::vector<std::string>& out) {
  const Json* v = Field(obj, key);
  if (v == nullptr) return;
  if (!v->is_array()) WrongType(key, "a list", *v);
  out.clear();
  for (const Json& e : *v) {
    if (e.is_null()) {
      // A null entry becomes an empty text, so the other entries keep their positions.
      out.emplace_back();
    } else if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else {
      WrongType(key, "a list of texts", e);
    }
  }
}

void ReadJSONText(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = Field(obj, key);
  if (v == nullptr) return;
  // The value is written anew, not copied from the answer: spacing is dropped and keys come out
  // sorted, so {"b": 1, "a": 2} becomes {"a":2,"b":1}. A text keeps its quotes.
  out = v->dump();
}

void ReadObjectText(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = Field(obj, key);
  if (v == nullptr) return;
  if (!v->is_object()) WrongType(key, "an object", *v);
  out = v->dump();
}

void DecodeAddress(const Json& v, Address& out) {
  RequireObject(v, "an address");
  Read(v, "street", out.street);
  Read(v, "number", out.number);
  Read(v, "entrance", out.entrance);
  Read(v, "postal_code", out.postal_code);
  Read(v, "city", out.city);
  Read(v, "county", out.county);
  Read(v, "country", out.country);
  Read(v, "latitude", out.latitude);
  Read(v, "longitude", out.longitude);
}

void DecodeServices(const Json& v, NodeServices& out) {
  RequireObject(v, "a services");
  Read(v, "dark_fiber", out.dark_fiber);
  Read(v, "ethernet", out.ethernet);
  Read(v, "wdm", out.wdm);
  Read(v, "site_access", out.site_access);
  Read(v, "power", out.power);
  Read(v, "redundancy", out.redundancy);
  Read(v, "pipe_and_duct", out.pipe_and_duct);
  Read(v, "pole", out.pole);
}

void DecodeNodeRef(const Json& v, NodeRef& out) {
  RequireObject(v, "a node reference");
  Read(v, "dp_otype", out.dp_otype);
  Read(v, "dp_oid", out.dp_oid);
  Read(v, "name", out.name);
}

void DecodeNode(const Json& v, Node& out) {
  RequireObject(v, "a node");
  Read(v, "id", out.id);
  Read(v, "backend", out.backend);
  Read(v, "provider", out.provider);
  Read(v, "type", out.type);
  Read(v, "name", out.name);
  ReadOptional(v, "address", out.address, &DecodeAddress);
  Read(v, "northing", out.northing);
  Read(v, "easting", out.easting);
  Read(v, "connection_state", out.connection_state);
  ReadOptional(v, "services", out.services, &DecodeServices);
  Read(v, "property_designation", out.property_designation);
  Read(v, "property_type", out.property_type);
  Read(v, "closest_parent_node", out.closest_parent_node);
  ReadList(v, "nearest_a_nodes", out.nearest_a_nodes, &DecodeNodeRef);
  ReadObjectText(v, "properties", out.properties);
}

void DecodeArea(const Json& v, Area& out) {
  RequireObject(v, "an area");
  Read(v, "id", out.id);
  Read(v, "backend", out.backend);
  Read(v, "provider", out.provider);
  Read(v, "type", out.type);
  Read(v, "name", out.name);
  Read(v, "pricing_zone", out.pricing_zone);
  Read(v, "monthly_zone", out.monthly_zone);
  ReadList(v, "linked_meetme_nodes", out.linked_meetme_nodes, &DecodeNodeRef);
  ReadList(v, "linked_area_nodes", out.linked_area_nodes, &DecodeNodeRef);
  ReadObjectText(v, "properties", out.properties);
}

void DecodeConnectionPoint(const Json& v, ConnectionPoint& out) {
  RequireObject(v, "a connection point");
  Read(v, "status", out.status);
  ReadOptional(v, "nearest_node", out.nearest_node, &DecodeNode);
  // The key and the member differ in name here; the key must stay as the service writes it.
  Read(v, "distance_meters", out.distance_m);
  Read(v, "supplier_id", out.supplier_id);
  Read(v, "supplier_name", out.supplier_name);
}

void DecodeFMOArea(const Json& v, FMOArea& out) {
  RequireObject(v, "an FMO area");
  Read(v, "id", out.id);
  Read(v, "area_code", out.area_code);
  Read(v, "name", out.name);
  Read(v, "phase", out.phase);
  Read(v, "phase_change_date", out.phase_change_date);
  Read(v, "access_point_station", out.access_point_station);
  Read(v, "access_point_kc", out.access_point_kc);
  Read(v, "available_products", out.available_products);
  Read(v, "price_category", out.price_category);
  // Any JSON type is accepted for the geometry, whereas "properties" must be an object.
  ReadJSONText(v, "geometry", out.geometry);
  ReadObjectText(v, "properties", out.properties);
}

void DecodeMeta(const Json& v, Meta& out) {
  RequireObject(v, "a meta");
  Read(v, "total", out.total);
  Read(v, "page", out.page);
  Read(v, "page_size", out.page_size);
  Read(v, "total_pages", out.total_pages);
  Read(v, "backend", out.backend);
}

void DecodeServiceError(const Json& v, ServiceError& out) {
  RequireObject(v, "an error");
  Read(v, "code", out.code);
  Read(v, "message", out.message);
  Read(v, "field", out.field);
  Read(v, "backend", out.backend);
}

// The decoded values are dropped; what counts is whether decoding throws. The document must
// already be known to be an object.
void CheckEnvelope(const Json& doc) {
  std::optional<Meta> meta;
  ReadOptional(doc, "meta", meta, &DecodeMeta);
  std::vector<ServiceError> errors;
  ReadList(doc, "errors", errors, &DecodeServiceError);
}

// Never reports a failure of its own, so that APIError can still report the status when the body
// is, say, an HTML page.
std::vector<ServiceError> ErrorsOf(const std::string& body) {
  std::vector<ServiceError> out;
  try {
    const Json doc = Json::parse(body);
    if (!doc.is_object()) return {};
    ReadList(doc, "errors", out, &DecodeServiceError);
  } catch (const Failure&) {
    return {};
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

}  // namespace dv::fiberclient::decode
