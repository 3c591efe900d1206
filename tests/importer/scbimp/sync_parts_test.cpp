// The parts of the API syncs that need no register or database: where a company walk starts,
// how the API's integer texts are read, and how a batch's repeated keys are collapsed.
#include <gtest/gtest.h>

#include "importer/scbimp/prefixes.h"
#include "importer/scbimp/response_set.h"
#include "scbapi/records.h"

namespace dv::importer::scbimp {
namespace {

// The start prefix is followed by its later siblings, then by those of each shorter level, and
// last by the defaults after it. For "1625" that is 1625 to 1629, then 163 to 169, then 19 and 20.
// A start that neither equals nor extends a default, such as "5" or "1", stands alone.
TEST(StartingPrefixes, CoverEverythingFromTheStartPrefixOn) {
  const std::vector<std::string> defaults{"16", "19", "20"};
  struct Case {
    std::string start;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", {"16", "19", "20"}},
      {"16", {"16", "19", "20"}},
      {"19", {"19", "20"}},
      {"162", {"162", "163", "164", "165", "166", "167", "168", "169", "19", "20"}},
      {"169", {"169", "19", "20"}},
      {"1625",
       {"1625", "1626", "1627", "1628", "1629", "163", "164", "165", "166", "167", "168", "169",
        "19", "20"}},
      {"5", {"5"}},
      {"1", {"1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetermineStartingPrefixes(c.start, defaults), c.want) << c.start;
  }
}

// One sign is allowed, but no spaces, separators or trailing text. The long number is one above
// the largest signed 64-bit value and is refused rather than wrapped.
TEST(ApiInt, OnlyWholeDecimalNumbers) {
  EXPECT_EQ(ParseApiInt("12"), 12);
  EXPECT_EQ(ParseApiInt("-3"), -3);
  EXPECT_EQ(ParseApiInt("+7"), 7);
  for (const char* bad : {"", "12,5", "1 200", " 12", "+", "++1", "9223372036854775808", "x"}) {
    EXPECT_EQ(ParseApiInt(bad), std::nullopt) << bad;
  }
}

TEST(CollapseRepeats, TheLastOccurrenceWinsInThePlaceOfTheFirst) {
  // The key "a" comes three times around "b". It keeps position 0 with the values of its third
  // record, and it is returned once, not once for each repeat.
  std::vector<scbapi::ForetagResponse> records(4);
  records[0].pe_org_nr = "a";
  records[0].firma = "first";
  records[1].pe_org_nr = "b";
  records[2].pe_org_nr = "a";
  records[2].firma = "second";
  records[3].pe_org_nr = "a";
  records[3].firma = "third";
  EXPECT_EQ(CollapseRepeats(records), std::vector<std::string>{"a"});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].firma, "third");
  EXPECT_EQ(records[1].pe_org_nr, "b");

  // A list without repeats is left as it is.
  EXPECT_TRUE(CollapseRepeats(records).empty());
  EXPECT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].pe_org_nr, "a");
}

}  // namespace
}  // namespace dv::importer::scbimp
