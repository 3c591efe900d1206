/*
 * Converts the schema's record types, lists and maps to compact JSON text and back through
 * nlohmann::json. One table of keys and member pointers for each record type drives both
 * directions: ObjectOf walks it to write, RecordsFromJson to read, so the two cannot drift apart.
 * Reading starts in ParseJson, and the list readers fill a local list that replaces the caller's
 * only after the last element has passed.
 */
#include "entity/schema/json_codec.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace dv::entity::schema {
namespace {

using Ordered = nlohmann::ordered_json;

// Compact text. Invalid UTF-8 never makes writing fail: such bytes become U+FFFD.
template <typename Json>
std::string Dump(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The members of a record type in their JSON order; some are written only when not empty.
template <typename T>
struct Member {
  const char* key;
  std::string T::*slot;
  // Looked at only when writing; reading treats a missing member alike for every row of a table.
  bool omit_empty = false;
};

// Row order is the order of the written members. A struct member without a row here is neither
// written nor read, and the array size must match the rows: a larger one would leave a row with a
// null key.
constexpr std::array<Member<OrgName>, 4> kOrgName{{
    {"name", &OrgName::name},
    {"type", &OrgName::type},
    {"registering_date", &OrgName::registering_date, true},
    {"verksamhets_beskrivning", &OrgName::verksamhets_beskrivning, true},
}};
constexpr std::array<Member<AvvOmstr>, 3> kAvvOmstr{{
    {"code", &AvvOmstr::code},
    {"text", &AvvOmstr::text},
    {"from_date", &AvvOmstr::from_date},
}};
constexpr std::array<Member<SNIKod>, 5> kSNIKod{{
    {"kod", &SNIKod::kod},
    {"kod_med_punkt", &SNIKod::kod_med_punkt},
    {"text", &SNIKod::text},
    {"avdelning_kod", &SNIKod::avdelning_kod},
    {"avdelning_text", &SNIKod::avdelning_text},
}};

// Only the argument's static type matters: overload resolution picks the table, which lets the
// templates below serve any record type that has an overload here.
constexpr const auto& MembersOf(const OrgName&) { return kOrgName; }
constexpr const auto& MembersOf(const AvvOmstr&) { return kAvvOmstr; }
constexpr const auto& MembersOf(const SNIKod&) { return kSNIKod; }

template <typename T>
Ordered ObjectOf(const T& v) {
  Ordered o = Ordered::object();
  for (const auto& m : MembersOf(v)) {
    const std::string& value = v.*m.slot;
    // An OrgName with name "A", type "B" and the rest empty gives {"name":"A","type":"B"}, while
    // an empty AvvOmstr still gives all three keys with "" as values.
    if (!m.omit_empty || !value.empty()) o[m.key] = value;
  }
  return o;
}

template <typename T>
std::string ListToJson(const std::vector<T>& list) {
  // Created as an array explicitly, so an empty list is written as [] and not as null.
  Ordered a = Ordered::array();
  for (const T& v : list) a.push_back(ObjectOf(v));
  return Dump(a);
}

std::string_view TypeWord(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a text";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::binary:
      return "binary data";
    case nlohmann::json::value_t::discarded:
      return "nothing";
    // The library has separate signed, unsigned and floating-point types; all three end here.
    default:
      return "a number";
  }
}

// Parses a stored document; an empty text counts as JSON null.
Result<nlohmann::json> ParseJson(std::string_view text) {
  // A default-constructed json is null. The parser itself would throw on empty input.
  if (text.empty()) return nlohmann::json();
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return MakeError(e.what());
  }
}

// One member of a record: missing or null reads as the empty text.
Status ReadMember(const nlohmann::json& obj, const char* key, std::string_view type, std::string& out) {
  auto it = obj.find(key);
  // Leaves out untouched, so the empty text comes from the caller passing a member of a freshly
  // made record.
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) {
    return Errorf("{} member \"{}\" is {}, not a text", type, key, TypeWord(*it));
  }
  out = it->get<std::string>();
  return {};
}

