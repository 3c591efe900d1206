// The records of the enterprise-register API: a company (ForetagResponse, 95 fields) and a
// workplace (ArbetstalleResponse, 69 fields), every field the API's text unchanged, also where
// it carries a number, a date or a coordinate; converting is the importers' business.
//
// What the system does with a record: trims it (TrimStrings), names it (NaturalKey), lists its
// industry codes (SNIKoder) and hashes it (ContentHash). The content hash is a stored format:
// SHA-256 over the hashed fields in their order, each followed by one zero byte (the last one
// included, unlike HashFields), as 64 lower-case hexadecimal digits.
//
// fields.h lists every field with its JSON key, the stored column it fills and its place in the
// hash; decoding, trimming, hashing and the field-length check all work from those lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "entity/schema/json_types.h"

namespace dv::scbapi {

// One industry code of a record, as the entities store it.
using SNIKod = entity::schema::SNIKod;

struct ForetagResponse {
  std::string pe_org_nr;                    // "PeOrgNr"
  std::string org_nr;                       // "OrgNr"
  std::string foretagsnamn;                 // "Företagsnamn"
  std::string juridisk_form_kod;            // "Juridisk form, kod"
  std::string juridisk_form_text;           // "Juridisk form"
  std::string foretagsstatus_kod;           // "Företagsstatus, kod"
  std::string foretagsstatus_text;          // "Företagsstatus"
  std::string registrerad_skv_kod;          // "Registrerad hos SKV, kod"
  std::string registrerad_skv_text;         // "Registrerad hos SKV"
  std::string co_adress;                    // "COAdress"
  std::string post_adress;                  // "PostAdress"
  std::string post_nr;                      // "PostNr"
  std::string post_ort;                     // "PostOrt"
  std::string sateskommun_kod;              // "Säteskommun, kod"
  std::string sateskommun_text;             // "Säteskommun"
  std::string sateslan_kod;                 // "Säteslän, kod"
  std::string sateslan_text;                // "Säteslän"
  std::string antal_arbetsstallen;          // "Antal arbetsställen"
  std::string storleksklass_kod;            // "Stkl, kod"
  std::string storleksklass_text;           // "Storleksklass"
  std::string bransch1_kod;                 // "Bransch_1, kod"
  std::string bransch1_p_kod;               // "Bransch_1P, kod"
  std::string bransch1_text;                // "Bransch_1"
  std::string avdelning1_kod;               // "Avdelning_1, kod"
  std::string avdelning1_text;              // "Avdelning_1"
  std::string bransch2_kod;                 // "Bransch_2, kod"
  std::string bransch2_p_kod;               // "Bransch_2P, kod"
  std::string bransch2_text;                // "Bransch_2"
  std::string avdelning2_kod;               // "Avdelning_2, kod"
  std::string avdelning2_text;              // "Avdelning_2"
  std::string bransch3_kod;                 // "Bransch_3, kod"
  std::string bransch3_p_kod;               // "Bransch_3P, kod"
  std::string bransch3_text;                // "Bransch_3"
  std::string avdelning3_kod;               // "Avdelning_3, kod"
  std::string avdelning3_text;              // "Avdelning_3"
  std::string bransch4_kod;                 // "Bransch_4, kod"
  std::string bransch4_p_kod;               // "Bransch_4P, kod"
  std::string bransch4_text;                // "Bransch_4"
  std::string avdelning4_kod;               // "Avdelning_4, kod"
  std::string avdelning4_text;              // "Avdelning_4"
  std::string bransch5_kod;                 // "Bransch_5, kod"
  std::string bransch5_p_kod;               // "Bransch_5P, kod"
  std::string bransch5_text;                // "Bransch_5"
  std::string avdelning5_kod;               // "Avdelning_5, kod"
  std::string avdelning5_text;              // "Avdelning_5"
  std::string startdatum;                   // "Startdatum"
  std::string slutdatum;                    // "Slutdatum"
  std::string registreringsdatum;           // "Registreringsdatum"
  std::string reklam_kod;                   // "Reklam, kod"
  std::string reklam_text;                  // "Reklam"
  std::string export_import_markering;      // "Export/Importmarkering"
  std::string omsattning_ar;                // "Omsättning, år"
  std::string storleksklass_oms_kod;        // "Stkl, oms, kod"
  std::string storleksklass_oms_text;       // "Storleksklass, oms"
  std::string storleksklass_fin_oms_kod;    // "Stkl Fin, oms, kod"
  std::string storleksklass_fin_oms_text;   // "Storleksklass Fin, oms"
  std::string agarkategori_kod;             // "Ägarkategori, kod"
  std::string agarkategori_text;            // "Ägarkategori"
  std::string telefon;                      // "Telefon"
  std::string epost;                        // "E-post"
  std::string privat_publikt_kod;           // "Privat/Publikt, kod"
  std::string privat_publikt_text;          // "Privat/Publikt"
  std::string arbetsgivarstatus_kod;        // "Arbetsgivarstatus, kod"
  std::string arbetsgivarstatus_text;       // "Arbetsgivarstatus"
  std::string momsstatus_kod;               // "Momsstatus, kod"
  std::string momsstatus_text;              // "Momsstatus"
  std::string fskattstatus_kod;             // "Fskattstatus, kod"
  std::string fskattstatus_text;            // "Fskattstatus"
  std::string bolagsstatus_kod;             // "Bolagsstatus, kod"
  std::string bolagsstatus_text;            // "Bolagsstatus"
  std::string antal_firmor;                 // "Antal firmor"
  std::string firma;                        // "Firma"
  std::string sektor_kod;                   // "Sektor, kod"
  std::string sektor_text;                  // "Sektor"
  std::string storleksklass_sme_kod;        // "Stkl SME, kod"
  std::string storleksklass_sme_text;       // "Storleksklass SME"
  std::string andel_kvinna;                 // "Andel kvinna"
  std::string andel_man;                    // "Andel man"
  std::string agarland_kod;                 // "Ägarland, kod"
  std::string agarland_text;                // "Ägarland"
  std::string agarnamn;                     // "Ägarnamn"
  std::string utlandskt_agande_kod;         // "Utländskt ägande, kod"
  std::string utlandskt_agande_text;        // "Utländskt ägande"
  std::string storleksklass_export_kod;     // "Stkl export, kod"
  std::string storleksklass_export_text;    // "Stkl export"
  std::string storleksklass_import_kod;     // "Stkl import, kod"
  std::string storleksklass_import_text;    // "Stkl import"
  std::string export_norden;                // "Norden"
  std::string export_eu;                    // "EU"
  std::string export_ovriga_europa;         // "Övriga Europa"
  std::string export_asien_ej_fjarran_ost;  // "Asien, ej Fjärran Östern"
  std::string export_fjarran_ostern;        // "Fjärran Östern"
  std::string export_nord_central_amerika;  // "Nord- och Centralamerika"
  std::string export_sydamerika;            // "Sydamerika"
  std::string export_afrika;                // "Afrika"

