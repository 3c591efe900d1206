// An enumeration value held as text. The declared values are constants of the entity's generated
// header (ParseStatusPending, ...); a value read from a row is kept as it was stored, also when it
// is none of them, so reading never fails on a text outside the list. ValidateEnum (validate.h)
// refuses such a value on writing.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace dv::entity::schema {

// Traits name the entity's package, the field and the values in declared order:
//   struct ParseStatusTraits {
//     static constexpr std::string_view package = "bvarsredovisningfile";
//     static constexpr std::string_view field = "parse_status";
//     static constexpr std::array<std::string_view, 7> values{...};
//   };
template <typename Traits>
class EnumText {
 public:
  EnumText() = default;
  // Implicit: the value constants are texts, so `status = ParseStatusParsed` reads naturally.
  EnumText(std::string_view v) : value_(v) {}  // NOLINT(google-explicit-constructor)

  const std::string& String() const noexcept { return value_; }
  bool empty() const noexcept { return value_.empty(); }
  // True when the value is one of the declared values.
  bool Valid() const {
    return std::find(Traits::values.begin(), Traits::values.end(), value_) != Traits::values.end();
  }

  friend bool operator==(const EnumText&, const EnumText&) = default;
  friend bool operator==(const EnumText& a, std::string_view b) { return a.value_ == b; }

 private:
  std::string value_;
};

}  // namespace dv::entity::schema
