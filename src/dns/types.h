// Record types and classes: their codes and the words that name them in zone files and in the
// stored records. A code without a word is named in the generic form of RFC 3597 ("TYPE65280",
// "CLASS32"), so every record has a type and a class text and no two codes share one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dv::dns {

// The codes this program treats specially; every other code is still carried and named.
inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeNs = 2;
inline constexpr std::uint16_t kTypeCname = 5;
inline constexpr std::uint16_t kTypeSoa = 6;
inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeMx = 15;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kTypeSrv = 33;
inline constexpr std::uint16_t kTypeDs = 43;
inline constexpr std::uint16_t kTypeRrsig = 46;
inline constexpr std::uint16_t kTypeNsec = 47;
inline constexpr std::uint16_t kTypeDnskey = 48;
inline constexpr std::uint16_t kTypeNsec3 = 50;

inline constexpr std::uint16_t kClassIn = 1;

// The registered mnemonic of a type ("A", "NSEC3", "NSAP-PTR"); empty for a code without one.
std::string_view TypeMnemonic(std::uint16_t type);
// The mnemonic, or "TYPE" and the decimal code.
std::string TypeText(std::uint16_t type);
void AppendTypeText(std::string& out, std::uint16_t type);

// "IN", "CS", "CH", "HS", "NONE", "ANY"; empty for any other code.
std::string_view ClassMnemonic(std::uint16_t rclass);
// The mnemonic, or "CLASS" and the decimal code.
std::string ClassText(std::uint16_t rclass);

}  // namespace dv::dns
