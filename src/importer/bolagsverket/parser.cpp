#include "importer/bolagsverket/parser.h"

#include <algorithm>
#include <utility>

#include "common/text.h"
#include "importer/bolagsverket/fields.h"

namespace dv::importer::bolagsverket {

std::string HeaderKey(std::string_view name) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (name.starts_with(kBom)) name.remove_prefix(kBom.size());
  name = common::TrimSpace(name);
  std::string out;
  out.reserve(name.size());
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
  auto got = csv_.Read(fields_);
  if (!got.ok()) return got.error().Wrap("reading record");
  if (!*got) return std::optional<CompanyRecord>();
  return std::optional<CompanyRecord>(ParseRecord());
}

std::string_view Parser::Field(Column c) {
  const std::size_t at = position_[static_cast<std::size_t>(c)];
  if (at >= fields_.size()) return {};
  const std::string_view field = fields_[at];
  if (field.find('\0') == std::string_view::npos) return field;
  without_nul_.assign(field);
  std::erase(without_nul_, '\0');
  return without_nul_;
}

CompanyRecord Parser::ParseRecord() {
  CompanyRecord r;
  OrgIdentitet id = ParseOrgIdentitet(Field(Column::kOrganisationsidentitet));
  r.org_nr = std::move(id.org_nr);
  r.id_type = std::move(id.id_type);
  r.namnskydds_lopnummer = ParseLopnummer(Field(Column::kNamnskyddslopnummer));
  r.registreringsland = Field(Column::kRegistreringsland);
  if (r.registreringsland.empty()) r.registreringsland = kDefaultRegistreringsland;
  r.organisationsnamn = ParseOrganisationsnamn(Field(Column::kOrganisationsnamn));
  r.organisationsform = Field(Column::kOrganisationsform);
  // A date that cannot be read leaves the record without that date.
  if (auto d = ParseDate(Field(Column::kAvregistreringsdatum)); d.ok()) {
    r.avregistreringsdatum = *d;
  }
  CodeText reason = ParseCodeText(Field(Column::kAvregistreringsorsak));
  r.avregistreringsorsak_kod = std::move(reason.code);
  r.avregistreringsorsak_text = std::move(reason.text);
  r.avveckling_omstrukturering = ParseAvvOmstr(Field(Column::kPagandeAvvecklingOmstrukturering));
  if (auto d = ParseDate(Field(Column::kRegistreringsdatum)); d.ok()) r.registreringsdatum = *d;
  r.verksamhetsbeskrivning = Field(Column::kVerksamhetsbeskrivning);
  Postadress address = ParsePostadress(Field(Column::kPostadress));
  r.utdelningsadress = std::move(address.utdelningsadress);
  r.co_adress = std::move(address.co_adress);
  r.postnummer = std::move(address.postnummer);
  r.postort = std::move(address.postort);
  r.land = std::move(address.land);
  return r;
}

}  // namespace dv::importer::bolagsverket
