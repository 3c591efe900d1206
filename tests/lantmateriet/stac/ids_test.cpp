/*
 * Checks which ids pass as names of items and collections, and which reason is given for each
 * refusal.
 */
#include "lantmateriet/stac/ids.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace dv::lantmateriet::stac {
namespace {

TEST(StacIDs, PlainNamesPassAndPathLikeOnesFail) {
  for (const char* ok :
       {"0180", "byggnader", "kommun-lan-rike", "a.b", "a b", "\xC3\xA5\xC3\xA4", "x~y_z"}) {
    EXPECT_TRUE(ValidateID("item", ok).ok()) << ok;
  }
  struct Case {
    std::string id;
    std::string why;
  };
  // The explicit length 3 keeps the zero byte inside the id, where a plain literal would end. C2
  // 9B is a control character encoded in two bytes, so the check can't stop at ASCII. 201 bytes is
  // one over the limit.
  const Case bad[] = {
      {"", "empty"},
      {"../etc", "begins with \".\""},
      {".hidden", "begins with \".\""},
      {"a/b", "holds a path separator"},
      {"a\\b", "holds a path separator"},
      {"a..b", "holds \"..\""},
      {std::string("a\0b", 3), "holds a control character"},
      {"a\nb", "holds a control character"},
      {"a\x7f", "holds a control character"},
      {"a\xC2\x9B"
       "b",
       "holds a control character"},
      {"\xff", "not valid UTF-8"},
      {std::string(201, 'x'), "longer than 200 bytes"},
  };
  for (const auto& c : bad) {
    Status st = ValidateID("collection", c.id);
    ASSERT_FALSE(st.ok()) << c.id;
    EXPECT_EQ(st.error().Kind(), ErrorKind::kValidation);
    EXPECT_EQ(st.error().Message(), "invalid collection id " + common::Quote(c.id) + ": " + c.why);
  }
}

}  // namespace
}  // namespace dv::lantmateriet::stac
