/*
 * Works out how a CompanyRecord is identified, compared and displayed. NaturalKey and ContentHash
 * give the two texts by which a record is matched with a stored row and checked for change, so
 * both must come out the same from run to run. FormatTime supplies the dates of the hash, and
 * TruncateForDisplay shortens the long description in the dump. Apart from a buffer that
 * ContentHash keeps per thread, the functions share no changing state.
 */
#include "importer/bolagsverket/record.h"

#include <fmt/format.h>

#include "common/text.h"
#include "importer/hash.h"

namespace dv::importer::bolagsverket {
namespace {

constexpr std::string_view kPrimaryNameType = "FORETAGSNAMN-ORGNAM";
constexpr std::size_t kDisplayLimit = 100;

}  // namespace

// The key_sql of CompanyTable builds the same text in the database, so the two must be changed
// together. Number "123" with 2 gives "123-2", and with -1 gives "123--1".
std::string NaturalKeyOf(std::string_view org_nr, std::int64_t namnskyddslopnummer) {
  if (namnskyddslopnummer == 0) return std::string(org_nr);
  return fmt::format("{}-{}", org_nr, namnskyddslopnummer);
}

std::string CompanyRecord::NaturalKey() const { return NaturalKeyOf(org_nr, namnskydds_lopnummer); }

std::string CompanyRecord::ContentHash() const {
  // Registreringsland, the deregistration reason's text, the procedures, Land and the names'
  // dates and descriptions take no part. The 13 texts are joined here with the zero byte that
  // HashFields puts between texts, and handed over as one: the same digest, taken in one
  // update instead of 25 (this runs for every row of a file of millions).
  thread_local std::string joined;
  // Clearing keeps the memory for the next row on this thread, and a buffer per thread lets
  // records be hashed side by side.
  joined.clear();
  // The zero byte marks where a text ends: without it "ab", "c" and "a", "bc" would give the same
  // digest.
  const auto add = [](std::string_view text) {
    joined.append(text);
    joined.push_back('\0');
  };
  add(org_nr);
  add(id_type);
  add(std::to_string(namnskydds_lopnummer));
  // Names A and B of types X and Y become "A|X;B|Y". Their order counts, so the same names in
  // another order give another hash; an empty list adds only the closing zero byte.
  for (const OrgName& n : organisationsnamn) {
    // Comparing addresses finds the first element, which gets no separator even if a later name
    // equals it.
    if (&n != &organisationsnamn.front()) joined.push_back(';');
    joined.append(n.name);
    joined.push_back('|');
    joined.append(n.type);
  }
  joined.push_back('\0');
  add(organisationsform);
  // A missing date adds an empty text but still its zero byte, so the later texts keep their
  // places.
  add(FormatTime(avregistreringsdatum));
  add(avregistreringsorsak_kod);
  add(FormatTime(registreringsdatum));
  add(verksamhetsbeskrivning);
  add(utdelningsadress);
  add(co_adress);
  add(postnummer);
  joined.append(postort);  // the last text: nothing after it
  // Adding, dropping or reordering a text above changes the digest of every record, and every
  // stored company would then look changed.
  return HashFields({joined});
}

PrimaryName ExtractPrimaryName(const std::vector<OrgName>& names) {
  if (names.empty()) return {};
  // The fallback when no name has the primary type; a match in the loop replaces it, and the first
  // match ends the search.
  const OrgName* primary = &names.front();
  for (const OrgName& n : names) {
    if (n.type == kPrimaryNameType) {
      primary = &n;
      break;
    }
  }
  PrimaryName out{primary->name, std::nullopt};
  if (!primary->registering_date.empty()) {
    out.registered = common::ParseDate(primary->registering_date);
  }
  return out;
}

std::string FormatTime(const common::Timestamp& t) {
  if (t.IsZero()) return "";
  return common::FormatDate(t);
}

std::string TruncateForDisplay(std::string_view s) {
  // Exactly 100 bytes pass unchanged, while 101 bytes become 103: the first 100 and the three
  // dots.
  if (s.size() <= kDisplayLimit) return std::string(s);
  std::string out(s.substr(0, kDisplayLimit));
  out += "...";
  return out;
}

std::string CompanyRecord::DebugString() const {
  using common::Quote;
  auto out = fmt::memory_buffer();
  auto it = std::back_inserter(out);
  // The length is passed separately because the shown text may be shortened: a description of 250
  // bytes is printed as 103 bytes with len=250.
  const auto text = [&](std::string_view label, std::string_view shown, std::size_t len) {
    fmt::format_to(it, "  {:<26}{} (len={})\n", label, Quote(shown), len);
  };
  fmt::format_to(it, "CompanyRecord{{\n");
  text("OrgNr:", org_nr, org_nr.size());
  text("IDType:", id_type, id_type.size());
  fmt::format_to(it, "  {:<26}{}\n", "NamnskyddsLopnummer:", namnskydds_lopnummer);
  text("Registreringsland:", registreringsland, registreringsland.size());
  fmt::format_to(it, "  {:<26}{} names\n", "Organisationsnamn:", organisationsnamn.size());
  for (std::size_t i = 0; i < organisationsnamn.size(); ++i) {
    fmt::format_to(it, "    [{}] Name={} Type={}\n", i, Quote(organisationsnamn[i].name),
                   Quote(organisationsnamn[i].type));
  }
  text("Organisationsform:", organisationsform, organisationsform.size());
  fmt::format_to(it, "  {:<26}{}\n",
                 "Avregistreringsdatum:", common::FormatTimeZoned(avregistreringsdatum));
  text("AvregistreringsorsakKod:", avregistreringsorsak_kod, avregistreringsorsak_kod.size());
  text("AvregistreringsorsakText:", avregistreringsorsak_text, avregistreringsorsak_text.size());
  fmt::format_to(it, "  {:<26}{} items\n", "AvvOmstr:", avveckling_omstrukturering.size());
  fmt::format_to(it, "  {:<26}{}\n",
                 "Registreringsdatum:", common::FormatTimeZoned(registreringsdatum));
  text("Verksamhetsbeskrivning:", TruncateForDisplay(verksamhetsbeskrivning),
       verksamhetsbeskrivning.size());
  text("Utdelningsadress:", utdelningsadress, utdelningsadress.size());
  text("COAdress:", co_adress, co_adress.size());
  text("Postnummer:", postnummer, postnummer.size());
  text("Postort:", postort, postort.size());
  text("Land:", land, land.size());
  fmt::format_to(it, "}}");
  return fmt::to_string(out);
}

}  // namespace dv::importer::bolagsverket
