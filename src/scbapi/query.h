// The request records of the enterprise-register API and the requests the system sends.
//
// A request is one compact JSON object, its keys in the order of the record's fields, in UTF-8
// with the Swedish letters as they are. Empty fields (empty text, 0, empty list) are left out,
// but for the members of the filters that are always written (see each filter).
//
// The paths of the four operations, appended to the client's base URL:
//   count companies    kRaknaForetagPath        ForetagQuery      -> one JSON integer
//   fetch companies    kHamtaForetagPath        ForetagQuery      -> array of company objects
//   count workplaces   kRaknaArbetsstallenPath  ArbetstalleQuery  -> one JSON integer
//   fetch workplaces   kHamtaArbetsstallenPath  ArbetstalleQuery  -> array of workplace objects
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dv::scbapi {

inline constexpr std::string_view kRaknaForetagPath = "/api/Je/RaknaForetag";
inline constexpr std::string_view kHamtaForetagPath = "/api/Je/HamtaForetag";
inline constexpr std::string_view kRaknaArbetsstallenPath = "/api/Ae/RaknaArbetsstallen";
inline constexpr std::string_view kHamtaArbetsstallenPath = "/api/Ae/HamtaArbetsstallen";

// The most rows one fetch asks for; the API answers with at most that many.
inline constexpr int kMaxRowsPerFetch = 2000;

// One condition on one register variable: "Variabel", "Varde1", "Varde2" (left out when
// empty), "Operator".
struct VariabelFilter {
  std::string variabel;
  std::string varde1;
  std::string varde2;
  std::string op;  // "Operator": "BorjarPa", "ArLikaMed", ...
};

// A category condition: "Kategori", "Kod" (both always written), "Branschniva" (left out when
// 0). No request of the system fills one.
struct KategoriFilter {
  std::string kategori;
  std::vector<std::string> kod;
  int branschniva = 0;
};

// Company requests: "Företagsstatus", "Registreringsstatus", "Kategorier", "variabler" (with
// a lower-case first letter, unlike every other key), "StartRad", "AntalRad".
struct ForetagQuery {
  std::string foretagsstatus;
  std::string registreringsstatus;
  std::vector<KategoriFilter> kategorier;
  std::vector<VariabelFilter> variabler;
  int start_rad = 0;
  int antal_rad = 0;

  ForetagQuery& WithPagination(int start, int count) {
    start_rad = start;
    antal_rad = count;
    return *this;
  }
};

// Workplace requests: "Arbetsställestatus", then as ForetagQuery.
struct ArbetstalleQuery {
  std::string arbetsstallestatus;
  std::vector<KategoriFilter> kategorier;
  std::vector<VariabelFilter> variabler;
  int start_rad = 0;
  int antal_rad = 0;

  ArbetstalleQuery& WithPagination(int start, int count) {
    start_rad = start;
    antal_rad = count;
    return *this;
  }
};

// Active companies whose 12-digit number begins with the prefix (count and fetch alike).
ForetagQuery NewPrefixQuery(std::string_view prefix);
// Active workplaces whose enterprise's 10-digit number begins with the prefix.
ArbetstalleQuery NewArbetsstallePrefixQuery(std::string_view prefix);
// All active companies / workplaces (counts).
ForetagQuery NewAllActiveCompaniesQuery();
ArbetstalleQuery NewAllActiveWorkplacesQuery();
// One company by its 12-digit number, whatever its status.
ForetagQuery NewPeOrgNrQuery(std::string_view pe_org_nr);

// The request bodies.
std::string EncodeJSON(const ForetagQuery& q);
std::string EncodeJSON(const ArbetstalleQuery& q);

}  // namespace dv::scbapi
