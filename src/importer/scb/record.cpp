/*
 * Hashes a record's 17 texts as they stand; a field left out of this list could change without the
 * hash showing it.
 */
#include "importer/scb/record.h"

#include "importer/hash.h"

namespace dv::importer::scb {

std::string ForetagRecord::ContentHash() const {
  return HashFields({pe_org_nr, foretagsnamn, namn, juridisk_form, ftgstat, jestat, sni_kod_1,
                     sni_kod_2, sni_kod_3, sni_kod_4, sni_kod_5, gatuadress, co_adress, postnr,
                     postort, reg_datum, reklamsparr});
}

}  // namespace dv::importer::scb