template <typename T>
Status RecordsFromJson(std::string_view text, std::string_view type, std::vector<T>& out) {
  DV_ASSIGN(nlohmann::json j, ParseJson(text));
  std::vector<T> list;
  if (!j.is_null()) {
    if (!j.is_array()) return Errorf("a list of {} is {}, not an array", type, TypeWord(j));
    list.reserve(j.size());
    for (const auto& element : j) {
      T v{};
      // A null element still yields a record, with all members empty, so positions are kept:
      // [null,{"kod":"x"}] gives two records.
      if (!element.is_null()) {
        if (!element.is_object())
          return Errorf("{} is {}, not an object", type, TypeWord(element));
        // The first member of a wrong type ends the whole read, not just this record.
        for (const auto& m : MembersOf(v)) DV_TRY(ReadMember(element, m.key, type, v.*m.slot));
      }
      list.push_back(std::move(v));
    }
  }
  // Replaces what the caller's list held, also when the document was null and the new list is
  // empty.
  out = std::move(list);
  return {};
}

}  // namespace

std::string ToJSON(const OrgName& v) { return Dump(ObjectOf(v)); }
std::string ToJSON(const AvvOmstr& v) { return Dump(ObjectOf(v)); }
std::string ToJSON(const SNIKod& v) { return Dump(ObjectOf(v)); }
std::string ToJSON(const std::vector<OrgName>& v) { return ListToJson(v); }
std::string ToJSON(const std::vector<AvvOmstr>& v) { return ListToJson(v); }
std::string ToJSON(const std::vector<SNIKod>& v) { return ListToJson(v); }

std::string ToJSON(const std::vector<std::string>& v) {
  Ordered a = Ordered::array();
  for (const auto& s : v) a.push_back(s);
  return Dump(a);
}

// An empty map holds no text at all, which would not be valid JSON in a column.
std::string ToJSON(const JSONMap& v) { return v.empty() ? "{}" : v.Text(); }

Status FromJSON(std::string_view text, std::vector<OrgName>& out) {
  return RecordsFromJson(text, "OrgName", out);
}
Status FromJSON(std::string_view text, std::vector<AvvOmstr>& out) {
  return RecordsFromJson(text, "AvvOmstr", out);
}
Status FromJSON(std::string_view text, std::vector<SNIKod>& out) {
  return RecordsFromJson(text, "SNIKod", out);
}

Status FromJSON(std::string_view text, std::vector<std::string>& out) {
  DV_ASSIGN(nlohmann::json j, ParseJson(text));
  std::vector<std::string> list;
  if (!j.is_null()) {
    if (!j.is_array()) return Errorf("a list of texts is {}, not an array", TypeWord(j));
    list.reserve(j.size());
    for (const auto& element : j) {
      if (element.is_string()) {
        list.push_back(element.get<std::string>());
      } else if (element.is_null()) {
        // Null becomes an empty text instead of being dropped: ["a",null] reads as two elements.
        list.emplace_back();
      } else {
        return Errorf("an element of a list of texts is {}, not a text", TypeWord(element));
      }
    }
  }
  out = std::move(list);
  return {};
}

Status FromJSON(std::string_view text, JSONMap& out) {
  DV_ASSIGN(out, JSONMapAccess::Parse(text));
  return {};
}

// Stores the parsed value written out again, not the input: { "b":1, "a":2 } is held as
// {"a":2,"b":1}. As a friend of JSONMap, this class can set the private text.
Result<JSONMap> JSONMapAccess::Parse(std::string_view text) {
  DV_ASSIGN(nlohmann::json j, ParseJson(text));
  JSONMap m;
  // Only null or empty input leaves the text empty; "{}" is kept as that text, so its map is not
  // empty().
  if (j.is_null()) return m;
  if (!j.is_object()) return Errorf("a map is {}, not an object", TypeWord(j));
  // nlohmann::json keeps object members sorted by key, so equal maps have equal texts.
  m.text_ = Dump(j);
  return m;
}

}  // namespace dv::entity::schema
