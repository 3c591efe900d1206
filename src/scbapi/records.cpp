/*
 * Implements trimming, industry codes and content hash once for both record types, as templates
 * that reach the fields through pointers to members. TrimAll and HashRecord walk the field list of
 * the type, while IndustryCodes walks the slot table below. ParseDate stands apart and converts a
 * single field's text. Trimming changes the text that is hashed, so a record should be trimmed
 * before ContentHash if hashes are to be comparable.
 */
#include "scbapi/records.h"

#include <array>

#include "importer/hash.h"
#include "scbapi/fields.h"

namespace dv::scbapi {

namespace {

// The five fields of one industry slot.
template <typename Record>
struct Slot {
  std::string Record::*kod;
  std::string Record::*kod_med_punkt;
  std::string Record::*text;
  std::string Record::*avdelning_kod;
  std::string Record::*avdelning_text;
};

// Slot order here is the order of the codes in the result.
template <typename R>
constexpr std::array<Slot<R>, 5> kSlots{{
    {&R::bransch1_kod, &R::bransch1_p_kod, &R::bransch1_text, &R::avdelning1_kod,
     &R::avdelning1_text},
    {&R::bransch2_kod, &R::bransch2_p_kod, &R::bransch2_text, &R::avdelning2_kod,
     &R::avdelning2_text},
    {&R::bransch3_kod, &R::bransch3_p_kod, &R::bransch3_text, &R::avdelning3_kod,
     &R::avdelning3_text},
    {&R::bransch4_kod, &R::bransch4_p_kod, &R::bransch4_text, &R::avdelning4_kod,
     &R::avdelning4_text},
    {&R::bransch5_kod, &R::bransch5_p_kod, &R::bransch5_text, &R::avdelning5_kod,
     &R::avdelning5_text},
}};

template <typename R>
void TrimAll(R& r) {
  for (const auto& f : FieldsOf<R>()) {
    std::string& v = r.*f.member;
    const std::string_view t = common::TrimSpace(v);
    // The view points into v, so a new string is built before v is replaced; unchanged fields cost
    // no allocation.
    if (t.size() != v.size()) v = std::string(t);
  }
}

template <typename R>
std::vector<SNIKod> IndustryCodes(const R& r) {
  std::vector<SNIKod> out;
  for (const auto& s : kSlots<R>) {
    // Empty slots are skipped, not treated as the end: with slots 1 and 3 filled, two entries come
    // out.
    if ((r.*s.kod).empty()) continue;
    out.push_back(
        SNIKod{r.*s.kod, r.*s.kod_med_punkt, r.*s.text, r.*s.avdelning_kod, r.*s.avdelning_text});
  }
  return out;
}

template <typename R>
std::string HashRecord(const R& r) {
  // The views refer to the record's own strings, so nothing is copied. The hash order is that of
  // the field list; hash_position merely selects, and reordering the list would change stored
  // hashes.
  std::vector<std::string_view> hashed;
  hashed.reserve(FieldsOf<R>().size());
  for (const auto& f : FieldsOf<R>()) {
    if (f.hash_position > 0) hashed.emplace_back(r.*f.member);
  }
  return importer::HashTerminatedFields(hashed);
}

}  // namespace

void ForetagResponse::TrimStrings() { TrimAll(*this); }
std::vector<SNIKod> ForetagResponse::SNIKoder() const { return IndustryCodes(*this); }
std::string ForetagResponse::ContentHash() const { return HashRecord(*this); }

void ArbetstalleResponse::TrimStrings() { TrimAll(*this); }
std::vector<SNIKod> ArbetstalleResponse::SNIKoder() const { return IndustryCodes(*this); }
std::string ArbetstalleResponse::ContentHash() const { return HashRecord(*this); }

Result<std::optional<common::TimePoint>> ParseDate(std::string_view s) {
  if (s.empty()) return std::optional<common::TimePoint>{};
  std::string digits;
  digits.reserve(s.size());
  for (char c : s) {
    // Hyphens are dropped wherever they stand, so "2024-01-15" and "20240115" both become
    // "20240115". The length is checked on what remains, and the error messages show that form.
    if (c != '-') digits.push_back(c);
  }
  if (digits.size() != 8) return Errorf("invalid date format: {}", digits);
  auto date = importer::ParseSCBDate(digits);
  if (!date.ok()) return std::move(date).error().Wrap("parsing date " + digits);
  return date;
}

}  // namespace dv::scbapi
