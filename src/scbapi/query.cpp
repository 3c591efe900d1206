/*
 * Builds the request records for companies and workplaces and turns them into JSON bodies. The
 * New... functions fill a record with status codes, at most one filter and, where rows are to be
 * limited, a row count. EncodeJSON then writes the status members itself and leaves the members
 * common to both record types to PutTail. Since ordered_json keeps insertion order, the order of
 * the Put calls is the key order of the body.
 */
#include "scbapi/query.h"

#include <nlohmann/json.hpp>

namespace dv::scbapi {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kActive = "1";
constexpr std::string_view kAll = "Samtliga";
constexpr std::string_view kOrgNr12 = "OrgNr (12 siffror)";
constexpr std::string_view kOrgNr10 = "OrgNr (10 siffror)";
constexpr std::string_view kPeOrgNr = "PeOrgNr";
constexpr std::string_view kBeginsWith = "BorjarPa";
constexpr std::string_view kEquals = "ArLikaMed";

VariabelFilter Filter(std::string_view variable, std::string_view value, std::string_view op) {
  return VariabelFilter{std::string(variable), std::string(value), "", std::string(op)};
}

void PutText(Json& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

// A 0 means unset, so a start row of 0 given to WithPagination is not sent at all.
void PutInt(Json& o, const char* key, int v) {
  if (v != 0) o[key] = v;
}

// "Kategorier", "variabler", "StartRad", "AntalRad": the tail both queries share.
template <typename Q>
void PutTail(Json& o, const Q& q) {
  if (!q.kategorier.empty()) {
    Json list = Json::array();
    for (const auto& k : q.kategorier) {
      Json e = Json::object();
      e["Kategori"] = k.kategori;
      // Without codes the member is still written, as [].
      e["Kod"] = k.kod.empty() ? Json::array() : Json(k.kod);
      PutInt(e, "Branschniva", k.branschniva);
      list.push_back(std::move(e));
    }
    o["Kategorier"] = std::move(list);
  }
  if (!q.variabler.empty()) {
    Json list = Json::array();
    for (const auto& v : q.variabler) {
      Json e = Json::object();
      e["Variabel"] = v.variabel;
      e["Varde1"] = v.varde1;
      PutText(e, "Varde2", v.varde2);
      e["Operator"] = v.op;
      list.push_back(std::move(e));
    }
    o["variabler"] = std::move(list);
  }
  PutInt(o, "StartRad", q.start_rad);
  PutInt(o, "AntalRad", q.antal_rad);
}

// Compact, UTF-8 as it is; invalid bytes (from a user's prefix, say) become U+FFFD.
std::string Dump(const Json& j) {
  // The default error handler would throw on invalid UTF-8; replace lets the request go out.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

ForetagQuery NewPrefixQuery(std::string_view prefix) {
  ForetagQuery q;
  q.foretagsstatus = kActive;
  q.registreringsstatus = kActive;
  q.variabler.push_back(Filter(kOrgNr12, prefix, kBeginsWith));
  q.antal_rad = kMaxRowsPerFetch;
  return q;
}

ArbetstalleQuery NewArbetsstallePrefixQuery(std::string_view prefix) {
  ArbetstalleQuery q;
  q.arbetsstallestatus = kActive;
  q.variabler.push_back(Filter(kOrgNr10, prefix, kBeginsWith));
  q.antal_rad = kMaxRowsPerFetch;
  return q;
}

// With no filter and no row count set, the body holds just the two status members.
ForetagQuery NewAllActiveCompaniesQuery() {
  ForetagQuery q;
  q.foretagsstatus = kActive;
  q.registreringsstatus = kActive;
  return q;
}

ArbetstalleQuery NewAllActiveWorkplacesQuery() {
  ArbetstalleQuery q;
  q.arbetsstallestatus = kActive;
  return q;
}

// Both statuses are set to kAll rather than left empty, because PutText would drop an empty one
// from the body.
ForetagQuery NewPeOrgNrQuery(std::string_view pe_org_nr) {
  ForetagQuery q;
  q.foretagsstatus = kAll;
  q.registreringsstatus = kAll;
  q.variabler.push_back(Filter(kPeOrgNr, pe_org_nr, kEquals));
  q.antal_rad = 1;
  return q;
}

// For NewPrefixQuery("16") this gives
// {"Företagsstatus":"1","Registreringsstatus":"1","variabler":[{"Variabel":"OrgNr (12
// siffror)","Varde1":"16","Operator":"BorjarPa"}],"AntalRad":2000}; StartRad is 0 and so absent.
std::string EncodeJSON(const ForetagQuery& q) {
  Json o = Json::object();
  PutText(o, "Företagsstatus", q.foretagsstatus);
  PutText(o, "Registreringsstatus", q.registreringsstatus);
  PutTail(o, q);
  return Dump(o);
}

std::string EncodeJSON(const ArbetstalleQuery& q) {
  Json o = Json::object();
  PutText(o, "Arbetsställestatus", q.arbetsstallestatus);
  PutTail(o, q);
  return Dump(o);
}

}  // namespace dv::scbapi
