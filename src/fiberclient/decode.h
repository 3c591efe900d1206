// Decoding of the middleware's answers (private to the client: it includes the JSON library).
//
// A record's member is found by its exact key or, failing that, by the first key equal to it
// without regard to case; keys without a member are ignored; a JSON null leaves the member at
// its zero value; a value of the wrong type fails the decoding, naming the key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/jsonutil/error_text.h"
#include "fiberclient/records.h"

namespace dv::fiberclient::decode {

using Json = nlohmann::json;

// Thrown by the readers below; turned into an error by Envelope.
struct Failure {
  std::string message;
};

// The value under the key (exact, else without regard to case), or nullptr when absent or
// null.
const Json* Field(const Json& obj, std::string_view key);

void Read(const Json& obj, std::string_view key, std::string& out);
void Read(const Json& obj, std::string_view key, double& out);
void Read(const Json& obj, std::string_view key, bool& out);
void Read(const Json& obj, std::string_view key, std::int32_t& out);
void Read(const Json& obj, std::string_view key, std::int64_t& out);
void Read(const Json& obj, std::string_view key, std::vector<std::string>& out);
// Any JSON value as its text ("" when absent or null).
void ReadJSONText(const Json& obj, std::string_view key, std::string& out);
// An object (or null) as its text.
void ReadObjectText(const Json& obj, std::string_view key, std::string& out);

// Fails unless the value is an object.
void RequireObject(const Json& v, std::string_view what);

void DecodeAddress(const Json& v, Address& out);
void DecodeServices(const Json& v, NodeServices& out);
void DecodeNodeRef(const Json& v, NodeRef& out);
void DecodeNode(const Json& v, Node& out);
void DecodeArea(const Json& v, Area& out);
void DecodeConnectionPoint(const Json& v, ConnectionPoint& out);
void DecodeFMOArea(const Json& v, FMOArea& out);
void DecodeMeta(const Json& v, Meta& out);
void DecodeServiceError(const Json& v, ServiceError& out);
// Decodes "meta" and "errors" of an envelope, throwing Failure when they do not decode.
void CheckEnvelope(const Json& doc);

// The records of a 2xx answer's "data" list: "decode response: ..." when the body is not a
// JSON object, "decode data: ..." when "data" does not decode; absent or null data gives an
// empty list. "meta" and "errors" are not looked at.
template <typename T>
Result<std::vector<T>> Envelope(const std::string& body, void (*item)(const Json&, T&)) {
  Json doc;
  try {
    doc = Json::parse(body);
  } catch (const std::exception& e) {
    return Errorf("decode response: {}", common::jsonutil::ParseErrorText(e.what()));
  }
  if (!doc.is_object() && !doc.is_null()) {
    return Errorf("decode response: expected a JSON object, got {}", doc.type_name());
  }
  // The envelope's other members must decode too, though nobody reads them.
  try {
    if (doc.is_object()) CheckEnvelope(doc);
  } catch (const Failure& f) {
    return Errorf("decode response: {}", f.message);
  }
  std::vector<T> out;
  const Json* data = doc.is_object() ? Field(doc, "data") : nullptr;
  if (data == nullptr) return out;
  try {
    if (!data->is_array()) throw Failure{std::string("expected a list, got ") + data->type_name()};
    out.resize(data->size());
    for (std::size_t i = 0; i < data->size(); ++i) {
      const Json& v = (*data)[i];
      if (v.is_null()) continue;
      try {
        item(v, out[i]);
      } catch (const Failure& f) {
        throw Failure{"item " + std::to_string(i) + ": " + f.message};
      }
    }
  } catch (const Failure& f) {
    return Errorf("decode data: {}", f.message);
  }
  return out;
}

// The "errors" list of a failure answer; empty when the body does not decode as an object
// with such a list.
std::vector<ServiceError> ErrorsOf(const std::string& body);

}  // namespace dv::fiberclient::decode
