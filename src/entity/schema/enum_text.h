// An enumeration value held as text. The declared values are constants of the entity's generated
// header (kParseStatusPending, ...); a value read from a row is kept as it was stored, also when it
// is none of them, so reading never fails on a text outside the list. ValidateEnum (validate.h)
// refuses such a value on writing.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace dv::entity::schema {

// The text of any enumeration value, whatever its type: what the data-access layer reads and
// writes without knowing the entity.
class EnumValue {
 public:
  const std::string& String() const noexcept { return value_; }
  bool empty() const noexcept { return value_.empty(); }
  void Assign(std::string v) { value_ = std::move(v); }

 protected:
  EnumValue() = default;
  explicit EnumValue(std::string_view v) : value_(v) {}
  std::string value_;
};

// Traits name the entity's package, the enumeration's type, the field and the values in
// declared order:
//   struct ParseStatusTraits {
//     static constexpr std::string_view kPackage = "bvarsredovisningfile";
//     static constexpr std::string_view kType = "ParseStatus";
//     static constexpr std::string_view kField = "parse_status";
//     static constexpr std::array<std::string_view, 7> kValues{...};
//   };
template <typename Traits>
class EnumText : public EnumValue {
 public:
  using TraitsType = Traits;
  EnumText() = default;
  // Implicit: the value constants are texts, so `status = kParseStatusParsed` reads naturally.
  EnumText(std::string_view v) : EnumValue(v) {}  // NOLINT(google-explicit-constructor)

  // True when the value is one of the declared values.
  bool Valid() const {
    return std::find(Traits::kValues.begin(), Traits::kValues.end(), value_) != Traits::kValues.end();
  }

  friend bool operator==(const EnumText& a, const EnumText& b) { return a.value_ == b.value_; }
  friend bool operator==(const EnumText& a, std::string_view b) { return a.value_ == b; }
};

}  // namespace dv::entity::schema
