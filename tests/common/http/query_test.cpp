/*
 * Pins the exact text that the query and path helpers produce, and what the parser accepts back.
 */
#include "common/http/query.h"

#include <gtest/gtest.h>

namespace dv::common::http {
namespace {

TEST(HttpQuery, FormEncodingSortedByName) {
  EXPECT_EQ(QueryEscape("a b&c=d/\xC3\xA5~-_."), "a+b%26c%3Dd%2F%C3%A5~-_.");
  // Sorting looks at names alone and is stable: b=2 stays before b=1 because it was given first.
  EXPECT_EQ(EncodeQuery({{"token", "x y"}, {"limit", "100"}, {"b", "2"}, {"b", "1"}}),
            "b=2&b=1&limit=100&token=x+y");
  EXPECT_EQ(EncodeQuery({}), "");
}

// A path segment writes a space as %20 and escapes "+", whereas the query form above turns a space
// into "+".
TEST(HttpQuery, PathSegments) {
  EXPECT_EQ(PathEscape("kommun-lan-rike"), "kommun-lan-rike");
  EXPECT_EQ(PathEscape("a b/c?d#e%+"), "a%20b%2Fc%3Fd%23e%25%2B");
  EXPECT_EQ(PathEscape("\xC3\xA5"), "%C3%A5");
}

TEST(HttpQuery, ParseDropsBrokenPairs) {
  const QueryParams want = {{"a", "1 2"}, {"b", ""}, {"c", "x=y"}, {"", "v"}};
  // Empty pieces and bad escapes (%zz, the cut-off %4) are dropped without failing the rest. A
  // name without "=" gets an empty value, and an empty name is kept.
  EXPECT_EQ(ParseQuery("a=1+2&b&&c=x%3Dy&=v&bad=%zz&cut=%4"), want);
}

TEST(HttpQuery, WithQueryMergesAndKeepsTheFragment) {
  EXPECT_EQ(WithQuery("https://h/p", {{"limit", "100"}}), "https://h/p?limit=100");
  // The merged query is sorted as a whole, so the new m lands between the existing a and z.
  EXPECT_EQ(WithQuery("https://h/p?z=1&a=2#frag", {{"m", "3"}}), "https://h/p?a=2&m=3&z=1#frag");
  EXPECT_EQ(WithQuery("https://h/p", {}), "https://h/p");
}

TEST(HttpQuery, JoinPathGoesBeforeQueryAndFragment) {
  EXPECT_EQ(JoinPath("https://h/v1?apikey=K", "/collections"), "https://h/v1/collections?apikey=K");
  EXPECT_EQ(JoinPath("https://h/v1#top", "/items"), "https://h/v1/items#top");
  EXPECT_EQ(JoinPath("https://h/v1", "/items"), "https://h/v1/items");
  EXPECT_EQ(JoinPath("", "/items"), "/items");
}

}  // namespace
}  // namespace dv::common::http
