/*
 * Checks the text of record type and class codes: a mnemonic for a known code, else TYPE or CLASS
 * followed by the decimal number. The functions that return, append or look up a text are held
 * against the same tables, so they can't drift apart. An unknown code has an empty mnemonic, which
 * must coincide with the generic form.
 */
#include "dns/types.h"

#include <gtest/gtest.h>

#include <set>

namespace dv::dns {
namespace {

TEST(TypeText, MnemonicOrGenericName) {
  struct Case {
    std::uint16_t code;
    const char* want;
  };
  const Case cases[] = {
      {1, "A"},
      {2, "NS"},
      {6, "SOA"},
      {15, "MX"},
      {16, "TXT"},
      {23, "NSAP-PTR"},
      {28, "AAAA"},
      {43, "DS"},
      {46, "RRSIG"},
      {47, "NSEC"},
      {48, "DNSKEY"},
      {50, "NSEC3"},
      {51, "NSEC3PARAM"},
      {63, "ZONEMD"},
      {65, "HTTPS"},
      {255, "ANY"},
      {257, "CAA"},
      {264, "IPN"},
      {32768, "TA"},
      {32769, "DLV"},
      {0, "TYPE0"},
      {54, "TYPE54"},
      {265, "TYPE265"},
      {32770, "TYPE32770"},
      {65280, "TYPE65280"},
      {65535, "TYPE65535"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypeText(c.code), c.want) << c.code;
    std::string appended = "x";
    AppendTypeText(appended, c.code);
    EXPECT_EQ(appended, std::string("x") + c.want);
    // The wanted text itself tells generic rows from named ones, which works because none of the
    // mnemonics listed begins with TYPE.
    EXPECT_EQ(TypeMnemonic(c.code).empty(), std::string_view(c.want).starts_with("TYPE")) << c.code;
  }
}

// No two codes share a text, so the stored type names the code exactly.
TEST(TypeText, EveryCodeHasItsOwnText) {
  std::set<std::string> seen;
  // The counter is wider than the code on purpose: a 16-bit one would wrap from 65535 to 0 and the
  // loop would never end.
  for (unsigned code = 0; code <= 65535; ++code) {
    EXPECT_TRUE(seen.insert(TypeText(static_cast<std::uint16_t>(code))).second) << code;
  }
}

TEST(ClassText, MnemonicOrGenericName) {
  struct Case {
    std::uint16_t code;
    const char* want;
  };
  const Case cases[] = {
      {1, "IN"},    {2, "CS"},     {3, "CH"},     {4, "HS"},         {254, "NONE"},
      {255, "ANY"}, {0, "CLASS0"}, {5, "CLASS5"}, {253, "CLASS253"}, {65535, "CLASS65535"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ClassText(c.code), c.want) << c.code;
    EXPECT_EQ(ClassMnemonic(c.code).empty(), std::string_view(c.want).starts_with("CLASS"));
  }
}

}  // namespace
}  // namespace dv::dns
