// The JSON value types of the entity model: the company register's names (OrgName) and
// liquidation or restructuring procedures (AvvOmstr), the statistics office's industry codes
// (SNIKod), and JSONMap for objects of any members. Lists of them are stored whole in jsonb
// columns; json_codec.h writes and reads their exact JSON forms.
#pragma once

#include <string>
#include <string_view>

namespace dv::entity::schema {

// One name of an organisation: {"name", "type", "registering_date", "verksamhets_beskrivning"};
// the last two are written only when not empty.
struct OrgName {
  std::string name;
  std::string type;                    // the kind of name, as the register's code
  std::string registering_date;         // as text in the source's form
  std::string verksamhets_beskrivning;  // the business description that goes with the name

  friend bool operator==(const OrgName&, const OrgName&) = default;
};

// One liquidation or restructuring procedure: {"code", "text", "from_date"}, all always written.
struct AvvOmstr {
  std::string code;
  std::string text;
  std::string from_date;  // as text in the source's form

  friend bool operator==(const AvvOmstr&, const AvvOmstr&) = default;
};

// One industry code of an enterprise or workplace:
// {"kod", "kod_med_punkt", "text", "avdelning_kod", "avdelning_text"}, all always written.
struct SNIKod {
  std::string kod;
  std::string kod_med_punkt;  // the same code written with its dot
  std::string text;
  std::string avdelning_kod;
  std::string avdelning_text;

  friend bool operator==(const SNIKod&, const SNIKod&) = default;
};

// A JSON object of any members, held as its compact text with the keys sorted. Made by
// JSONMap::Parse (json_codec.h), so the text is always a valid object; empty means no value.
class JSONMap {
 public:
  JSONMap() = default;

  const std::string& Text() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }

  friend bool operator==(const JSONMap&, const JSONMap&) = default;

 private:
  friend class JSONMapAccess;
  std::string text_;
};

}  // namespace dv::entity::schema
