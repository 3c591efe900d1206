#include "importer/hash.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>

#include "common/timestamp.h"

namespace dv::importer {
namespace {

// The digest is fetched once: a fetch per hash takes a lock of the library's, which threads
// hashing side by side would queue on. Each thread keeps one context.
const EVP_MD* Sha256() {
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

// Where a zero byte goes: between consecutive fields, after every field, or nowhere.
enum class Separator { kBetween, kAfterEach, kNone };

EVP_MD_CTX* ThreadContext() {
  thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                           &EVP_MD_CTX_free);
  return ctx.get();
}

// The digest as lower-case hexadecimal digits.
std::string FinishHex(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  char text[2 * EVP_MAX_MD_SIZE];
  for (unsigned int i = 0; i < len; ++i) std::memcpy(text + 2 * i, kHexPairs[digest[i]].data(), 2);
  return std::string(text, 2 * len);
}

template <typename Range>
std::string HashRange(const Range& fields, Separator sep = Separator::kBetween) {
  EVP_MD_CTX* ctx = ThreadContext();
  EVP_DigestInit_ex(ctx, Sha256(), nullptr);
  bool first = true;
  const unsigned char zero = 0;
  for (const auto& f : fields) {
    if (!first && sep == Separator::kBetween) EVP_DigestUpdate(ctx, &zero, 1);
    first = false;
    EVP_DigestUpdate(ctx, f.data(), f.size());
    if (sep == Separator::kAfterEach) EVP_DigestUpdate(ctx, &zero, 1);
  }
  return FinishHex(ctx);
}

}  // namespace

namespace {

// The fields of the thread's FieldHasher, joined: one digest update per hash costs less than
// one per field.
std::string& HasherText() {
  thread_local std::string text;
  return text;
}

}  // namespace

FieldHasher::FieldHasher() { HasherText().clear(); }

void FieldHasher::Add(std::string_view field) {
  std::string& text = HasherText();
  if (!first_) text.push_back('\0');
  first_ = false;
  text.append(field);
}

std::string FieldHasher::Finish() {
  const std::string& text = HasherText();
  EVP_MD_CTX* ctx = ThreadContext();
  EVP_DigestInit_ex(ctx, Sha256(), nullptr);
  EVP_DigestUpdate(ctx, text.data(), text.size());
  return FinishHex(ctx);
}

std::string HashFields(const std::vector<std::string>& fields) { return HashRange(fields); }

std::string HashFields(std::initializer_list<std::string_view> fields) {
  return HashRange(fields);
}

std::string HashTerminatedFields(const std::vector<std::string_view>& fields) {
  return HashRange(fields, Separator::kAfterEach);
}

std::string HashConcat(std::initializer_list<std::string_view> pieces) {
  if (pieces.size() == 1) return HashRange(pieces, Separator::kNone);
  // One digest update of the joined pieces costs less than one update per piece.
  thread_local std::string joined;
  joined.clear();
  for (const std::string_view p : pieces) joined.append(p);
  return HashRange(std::initializer_list<std::string_view>{joined}, Separator::kNone);
}

void HashConcatDigest(std::initializer_list<std::string_view> pieces, unsigned char (&out)[32]) {
  EVP_MD_CTX* ctx = ThreadContext();
  EVP_DigestInit_ex(ctx, Sha256(), nullptr);
  for (const std::string_view p : pieces) EVP_DigestUpdate(ctx, p.data(), p.size());
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, out, &len);
}

void HexDigest(const unsigned char (&digest)[32], char (&out)[64]) {
  for (int i = 0; i < 32; ++i) std::memcpy(out + 2 * i, kHexPairs[digest[i]].data(), 2);
}

std::string_view BoolToString(bool b) { return b ? "J" : "N"; }

Result<std::optional<common::TimePoint>> ParseSCBDate(std::string_view s) {
  using namespace std::chrono;
  if (s.size() != 8) return std::optional<common::TimePoint>{};
  auto invalid = [&] { return Errorf("invalid SCB date {}", common::Quote(s)); };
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
  // A date the clock cannot hold (about 1678 to 2262) would overflow its nanoseconds.
  const auto t =
      common::Timestamp::FromDate(v[0], static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2]))
          .ToTimePoint();
  if (!t) return invalid();
  return std::optional<common::TimePoint>(*t);
}

}  // namespace dv::importer
