/*
 * Checks a company record against the limits of its entity fields and for valid UTF-8, changing
 * nothing. CheckRecord runs the single texts first, then the primary name, then the entries of the
 * two lists, and returns the first failure it meets. Limit takes its rules from the entity's field
 * table, while Utf8 only needs a name for its message.
 */
#include "importer/bolagsverket/check.h"

#include <string_view>

#include <fmt/format.h>

#include "common/text.h"
#include "entity/bvcompany/bvcompany.h"
#include "entity/errors.h"
#include "entity/schema/validate.h"

namespace dv::importer::bolagsverket {
namespace {

namespace bvcompany = entity::bvcompany;
using F = bvcompany::FieldIndex;

Status Limit(F f, std::string_view value) {
  // The enum value is the index into kFields, so the two must keep the same order, or a value is
  // checked against another field's rules.
  const auto& field = bvcompany::kFields[static_cast<std::size_t>(f)];
  auto st = entity::schema::Validate(field, value);
  if (st.ok()) return st;
  return entity::ValidationError(
      field.name, st.error().Wrap(fmt::format("{}validator failed for field \"{}.{}\"",
                                              entity::kPrefix, bvcompany::kDescriptor.name,
                                              field.name)));
}

Status Utf8(std::string_view what, std::string_view value) {
  if (common::ValidUtf8(value)) return {};
  return Error(fmt::format("invalid UTF-8 in {}", what), ErrorKind::kValidation);
}

}  // namespace

Status CheckRecord(const CompanyRecord& r) {
  // Without a reason code, the reason text enters the table as an empty view, so its own length is
  // not held against the limit. Its UTF-8 is then checked separately after the loop.
  const bool has_reason = !r.avregistreringsorsak_kod.empty();
  const struct {
    F field;
    std::string_view value;
  } texts[] = {
      {F::kOrgNr, r.org_nr},
      {F::kIDType, r.id_type},
      {F::kRegistreringsland, r.registreringsland},
      {F::kOrganisationsform, r.organisationsform},
      {F::kAvregistreringsorsakKod, r.avregistreringsorsak_kod},
      {F::kAvregistreringsorsakText,
       has_reason ? std::string_view(r.avregistreringsorsak_text) : std::string_view()},
      {F::kVerksamhetsbeskrivning, r.verksamhetsbeskrivning},
      {F::kUtdelningsadress, r.utdelningsadress},
      {F::kCoAdress, r.co_adress},
      {F::kPostnummer, r.postnummer},
      {F::kPostort, r.postort},
      {F::kLand, r.land},
  };
  for (const auto& t : texts) {
    // The limit comes before the encoding, so a value that breaks both is reported for its limit;
    // across fields, the table's order decides.
    DV_TRY(Limit(t.field, t.value));
    DV_TRY(Utf8(bvcompany::kFields[static_cast<std::size_t>(t.field)].name, t.value));
  }
  if (!has_reason) DV_TRY(Utf8("avregistreringsorsak_text", r.avregistreringsorsak_text));
  // The primary name is stored on its own, within its column's limit; the whole list as JSON.
  DV_TRY(Limit(F::kOrganisationsnamn, ExtractPrimaryName(r.organisationsnamn).name));
  // Covers all names, not just the primary one, since the whole list is stored. The primary name
  // has only had its limit checked so far, and gets its UTF-8 check here.
  for (const auto& n : r.organisationsnamn) {
    for (std::string_view v : {std::string_view(n.name), std::string_view(n.type),
                               std::string_view(n.registering_date),
                               std::string_view(n.verksamhets_beskrivning)}) {
      DV_TRY(Utf8("organisationsnamn", v));
    }
  }
  for (const auto& p : r.avveckling_omstrukturering) {
    for (std::string_view v :
         {std::string_view(p.code), std::string_view(p.text), std::string_view(p.from_date)}) {
      DV_TRY(Utf8("avveckling_omstrukturering", v));
    }
  }
  return {};
}

}  // namespace dv::importer::bolagsverket
