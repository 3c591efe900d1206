// How the values of the company file's columns are read. A value may be structured: "$"
// separates the parts of one value and "|" the entries of a list. Content is never an error
// for the record: a part that is missing reads as the empty text, a number that cannot be read
// as 0, and only ParseDate reports a text that is no date (the record then has no date).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/timestamp.h"
#include "entity/schema/json_types.h"

namespace dv::importer::bolagsverket {

using entity::schema::AvvOmstr;
using entity::schema::OrgName;

struct OrgIdentitet {
  std::string org_nr;   // the number, trimmed, every "-" removed
  std::string id_type;  // the identity type, trimmed; empty without "$"
};

// Split at the first "$": the number before it, the identity type after it
// ("556000-0001$ORGNR-IDORG" gives 5560000001 and ORGNR-IDORG).
OrgIdentitet ParseOrgIdentitet(std::string_view s);

struct CodeText {
  std::string code;
  std::string text;  // empty without "$"
};

// Split at the first "$", both parts trimmed.
CodeText ParseCodeText(std::string_view s);

// The entries between "|", each split at every "$" into name, type, registering date and
// description (trimmed; a missing part is empty, later parts are ignored). An entry whose
// first part is empty before trimming is skipped, so an entry of blanks alone gives a name
// that is empty, while an empty entry or one that begins with "$" gives none.
std::vector<OrgName> ParseOrganisationsnamn(std::string_view s);

// The same rules with three parts: code, text and the date from which the procedure applies.
std::vector<AvvOmstr> ParseAvvOmstr(std::string_view s);

struct Postadress {
  std::string utdelningsadress;
  std::string co_adress;
  std::string postnummer;  // as written (a blank inside it stays)
  std::string postort;
  std::string land;
};

// Parts 1 to 5 between "$", trimmed, later parts ignored. When the third part is no postal
// code and the fourth is one, the two are exchanged: some rows give the town before the code.
Postadress ParsePostadress(std::string_view s);

// Three ASCII digits, at most one white-space character (tab, line feed, form feed, carriage
// return or blank) and two ASCII digits, nothing else: "11455", "114 55".
bool IsPostalCode(std::string_view s);

// A date written YYYY-MM-DD (four-digit year, two-digit month and day, a day that exists),
// after trimming, as midnight UTC; the empty text gives the zero time. Any other text is a
// validation error naming it.
Result<common::Timestamp> ParseDate(std::string_view s);

// The whole text as a decimal integer with an optional sign ("+3", "-2"); any other text,
// trailing blanks or a value out of range included, gives 0.
std::int64_t ParseLopnummer(std::string_view s);

}  // namespace dv::importer::bolagsverket
