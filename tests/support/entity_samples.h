// Valid sample values for any declared field, so that tests can fill every field of every
// entity through the generic mutation and compare what reads back.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "common/timestamp.h"
#include "entity/schema/descriptor.h"
#include "entity/schema/entities.h"
#include "entity/schema/json_codec.h"
#include "entity/value.h"

namespace dv::entity::testing {

// A text of at most the field's limit, distinct per field and per `n`.
inline std::string SampleText(const schema::Field& f, int n) {
  std::string s = std::to_string(n) + "-" + std::string(f.name);
  if (f.limit > 0 && s.size() > f.limit) s = s.substr(0, f.limit);
  return s;
}

// A time the database keeps exactly (whole microseconds).
inline common::Timestamp SampleTime(int n) {
  auto t = *common::ParseRfc3339("2021-06-07T08:09:10.123456Z");
  t.seconds += n * 3600;
  return t;
}

inline FieldValue SampleValue(const schema::Entity& e, const schema::Field& f, int n) {
  switch (KindOf(f)) {
    case ValueKind::kString:
      return FieldValue::String(SampleText(f, n));
    case ValueKind::kEnum:
      return FieldValue::Enum(e.package, f.enum_type,
                              std::string(f.enum_values[n % f.enum_values.size()]));
    case ValueKind::kInt:
      return FieldValue::Int(40 + n);
    case ValueKind::kInt64:
      return FieldValue::Int64(9000000000LL + n);
    case ValueKind::kFloat64:
      return FieldValue::Float64(1.25 + n);
    case ValueKind::kBool:
      return FieldValue::Bool(true);
    case ValueKind::kTime:
      return FieldValue::Time(SampleTime(n));
    case ValueKind::kStrings:
      return FieldValue::Strings({"a", "b" + std::to_string(n)});
    case ValueKind::kOrgNames:
      return FieldValue::OrgNames({{"Bolaget AB", "FIRMA", "2020-01-01", ""}});
    case ValueKind::kAvvOmstrs:
      return FieldValue::AvvOmstrs({{"LI", "Likvidation", "2022-02-02"}});
    case ValueKind::kSNIKoder:
      return FieldValue::SNIKoder({{"62010", "62.010", "Dataprogrammering", "J", "Info"}});
    case ValueKind::kJSONMap:
      return FieldValue::Map(*schema::ParseJSONMap(R"({"k":)" + std::to_string(n) + "}"));
  }
  return FieldValue::String("");
}

// Equal values; times compare by instant, as the database gives them in its own zone.
inline bool SameValue(const FieldValue& a, const FieldValue& b) {
  if (a.Kind() == ValueKind::kTime && b.Kind() == ValueKind::kTime) {
    return a.Time().SameInstant(b.Time());
  }
  return a == b;
}

// A create builder of an annual-report file with every required field set, for the client of
// BvArsredovisningFile of any entity client or transaction.
template <class FileClient>
auto NewFile(const FileClient& files, const std::string& org, const std::string& year = "2023") {
  return files.Create()
      .SetOrgNr(org)
      .SetFiscalYear(year)
      .SetPdfFilename(org + "_" + year + ".xhtml")
      .SetStoragePath("/reports/" + org + "/" + year);
}

// Every entity, in entity order, as the parameters of a test over all of them.
inline std::vector<schema::EntityId> AllEntities() {
  std::vector<schema::EntityId> out;
  for (const schema::Entity* e : schema::Entities()) out.push_back(e->id);
  return out;
}

// Names each instance of such a test after its entity.
struct EntityParamName {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    return std::string(schema::Describe(info.param).name);
  }
};

}  // namespace dv::entity::testing
