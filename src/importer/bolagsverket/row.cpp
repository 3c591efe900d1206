/*
 * Turns a CompanyRecord into the column names and parameters of a database write. CompanyColumns
 * and CompanyValues walk the declared fields in the same index order and through the same filter,
 * Written, which keeps each name paired with its value. CompanyValues first computes the primary
 * name and the JSON lists, then lets Value pick one parameter per field. The RowWrite mode decides
 * which columns take part and how an absent value is stored.
 */
#include "importer/bolagsverket/row.h"

#include <array>

#include "entity/bvcompany/bvcompany.h"
#include "entity/schema/json_codec.h"
#include "importer/values.h"

// Every column of the declaration must have its case in Value below.
#pragma GCC diagnostic error "-Wswitch"

namespace dv::importer::bolagsverket {
namespace {

namespace bvcompany = entity::bvcompany;
using database::Param;
using F = bvcompany::FieldIndex;

// What a record's several columns are computed from, once per record.
struct Derived {
  PrimaryName primary;
  std::string names_json;       // empty for no names
  std::string procedures_json;  // empty for no procedures
};

bool Written(F f, RowWrite write) {
  switch (f) {
    case F::kOrgNr:
    case F::kNamnskyddslopnummer:
      // The key columns identify the stored row in an update, so its column list is two shorter
      // than that of an insert or a copy.
      return write != RowWrite::kUpdate;
    case F::kCreatedAt:
    case F::kUpdatedAt:
    case F::kDeletedAt:
      return false;  // the database's and the data-access layer's defaults, or soft deletion
    // A newly declared column lands here and counts as written. The compiler does not report it in
    // this switch because of the default label; the switch in Value, which has none, is where the
    // build stops.
    default:
      return true;
  }
}

// An empty list: NULL on a new row, the empty JSON list on a stored one.
Param ListValue(const std::string& json, RowWrite write) {
  // An empty string means that the list had no elements, as CompanyValues serialises only lists
  // that have some.
  if (!json.empty()) return json;
  if (write == RowWrite::kUpdate) return std::string("[]");
  return std::nullopt;
}

Param Value(F f, const CompanyRecord& r, const Derived& d, RowWrite write,
            std::string_view content_hash, std::string_view source_file) {
  // The code decides for both reason columns: a text without a code is stored as NULL too.
  const bool has_reason = !r.avregistreringsorsak_kod.empty();
  switch (f) {
    case F::kOrgNr:
      return r.org_nr;
    case F::kIDType:
      return write == RowWrite::kCopy ? NullString(r.id_type) : Param(r.id_type);
    case F::kNamnskyddslopnummer:
      return r.namnskydds_lopnummer;
    case F::kRegistreringsland:
      return r.registreringsland;
    case F::kOrganisationsnamn:
      return NullString(d.primary.name);
    case F::kOrganisationsnamnRegistreringsdatum:
      // No date results when the record has no names, or when the chosen name's date is empty or
      // cannot be read.
      return d.primary.registered ? NullTime(*d.primary.registered) : Param(std::nullopt);
    case F::kOrganisationsnamnAlla:
      return ListValue(d.names_json, write);
    case F::kOrganisationsform:
      return r.organisationsform;
    case F::kAvregistreringsdatum:
      return NullTime(r.avregistreringsdatum);
    case F::kAvregistreringsorsakKod:
      return has_reason ? Param(r.avregistreringsorsak_kod) : Param(std::nullopt);
    case F::kAvregistreringsorsakText:
      return has_reason ? Param(r.avregistreringsorsak_text) : Param(std::nullopt);
    case F::kAvvecklingOmstrukturering:
      return ListValue(d.procedures_json, write);
    case F::kRegistreringsdatum:
      return NullTime(r.registreringsdatum);
    case F::kVerksamhetsbeskrivning:
      return r.verksamhetsbeskrivning;
    case F::kUtdelningsadress:
      return r.utdelningsadress;
    case F::kCoAdress:
      return r.co_adress;
    case F::kPostnummer:
      return r.postnummer;
    case F::kPostort:
      return r.postort;
    case F::kLand:
      return r.land;
    case F::kContentHash:
      return content_hash;
    case F::kSourceFile:
      return source_file;
    // Written filters these three out before Value is called; they are listed so that the switch
    // names every field.
    case F::kCreatedAt:
    case F::kUpdatedAt:
    case F::kDeletedAt:
      break;
  }
  return std::nullopt;
}

std::vector<std::string_view> ColumnsOf(RowWrite write) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < bvcompany::kFieldCount; ++i) {
    if (Written(static_cast<F>(i), write)) out.push_back(bvcompany::kFields[i].name);
  }
  return out;
}

}  // namespace

const std::vector<std::string_view>& CompanyColumns(RowWrite write) {
  // The lists must stand in the order of the RowWrite enumerators, because the mode's number is
  // the index below. They are built once, on the first call, and the returned reference stays
  // valid afterwards.
  static const std::array<std::vector<std::string_view>, 3> kColumns{
      ColumnsOf(RowWrite::kInsert), ColumnsOf(RowWrite::kUpdate), ColumnsOf(RowWrite::kCopy)};
  return kColumns[static_cast<std::size_t>(write)];
}

database::Params CompanyValues(const CompanyRecord& r, RowWrite write,
                               std::string_view content_hash, std::string_view source_file) {
  Derived d{ExtractPrimaryName(r.organisationsnamn), {}, {}};
  // With no names the string stays empty, and ListValue later turns that into NULL or "[]"
  // depending on the mode.
  if (!r.organisationsnamn.empty()) d.names_json = entity::schema::ToJSON(r.organisationsnamn);
  if (!r.avveckling_omstrukturering.empty()) {
    d.procedures_json = entity::schema::ToJSON(r.avveckling_omstrukturering);
  }
  database::Params out;
  out.reserve(bvcompany::kFieldCount);
  for (std::size_t i = 0; i < bvcompany::kFieldCount; ++i) {
    const auto f = static_cast<F>(i);
    // This must be the same test as in ColumnsOf: a field skipped in only one of them would shift
    // every later value to the wrong column.
    if (Written(f, write)) out.push_back(Value(f, r, d, write, content_hash, source_file));
  }
  return out;
}

}  // namespace dv::importer::bolagsverket
