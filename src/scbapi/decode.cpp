/*
 * Parses an answer's body into a JSON tree and copies it into a count or a vector of records,
 * refusing values of an unexpected type. Both record kinds run through one template, which finds
 * the member for a key in a map built from the field lists of fields.h. Parser exceptions become
 * validation errors here, and the caller's output is assigned only once the whole body has been
 * accepted.
 */
#include "scbapi/decode.h"

#include <limits>
#include <string>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/jsonutil/error_text.h"
#include "common/text.h"
#include "scbapi/fields.h"

namespace dv::scbapi {

namespace {

using Json = nlohmann::json;

// An empty body is a parse error as well; the parser's exception is turned into an error result
// here.
Result<Json> ParseBody(std::string_view body) {
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    return MakeError(common::jsonutil::ParseErrorText(e.what()), ErrorKind::kValidation);
  }
}

std::string_view TypeWord(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    default: return "binary data";
  }
}

Error Refused(std::string text) { return MakeError(std::move(text), ErrorKind::kValidation); }

// The fields of a record by JSON key.
template <typename R>
const std::unordered_map<std::string_view, std::string R::*>& MembersByKey() {
  // Built once per record type on first use and never freed. The keys are views, so the text
  // behind the field list must live as long as the map.
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string_view, std::string R::*>();
    for (const auto& f : FieldsOf<R>()) m->emplace(f.key, f.member);
    return m;
  }();
  return *map;
}

// One object: every value a string or null, whatever its key. The parser keeps the later of
// two values of one key.
template <typename R>
Status DecodeRecord(const Json& obj, R& out) {
  const auto& by_key = MembersByKey<R>();
  for (const auto& [key, value] : obj.items()) {
    // The type check stands before the lookup, so that a number under an unknown key is refused
    // too.
    if (!value.is_string() && !value.is_null()) {
      return Refused(fmt::format("value of {} is {}, not a string", common::Quote(key),
                                 TypeWord(value)));
    }
    const auto it = by_key.find(key);
    if (it == by_key.end()) continue;
    out.*(it->second) = value.is_null() ? std::string() : value.template get<std::string>();
  }
  return {};
}

template <typename R>
Status DecodeRecords(std::string_view body, std::vector<R>& records) {
  DV_ASSIGN(const Json doc, ParseBody(body));
  // Filled apart from `records`, so a bad element halfway leaves the caller's vector as it was.
  std::vector<R> out;
  if (!doc.is_null()) {
    if (!doc.is_array()) {
      return Refused(fmt::format("response is {}, not an array of objects", TypeWord(doc)));
    }
    out.reserve(doc.size());
    for (const Json& element : doc) {
      // Appended before the element is examined: a null element keeps its empty record, and size()
      // - 1 is the element's index (2 for the third).
      R& r = out.emplace_back();
      if (element.is_null()) continue;  // a record with every field empty
      if (!element.is_object()) {
        return Refused(fmt::format("element {} is {}, not an object", out.size() - 1,
                                   TypeWord(element)));
      }
      DV_TRY(DecodeRecord(element, r));
    }
  }
  records = std::move(out);
  return {};
}

}  // namespace

Status DecodeJSON(std::string_view body, std::int64_t& count) {
  DV_ASSIGN(const Json doc, ParseBody(body));
  if (doc.is_null()) {
    count = 0;
    return {};
  }
  // The parser stores non-negative integers as unsigned, and is_number_integer() is true for those
  // too, so this test must come first to catch values above 9223372036854775807.
  if (doc.is_number_unsigned()) {
    const auto v = doc.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Refused(fmt::format("count {} is out of range", v));
    }
    count = static_cast<std::int64_t>(v);
    return {};
  }
  // Negative integers arrive here and are passed on unchanged.
  if (doc.is_number_integer()) {
    count = doc.get<std::int64_t>();
    return {};
  }
  // A count written as 5.0 is a float to the parser and is refused as well.
  if (doc.is_number_float()) return Refused(fmt::format("count {} is not an integer", doc.dump()));
  return Refused(fmt::format("count is {}, not an integer", TypeWord(doc)));
}

Status DecodeJSON(std::string_view body, std::vector<ForetagResponse>& records) {
  return DecodeRecords(body, records);
}

Status DecodeJSON(std::string_view body, std::vector<ArbetstalleResponse>& records) {
  return DecodeRecords(body, records);
}

}  // namespace dv::scbapi
