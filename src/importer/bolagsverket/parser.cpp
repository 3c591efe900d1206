/*
 * Turns the rows of the company file into CompanyRecords. ParseHeader notes the index at which
 * each known column stands, and all later field access goes through those positions, so it must
 * run first. Next reads a row and builds its record using the parser's own buffers. NextFields and
 * Build split that work: Build reads only the positions and its arguments, so rows can be read on
 * one thread and built on others.
 */
#include "importer/bolagsverket/parser.h"

#include <algorithm>
#include <utility>

#include "common/text.h"
#include "importer/bolagsverket/fields.h"

namespace dv::importer::bolagsverket {

std::string HeaderKey(std::string_view name) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // The mark is removed before trimming, since blanks that follow it would otherwise not be at the
  // start of the text.
  if (name.starts_with(kBom)) name.remove_prefix(kBom.size());
  name = common::TrimSpace(name);
  std::string out;
  out.reserve(name.size());
  // The loop head does not advance i: each branch does, by one byte for ASCII or through
  // DecodeUtf8 by a whole character.
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      ++i;
      continue;
    }
    // Lower-cased as Unicode does it; of the letters outside ASCII only these two become
    // ASCII letters (and so could spell a column name).
    const std::size_t start = i;
    const char32_t cp = common::DecodeUtf8(name, i);
    if (cp == 0x0130) {  // capital I with dot above
      out.push_back('i');
    } else if (cp == 0x212A) {  // Kelvin sign
      out.push_back('k');
    } else {
      // Any other character keeps its bytes, capitals included. No match is lost by that, as
      // kColumnNames is pure ASCII.
      out.append(name.substr(start, i - start));
    }
  }
  return out;
}

Status Parser::ParseHeader() {
  auto got = csv_.Read(fields_);
  if (!got.ok()) return got.error().Wrap("reading header");
  if (!*got) {
    return MakeError("reading header: the input is empty (no header row)", ErrorKind::kValidation);
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const std::string key = HeaderKey(fields_[i]);
    // The index in kColumnNames doubles as the Column value, so the enum and the array must keep
    // the same order: "postadress" is found at 10, which is kPostadress.
    const auto* name = std::find(kColumnNames.begin(), kColumnNames.end(), key);
    if (name != kColumnNames.end())
      position_[static_cast<std::size_t>(name - kColumnNames.begin())] = i;
  }
  return {};
}

std::optional<std::size_t> Parser::Position(Column c) const {
  const std::size_t at = position_[static_cast<std::size_t>(c)];
  if (at == kMissing) return std::nullopt;
  return at;
}

Result<std::optional<CompanyRecord>> Parser::Next() {
  DV_ASSIGN(const bool got, NextFields(fields_));
  if (!got) return std::optional<CompanyRecord>();
  return std::optional<CompanyRecord>(Build(fields_, without_nul_));
}

Result<bool> Parser::NextFields(std::vector<std::string_view>& fields) {
  auto got = csv_.Read(fields);
  if (!got.ok()) return got.error().Wrap("reading record");
  return *got;
}

std::string_view Parser::Field(const std::vector<std::string_view>& fields, Column c,
                               std::string& scratch) const {
  const std::size_t at = position_[static_cast<std::size_t>(c)];
  // kMissing is the largest std::size_t, so this one comparison covers both an absent column and a
  // short row: position 7 in a row of 5 fields gives an empty text.
  if (at >= fields.size()) return {};
  const std::string_view field = fields[at];
  if (field.find('\0') == std::string_view::npos) return field;
  // Only a field with NUL bytes is copied. The returned view then points into scratch and lasts
  // until scratch is next changed.
  scratch.assign(field);
  std::erase(scratch, '\0');
  return scratch;
}

CompanyRecord Parser::Build(const std::vector<std::string_view>& fields,
                            std::string& scratch) const {
  // Each call may overwrite scratch, so the view from one call must be used up before the next
  // call is made.
  auto field = [&](Column c) { return this->Field(fields, c, scratch); };
  CompanyRecord r;
  OrgIdentitet id = ParseOrgIdentitet(field(Column::kOrganisationsidentitet));
  r.org_nr = std::move(id.org_nr);
  r.id_type = std::move(id.id_type);
  r.namnskydds_lopnummer = ParseLopnummer(field(Column::kNamnskyddslopnummer));
  r.registreringsland = field(Column::kRegistreringsland);
  // Applies alike to an absent column, a short row and a field that held nothing but NUL bytes.
  if (r.registreringsland.empty()) r.registreringsland = kDefaultRegistreringsland;
  r.organisationsnamn = ParseOrganisationsnamn(field(Column::kOrganisationsnamn));
  r.organisationsform = field(Column::kOrganisationsform);
  // A date that cannot be read leaves the record without that date.
  if (auto d = ParseDate(field(Column::kAvregistreringsdatum)); d.ok()) {
    r.avregistreringsdatum = *d;
  }
  CodeText reason = ParseCodeText(field(Column::kAvregistreringsorsak));
  r.avregistreringsorsak_kod = std::move(reason.code);
  r.avregistreringsorsak_text = std::move(reason.text);
  r.avveckling_omstrukturering = ParseAvvOmstr(field(Column::kPagandeAvvecklingOmstrukturering));
  if (auto d = ParseDate(field(Column::kRegistreringsdatum)); d.ok()) r.registreringsdatum = *d;
  r.verksamhetsbeskrivning = field(Column::kVerksamhetsbeskrivning);
  Postadress address = ParsePostadress(field(Column::kPostadress));
  r.utdelningsadress = std::move(address.utdelningsadress);
  r.co_adress = std::move(address.co_adress);
  r.postnummer = std::move(address.postnummer);
  r.postort = std::move(address.postort);
  r.land = std::move(address.land);
  return r;
}

}  // namespace dv::importer::bolagsverket
