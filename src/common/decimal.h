// An exact decimal number of any size: an integer coefficient (GMP) times a power of ten.
//
// Figures read from filed reports are kept exactly as written (no binary rounding) and are
// only turned into a double or a 64-bit integer where a caller asks for one. Values are
// immutable; copies share their digits.
//
//   auto d = Decimal::FromString("-1234.50");   // -1234.5
//   d->ShiftPoint(3).String();                    // "-1234500"
//   d->TruncatedInt64();                          // -1234
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dv::common {

class Decimal {
 public:
  // Zero.
  Decimal();
  static Decimal FromInt(std::int64_t v);
  // Plain decimal notation: an optional leading "-", ASCII digits with at most one ".", and
  // at least one digit ("12", "-0.5", ".5", "5."). Anything else (blanks, "+", an exponent,
  // a second point or an inner minus) gives no value.
  static std::optional<Decimal> FromString(std::string_view text);

  // The value times ten to the power `places` (negative: divided), exactly.
  Decimal ShiftPoint(std::int64_t places) const;
  Decimal Negated() const;

  // -1, 0 or 1.
  int Sign() const;
  // Plain notation without exponent, trailing zeros of the fraction and a bare point
  // removed: "150", "-0.05", "0".
  std::string String() const;
  // The integer part (the fraction cut off toward zero), when it fits in 64 bits.
  std::optional<std::int64_t> TruncatedInt64() const;
  // The nearest double (ties to even); +-infinity beyond its range.
  double ToDouble() const;

  friend bool operator==(const Decimal& a, const Decimal& b);

 private:
  struct Digits;
  Decimal(std::shared_ptr<const Digits> coefficient, std::int64_t exponent)
      : coefficient_(std::move(coefficient)), exponent_(exponent) {}

  std::shared_ptr<const Digits> coefficient_;  // null means zero
  std::int64_t exponent_ = 0;                  // value = coefficient * 10^exponent_
};

}  // namespace dv::common
