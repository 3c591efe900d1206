#include "importer/hash.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>

namespace dv::importer {
namespace {

// The digest is fetched once: a fetch per hash takes a lock of the library's, which threads
// hashing side by side would queue on. Each thread keeps one context.
const EVP_MD* sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md != nullptr ? md : EVP_sha256();
}

// The two lower-case hexadecimal digits of each byte value.
constexpr std::array<std::array<char, 2>, 256> MakeHexPairs() {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = {kHex[b >> 4], kHex[b & 0x0F]};
  return t;
}
constexpr std::array<std::array<char, 2>, 256> kHexPairs = MakeHexPairs();

// With `separate`, one zero byte goes between consecutive fields.
template <typename Range>
std::string hash_range(const Range& fields, bool separate = true) {
  thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                           &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), sha256(), nullptr);
  bool first = true;
  const unsigned char zero = 0;
  for (const auto& f : fields) {
    if (!first && separate) EVP_DigestUpdate(ctx.get(), &zero, 1);
    first = false;
    EVP_DigestUpdate(ctx.get(), f.data(), f.size());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  char text[2 * EVP_MAX_MD_SIZE];
  for (unsigned int i = 0; i < len; ++i) std::memcpy(text + 2 * i, kHexPairs[digest[i]].data(), 2);
  return std::string(text, 2 * len);
}

}  // namespace

std::string HashFields(const std::vector<std::string>& fields) { return hash_range(fields); }

std::string HashFields(std::initializer_list<std::string_view> fields) {
  return hash_range(fields);
}

std::string HashConcat(std::initializer_list<std::string_view> pieces) {
  if (pieces.size() == 1) return hash_range(pieces, false);
  // One digest update of the joined pieces costs less than one update per piece.
  thread_local std::string joined;
  joined.clear();
  for (const std::string_view p : pieces) joined.append(p);
  return hash_range(std::initializer_list<std::string_view>{joined}, false);
}

std::string_view BoolToString(bool b) { return b ? "J" : "N"; }

Result<std::optional<common::TimePoint>> ParseSCBDate(std::string_view s) {
  using namespace std::chrono;
  if (s.size() != 8) return std::optional<common::TimePoint>{};
  auto invalid = [&] { return errorf("invalid SCB date {}", common::quote(s)); };
  int v[3] = {0, 0, 0};
  const int widths[3] = {4, 2, 2};
  std::size_t pos = 0;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < widths[k]; ++i, ++pos) {
      const char c = s[pos];
      if (c < '0' || c > '9') return invalid();
      v[k] = v[k] * 10 + (c - '0');
    }
  }
  const year_month_day ymd{year{v[0]}, month{static_cast<unsigned>(v[1])},
                           day{static_cast<unsigned>(v[2])}};
  if (!ymd.ok()) return invalid();
  return std::optional<common::TimePoint>(sys_days{ymd});
}

}  // namespace dv::importer
