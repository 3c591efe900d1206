// One enterprise as the statistics office's bulk file delivers it, and the content hash that
// tells an unchanged row of scb.foretag from a changed one.
//
// The texts are the file's columns trimmed of white space and nothing else: the name fall-back
// (namn from foretagsnamn), the advertising-block flag and the registration date are made when
// a row is written, and never enter the hash. Which column fills which field is declared with
// the entity (src/entity/schema/scb_foretag.toml, source_column).
#pragma once

#include <string>

#include "entity/scbforetag/scbforetag.h"

namespace dv::importer::scb {

struct ForetagRecord : entity::scbforetag::SourceRow {
  // HashFields over the 17 texts in the stored order: pe_org_nr, foretagsnamn, namn,
  // juridisk_form, ftgstat, jestat, sni_kod_1 .. sni_kod_5, gatuadress, co_adress, postnr,
  // postort, reg_datum, reklamsparr. The order is part of every stored content_hash (foretagsnamn
  // before namn, unlike the file and the table): changing it makes every row look changed once.
  std::string ContentHash() const;
};

}  // namespace dv::importer::scb
