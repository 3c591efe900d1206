// Every field of the API's records: its JSON key (byte-exact, UTF-8), the record member it
// fills, the stored column it feeds (empty for fields the tables do not keep on their own, such
// as the industry slots, which become the list of industry codes) and its place in the content
// hash (0: not hashed). The lists are in the API's order; the hashed fields come in hash order.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "scbapi/records.h"

namespace dv::scbapi {

template <typename Record>
struct ResponseField {
  std::string_view key;
  std::string Record::*member;
  std::string_view column;
  int hash_position;
};

std::span<const ResponseField<ForetagResponse>> ForetagFields();
std::span<const ResponseField<ArbetstalleResponse>> ArbetstalleFields();

// The record's list, for code written once for both kinds.
template <typename Record>
std::span<const ResponseField<Record>> FieldsOf();
template <>
inline std::span<const ResponseField<ForetagResponse>> FieldsOf<ForetagResponse>() {
  return ForetagFields();
}
template <>
inline std::span<const ResponseField<ArbetstalleResponse>> FieldsOf<ArbetstalleResponse>() {
  return ArbetstalleFields();
}

}  // namespace dv::scbapi
