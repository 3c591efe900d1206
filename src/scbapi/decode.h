// Decoding of the enterprise-register API's answers.
//
// A count is one JSON integer (null reads as 0; a string, a fraction or anything else fails).
// A fetch is an array of objects (null reads as an empty list; a null element as a record with
// every field empty). Every value of an object must be a string or null (null is the empty
// text), whatever its key: a number, a boolean, an array or an object fails the whole answer.
// Keys that name no field are ignored, an absent key leaves its field empty, and of a key given
// twice the later value counts. Nothing is trimmed here.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "scbapi/records.h"

namespace dv::scbapi {

Status DecodeJSON(std::string_view body, std::int64_t& count);
Status DecodeJSON(std::string_view body, std::vector<ForetagResponse>& records);
Status DecodeJSON(std::string_view body, std::vector<ArbetstalleResponse>& records);

}  // namespace dv::scbapi