  // Removes leading and trailing white space (as Unicode defines it) from every field.
  void TrimStrings();
  // pe_org_nr, unchanged.
  const std::string& NaturalKey() const { return pe_org_nr; }
  // One entry per industry slot 1 to 5 whose code is not empty, in slot order.
  std::vector<SNIKod> SNIKoder() const;
  // The 64-character content hash over the 43 hashed fields.
  std::string ContentHash() const;

  friend bool operator==(const ForetagResponse&, const ForetagResponse&) = default;
};

struct ArbetstalleResponse {
  std::string cfar_nr;                    // "CFARNr"
  std::string pe_org_nr;                  // "PeOrgNr"
  std::string org_nr;                     // "OrgNr"
  std::string foretagsnamn;               // "Företagsnamn"
  std::string benamning;                  // "Benämning"
  std::string co_adress;                  // "COAdress"
  std::string post_adress;                // "PostAdress"
  std::string post_nr;                    // "PostNr"
  std::string post_ort;                   // "PostOrt"
  std::string besoks_adress;              // "BesöksAdress"
  std::string besoks_post_ort;            // "BesöksPostOrt"
  std::string besoks_post_nr;             // "BesöksPostNr"
  std::string kommun_kod;                 // "Kommun, kod"
  std::string kommun_text;                // "Kommun"
  std::string lan_kod;                    // "Län, kod"
  std::string lan_text;                   // "Län"
  std::string arbetstallestatus_kod;      // "Arbetsställestatus, kod"
  std::string arbetstallestatus_text;     // "Arbetsställestatus"
  std::string storleksklass_kod;          // "Stkl, kod"
  std::string storleksklass_text;         // "Storleksklass"
  std::string hjalpverksamhet;            // "Hjälpverksamhet"
  std::string huvudarbetstalle_eu;        // "Huvudarbetsställe enl. EU"
  std::string arbetstalletyp_kod;         // "Arbetsställetyp, kod"
  std::string arbetstalletyp_text;        // "Arbetsställetyp"
  std::string bransch1_kod;               // "Bransch_1, kod"
  std::string bransch1_p_kod;             // "Bransch_1P, kod"
  std::string bransch1_text;              // "Bransch_1"
  std::string avdelning1_kod;             // "Avdelning_1, kod"
  std::string avdelning1_text;            // "Avdelning_1"
  std::string bransch2_kod;               // "Bransch_2, kod"
  std::string bransch2_p_kod;             // "Bransch_2P, kod"
  std::string bransch2_text;              // "Bransch_2"
  std::string avdelning2_kod;             // "Avdelning_2, kod"
  std::string avdelning2_text;            // "Avdelning_2"
  std::string bransch3_kod;               // "Bransch_3, kod"
  std::string bransch3_p_kod;             // "Bransch_3P, kod"
  std::string bransch3_text;              // "Bransch_3"
  std::string avdelning3_kod;             // "Avdelning_3, kod"
  std::string avdelning3_text;            // "Avdelning_3"
  std::string bransch4_kod;               // "Bransch_4, kod"
  std::string bransch4_p_kod;             // "Bransch_4P, kod"
  std::string bransch4_text;              // "Bransch_4"
  std::string avdelning4_kod;             // "Avdelning_4, kod"
  std::string avdelning4_text;            // "Avdelning_4"
  std::string bransch5_kod;               // "Bransch_5, kod"
  std::string bransch5_p_kod;             // "Bransch_5P, kod"
  std::string bransch5_text;              // "Bransch_5"
  std::string avdelning5_kod;             // "Avdelning_5, kod"
  std::string avdelning5_text;            // "Avdelning_5"
  std::string startdatum;                 // "Startdatum"
  std::string slutdatum;                  // "Slutdatum"
  std::string reklam_kod;                 // "Reklam, kod"
  std::string reklam_text;                // "Reklam"
  std::string telefon;                    // "Telefon"
  std::string epost;                      // "E-post"
  std::string storleksklass_sme_kod;      // "Stkl SME, kod"
  std::string storleksklass_sme_text;     // "Storleksklass SME"
  std::string rutor_nordkoord_rt90;       // "Rutor Nordkoord RT90"
  std::string rutor_nordkoord_sweref99;   // "Rutor Nordkoord SWEREF99"
  std::string rutor_ostkoord_rt90;        // "Rutor Ostkoord RT90"
  std::string rutor_ostkoord_sweref99;    // "Rutor Ostkoord SWEREF99"
  std::string adress_nordkoord_rt90;      // "Adress Nordkoord RT90"
  std::string adress_nordkoord_sweref99;  // "Adress Nordkoord SWEREF99"
  std::string adress_ostkoord_rt90;       // "Adress Ostkoord RT90"
  std::string adress_ostkoord_sweref99;   // "Adress Ostkoord SWEREF99"
  std::string ortstyp_kod;                // "Ortstyp, kod"
  std::string ortstyp_text;               // "Ortstyp"
  std::string tatortskod;                 // "Ort, kod"
  std::string tatortsnamn;                // "Ort"

  void TrimStrings();
  // cfar_nr, unchanged.
  const std::string& NaturalKey() const { return cfar_nr; }
  std::vector<SNIKod> SNIKoder() const;
  // The 64-character content hash over the 34 hashed fields.
  std::string ContentHash() const;

  friend bool operator==(const ArbetstalleResponse&, const ArbetstalleResponse&) = default;
};

// A date of the API: hyphens removed, exactly 8 digits read as YYYYMMDD (midnight UTC). An
// empty text gives no date and no error; another length gives "invalid date format: %s", a
// date that does not exist "parsing date %s: ...". Nothing is trimmed first.
Result<std::optional<common::TimePoint>> ParseDate(std::string_view s);

}  // namespace dv::scbapi
