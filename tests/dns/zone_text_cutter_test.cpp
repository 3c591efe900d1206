#include "dns/zone_text_cutter.h"

#include <gtest/gtest.h>

namespace dv::dns {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

TEST(ZoneTextCutter, CutsOnlyAfterLinesThatEndARecord) {
  struct Case {
    const char* text;
    std::size_t want;
  };
  const Case cases[] = {
      {"", kNone},
      {"a A 1.2.3.4", kNone},  // no line feed yet
      {"a A 1.2.3.4\n", 12},
      {"a A 1.2.3.4\nb A 1.2.", 12},  // the last whole line
      {"a A 1.2.3.4\n\n; note\n", 20},
      {"a SOA ( n. h.\n 1 2 3 4 5 )\n", 27},
      {"a SOA ( n. h.\n 1 2 3 4 5\n", kNone},  // still inside the parentheses
      {"a TXT \"(\"\n", 10},                   // a quoted parenthesis
      {"a TXT \\(\n", 9},                      // an escaped parenthesis
      {"a TXT ( ; )\n\"x\" )\n", 18},          // a commented parenthesis
      {"a TXT \"x\\\n", kNone},                // an escaped line feed
      {"a TXT \"x;\" ( y\n", kNone},           // a quoted semicolon
      {"a TXT \"open\nb A 1.2.3.4\n", 24},     // a line feed ends a quote
  };
  for (const auto& c : cases) {
    ZoneTextCutter cutter;
    EXPECT_EQ(cutter.Scan(c.text), c.want) << c.text;
  }
}

// The state carries from one call to the next: a cut depends on all the text before it.
TEST(ZoneTextCutter, StateCarriesAcrossCalls) {
  ZoneTextCutter cutter;
  EXPECT_EQ(cutter.Scan("a SOA ( n. h.\n"), kNone);
  EXPECT_EQ(cutter.Scan(" 1 2 3 4 5\n"), kNone);
  EXPECT_EQ(cutter.Scan(" ) ; end\nb A"), 9u);
  EXPECT_EQ(cutter.Scan(" 1.2.3.4 ; (\n"), 13u);
  EXPECT_EQ(cutter.Scan("c TXT \"a\\"), kNone);
  // The escaped quote does not close the string, so "(" is quoted and the next quote closes.
  EXPECT_EQ(cutter.Scan("\"(\" x\n"), 6u);
}

}  // namespace
}  // namespace dv::dns
