// One row of the company file after reading, before it is compared with the stored company and
// written: its natural key, its content hash (the one thing compared to decide whether a stored
// company changed), the choice of its primary name and the dump printed when it cannot be
// stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/timestamp.h"
#include "entity/schema/json_types.h"

namespace dv::importer::bolagsverket {

using entity::schema::AvvOmstr;
using entity::schema::OrgName;

struct CompanyRecord {
  std::string org_nr;   // organisation number (or personal identity number) without hyphens
  std::string id_type;  // identity type, such as ORGNR-IDORG
  std::int64_t namnskydds_lopnummer = 0;   // name-protection sequence number; 0 for none
  std::string registreringsland;           // registration country; "SE" when the row has none
  std::vector<OrgName> organisationsnamn;  // every name, in file order
  std::string organisationsform;           // legal-form code, such as AB-ORGFO
  common::Timestamp avregistreringsdatum;  // deregistration date; the zero time for none
  std::string avregistreringsorsak_kod;
  std::string avregistreringsorsak_text;
  std::vector<AvvOmstr> avveckling_omstrukturering;  // ongoing liquidation or restructuring
  common::Timestamp registreringsdatum;              // the zero time for none
  std::string verksamhetsbeskrivning;
  std::string utdelningsadress;
  std::string co_adress;
  std::string postnummer;  // as written in the file
  std::string postort;
  std::string land;

  // The organisation number, followed by "-" and the name-protection number when it is not 0.
  std::string NaturalKey() const;
  // SHA-256 over 13 of the fields (record.cpp lists them), as 64 lower-case hexadecimal
  // digits. The text is stored with the row, so its form must never change.
  std::string ContentHash() const;
  // "CompanyRecord{" and one line per field, then "}", with quoted texts and their lengths.
  std::string DebugString() const;
};

// The natural key of an organisation number and a name-protection number: the number alone
// for 0, else the number, "-" and the name-protection number in decimal (a negative one with
// its sign). Records and stored rows are keyed by this one function, so the two always agree.
std::string NaturalKeyOf(std::string_view org_nr, std::int64_t namnskyddslopnummer);

struct PrimaryName {
  std::string name;
  std::optional<common::Timestamp> registered;  // the name's registering date, if it reads
};

// The first name of type FORETAGSNAMN-ORGNAM, else the first name of the list; its date when
// the registering date is written YYYY-MM-DD (not trimmed). No names give an empty name.
PrimaryName ExtractPrimaryName(const std::vector<OrgName>& names);

// "YYYY-MM-DD" in the time's own zone; empty for the zero time.
std::string FormatTime(const common::Timestamp& t);

// A text longer than 100 bytes cut to its first 100 bytes (even inside a character), with
// "..." appended; a shorter one unchanged.
std::string TruncateForDisplay(std::string_view s);

}  // namespace dv::importer::bolagsverket
