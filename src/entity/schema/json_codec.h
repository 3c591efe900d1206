// The exact JSON forms of the entity model's JSON values, as the jsonb columns store them:
// compact, members in their declared order, lists in list order. Reading accepts objects with
// members missing (a missing or null member reads as the empty text) and ignores unknown ones;
// an empty document or JSON null reads as an empty value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "entity/schema/json_types.h"

namespace dv::entity::schema {

std::string ToJSON(const OrgName& v);
std::string ToJSON(const AvvOmstr& v);
std::string ToJSON(const SNIKod& v);
std::string ToJSON(const std::vector<OrgName>& v);
std::string ToJSON(const std::vector<AvvOmstr>& v);
std::string ToJSON(const std::vector<SNIKod>& v);
std::string ToJSON(const std::vector<std::string>& v);
// An empty map is written as the empty object.
std::string ToJSON(const JSONMap& v);

Status FromJSON(std::string_view text, std::vector<OrgName>& out);
Status FromJSON(std::string_view text, std::vector<AvvOmstr>& out);
Status FromJSON(std::string_view text, std::vector<SNIKod>& out);
Status FromJSON(std::string_view text, std::vector<std::string>& out);
Status FromJSON(std::string_view text, JSONMap& out);

class JSONMapAccess {
 public:
  // A map from the text of a JSON object ("" or "null" give the empty map); anything else is
  // an error that names what the text holds.
  static Result<JSONMap> Parse(std::string_view text);
};

inline Result<JSONMap> ParseJSONMap(std::string_view text) { return JSONMapAccess::Parse(text); }

}  // namespace dv::entity::schema
