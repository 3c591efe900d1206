/*
 * Turns numeric record type and class codes into text. Types go through a table filled at compile
 * time from one list of pairs, classes through a switch. Both lookups return an empty view for a
 * code without a word, and the text functions take that as the signal to write a generic prefix
 * and the decimal number instead.
 */
#include "dns/types.h"

#include <array>

#include "dns/text_codec.h"

namespace dv::dns {
namespace {

struct Mnemonic {
  std::uint16_t code;
  // Views a string literal, so what the lookups hand out stays valid for the whole run.
  std::string_view text;
};

// The IANA registry of resource-record types. The meta-type 255 is written "ANY", as zone
// tools print it, rather than the registry's "*".
constexpr Mnemonic kTypes[] = {
    {1, "A"},           {2, "NS"},       {3, "MD"},        {4, "MF"},         {5, "CNAME"},
    {6, "SOA"},         {7, "MB"},       {8, "MG"},        {9, "MR"},         {10, "NULL"},
    {11, "WKS"},        {12, "PTR"},     {13, "HINFO"},    {14, "MINFO"},     {15, "MX"},
    {16, "TXT"},        {17, "RP"},      {18, "AFSDB"},    {19, "X25"},       {20, "ISDN"},
    {21, "RT"},         {22, "NSAP"},    {23, "NSAP-PTR"}, {24, "SIG"},       {25, "KEY"},
    {26, "PX"},         {27, "GPOS"},    {28, "AAAA"},     {29, "LOC"},       {30, "NXT"},
    {31, "EID"},        {32, "NIMLOC"},  {33, "SRV"},      {34, "ATMA"},      {35, "NAPTR"},
    {36, "KX"},         {37, "CERT"},    {38, "A6"},       {39, "DNAME"},     {40, "SINK"},
    {41, "OPT"},        {42, "APL"},     {43, "DS"},       {44, "SSHFP"},     {45, "IPSECKEY"},
    {46, "RRSIG"},      {47, "NSEC"},    {48, "DNSKEY"},   {49, "DHCID"},     {50, "NSEC3"},
    {51, "NSEC3PARAM"}, {52, "TLSA"},    {53, "SMIMEA"},   {55, "HIP"},       {56, "NINFO"},
    {57, "RKEY"},       {58, "TALINK"},  {59, "CDS"},      {60, "CDNSKEY"},   {61, "OPENPGPKEY"},
    {62, "CSYNC"},      {63, "ZONEMD"},  {64, "SVCB"},     {65, "HTTPS"},     {66, "DSYNC"},
    {99, "SPF"},        {100, "UINFO"},  {101, "UID"},     {102, "GID"},      {103, "UNSPEC"},
    {104, "NID"},       {105, "L32"},    {106, "L64"},     {107, "LP"},       {108, "EUI48"},
    {109, "EUI64"},     {128, "NXNAME"}, {249, "TKEY"},    {250, "TSIG"},     {251, "IXFR"},
    {252, "AXFR"},      {253, "MAILB"},  {254, "MAILA"},   {255, "ANY"},      {256, "URI"},
    {257, "CAA"},       {258, "AVC"},    {259, "DOA"},     {260, "AMTRELAY"}, {261, "RESINFO"},
    {262, "WALLET"},    {263, "CLA"},    {264, "IPN"},     {32768, "TA"},     {32769, "DLV"},
};

// Codes up to 264 are looked up directly; the two above are checked by hand.
constexpr std::size_t kDirect = 265;

// Spreads the pairs over an array indexed by code, so a lookup is a single index. Slots no pair
// fills keep an empty view: 54 is absent from the list, so type 54 comes out as "TYPE54".
constexpr std::array<std::string_view, kDirect> MakeDirectTable() {
  std::array<std::string_view, kDirect> t{};
  for (const auto& m : kTypes) {
    // Passes over 32768 and 32769, which would index past the array. A new code above 264 is
    // dropped here too, and needs its own branch in TypeMnemonic.
    if (m.code < kDirect) t[m.code] = m.text;
  }
  return t;
}

constexpr std::array<std::string_view, kDirect> kTypeByCode = MakeDirectTable();

}  // namespace

std::string_view TypeMnemonic(std::uint16_t type) {
  if (type < kDirect) return kTypeByCode[type];
  if (type == 32768) return "TA";
  if (type == 32769) return "DLV";
  return {};
}

// Adds to what out already holds, so a caller can build a longer line in one string.
void AppendTypeText(std::string& out, std::uint16_t type) {
  const std::string_view m = TypeMnemonic(type);
  if (!m.empty()) {
    out.append(m);
    return;
  }
  out.append("TYPE");
  AppendDecimal(out, type);
}

std::string TypeText(std::uint16_t type) {
  std::string s;
  AppendTypeText(s, type);
  return s;
}

std::string_view ClassMnemonic(std::uint16_t rclass) {
  switch (rclass) {
    case 1:
      return "IN";
    case 2:
      return "CS";
    case 3:
      return "CH";
    case 4:
      return "HS";
    case 254:
      return "NONE";
    case 255:
      return "ANY";
    default:
      return {};
  }
}

// Code 1 gives "IN"; 5 has no case, so the empty view leads to "CLASS5".
std::string ClassText(std::uint16_t rclass) {
  const std::string_view m = ClassMnemonic(rclass);
  if (!m.empty()) return std::string(m);
  std::string s = "CLASS";
  AppendDecimal(s, rclass);
  return s;
}

}  // namespace dv::dns
