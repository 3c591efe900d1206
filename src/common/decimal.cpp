/*
 * Keeps a number as a GMP integer and a power of ten, with a null coefficient for zero. Operations
 * build new values, and moving the point shares the digits and changes only the exponent. Trailing
 * zeros are not normalised on input, so one value can have several forms; String() brings them to
 * one text, on which equality rests.
 */
#include "common/decimal.h"

#include <gmp.h>

#include <cstdlib>
#include <limits>

namespace dv::common {

struct Decimal::Digits {
  Digits() { mpz_init(z); }
  ~Digits() { mpz_clear(z); }
  Digits(const Digits&) = delete;
  Digits& operator=(const Digits&) = delete;
  mpz_t z;
};

namespace {

// The decimal digits of |z| (z not zero).
std::string AbsDigits(const mpz_t z) {
  // GMP's size leaves out the sign and the terminator, hence the 2 extra bytes. It can also be one
  // too large, so the text is cut at the terminator.
  std::string out(mpz_sizeinbase(z, 10) + 2, '\0');
  mpz_get_str(out.data(), 10, z);
  out.resize(out.find('\0'));
  if (!out.empty() && out[0] == '-') out.erase(0, 1);
  return out;
}

}  // namespace

Decimal::Decimal() = default;

Decimal Decimal::FromInt(std::int64_t v) {
  if (v == 0) return Decimal();
  auto d = std::make_shared<Digits>();
  mpz_set_si(d->z, v);
  return Decimal(std::move(d), 0);
}

// Collects the digits and counts those after the point: "-12.50" becomes -1250 with exponent -2.
// Input of zeros only, even "-0.00", gives plain zero without a sign.
std::optional<Decimal> Decimal::FromString(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  std::string digits;
  digits.reserve(text.size() + 1);
  std::int64_t exponent = 0;
  bool seen_point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      if (seen_point) --exponent;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits.empty()) return std::nullopt;
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return Decimal();
  digits.erase(0, first);
  auto d = std::make_shared<Digits>();
  mpz_set_str(d->z, digits.c_str(), 10);
  if (negative) mpz_neg(d->z, d->z);
  return Decimal(std::move(d), exponent);
}

Decimal Decimal::ShiftPoint(std::int64_t places) const {
  // Zero stays in its null form, whatever the shift.
  if (!coefficient_) return Decimal();
  return Decimal(coefficient_, exponent_ + places);
}

Decimal Decimal::Negated() const {
  if (!coefficient_) return Decimal();
  auto d = std::make_shared<Digits>();
  mpz_neg(d->z, coefficient_->z);
  return Decimal(std::move(d), exponent_);
}

int Decimal::Sign() const { return coefficient_ ? mpz_sgn(coefficient_->z) : 0; }

std::string Decimal::String() const {
  if (!coefficient_) return "0";
  std::string digits = AbsDigits(coefficient_->z);
  std::string out = Sign() < 0 ? "-" : "";
  if (exponent_ >= 0) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent_), '0');
    return out;
  }
  const auto frac = static_cast<std::size_t>(-exponent_);
  // Pads so that at least one digit stands before the point: 5 with exponent -2 becomes "005" and
  // prints as 0.05.
  if (digits.size() <= frac) digits.insert(0, frac - digits.size() + 1, '0');
  const std::size_t point = digits.size() - frac;
  // Finds where the fraction's trailing zeros begin: 1250 with exponent -2 has its point after two
  // digits and prints as 12.5.
  std::size_t end = digits.find_last_not_of('0');
  if (end < point) end = point - 1;  // the fraction is all zeros
  out.append(digits, 0, point);
  if (end >= point) {
    out.push_back('.');
    out.append(digits, point, end + 1 - point);
  }
  return out;
}

std::optional<std::int64_t> Decimal::TruncatedInt64() const {
  if (!coefficient_) return 0;
  // mpz_sizeinbase is exact or one too large, so these bounds only decide clear cases; a
  // value near the limits is computed and tested below.
  const auto size = static_cast<std::int64_t>(mpz_sizeinbase(coefficient_->z, 10));
  mpz_t v;
  mpz_init(v);
  if (exponent_ >= 0) {
    // A 64-bit value has at most 19 digits and the size may be one too large, so only more than 20
    // is surely out of range. This also keeps the power below small.
    if (size + exponent_ > 20) {
      mpz_clear(v);
      return std::nullopt;
    }
    mpz_ui_pow_ui(v, 10, static_cast<unsigned long>(exponent_));
    mpz_mul(v, v, coefficient_->z);
  } else {
    const std::int64_t places = -exponent_;
    if (places >= size) {
      mpz_clear(v);
      return 0;  // |value| < 1
    }
    if (size - places > 20) {
      mpz_clear(v);
      return std::nullopt;
    }
    mpz_ui_pow_ui(v, 10, static_cast<unsigned long>(places));
    // Cuts toward zero: -123450 divided by 100 gives -1234.
    mpz_tdiv_q(v, coefficient_->z, v);
  }
  std::optional<std::int64_t> out;
  if (mpz_fits_slong_p(v)) out = mpz_get_si(v);
  mpz_clear(v);
  return out;
}

double Decimal::ToDouble() const {
  if (!coefficient_) return 0.0;
  // strtod rounds a decimal text correctly, however long it is.
  std::string text = Sign() < 0 ? "-" : "";
  text += AbsDigits(coefficient_->z);
  text += 'e';
  text += std::to_string(exponent_);
  return std::strtod(text.c_str(), nullptr);
}

// Compares texts because 1.50 and 1.5 are stored with different coefficients and exponents but
// print alike.
bool operator==(const Decimal& a, const Decimal& b) { return a.String() == b.String(); }

}  // namespace dv::common
