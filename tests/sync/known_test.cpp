// The stored rows held in memory: lookup and comparison by content hash (SHA-256 hex kept as
// bytes, any other text as it is), forgetting written keys, the latest of several rows of a
// key, and the rows a source no longer holds.
#include "sync/known.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace dv::sync {
namespace {

std::string Hex(int n) { return fmt::format("{:064x}", n); }

std::vector<std::string> Keys(const std::vector<Candidate>& cands) {
  std::vector<std::string> out;
  for (const auto& c : cands) out.push_back(fmt::format("{}:{}", c.id, c.key));
  return out;
}

TEST(KnownRows, FindsComparesAndForgets) {
  KnownRows known;
  known.Add(1, "a", Hex(1));
  known.Add(2, "b", "short-hash");
  known.Add(3, "c", "ABCDEF" + Hex(0).substr(6));  // upper case: kept as text
  struct Case {
    std::string key, hash;
    bool found;
    std::int64_t id;
    bool same;
  };
  const std::vector<Case> cases = {
      {"a", Hex(1), true, 1, true},
      {"a", Hex(2), true, 1, false},
      {"a", Hex(1).substr(1), true, 1, false},
      {"b", "short-hash", true, 2, true},
      {"b", "short-hasH", true, 2, false},
      {"c", "ABCDEF" + Hex(0).substr(6), true, 3, true},
      {"c", "abcdef" + Hex(0).substr(6), true, 3, false},
      {"d", Hex(1), false, 0, false},
      {"", Hex(1), false, 0, false},
  };
  for (const auto& c : cases) {
    const auto f = known.Find(c.key, c.hash);
    ASSERT_EQ(f.has_value(), c.found) << c.key << " " << c.hash;
    if (!f) continue;
    EXPECT_EQ(f->id, c.id) << c.key;
    EXPECT_EQ(f->same, c.same) << c.key << " " << c.hash;
  }
  known.Forget("a");
  known.Forget("zz");  // not known: nothing happens
  EXPECT_FALSE(known.Find("a", Hex(1)).has_value());
  EXPECT_TRUE(known.Find("b", "short-hash").has_value());
  // A forgotten key still counts as a stored row the source holds.
  EXPECT_EQ(Keys(known.Missing({"a", "b"})), (std::vector<std::string>{"3:c"}));
}

TEST(KnownRows, LatestRowOfAKeyWinsAndTheOthersAreMissing) {
  KnownRows known;
  known.Add(7, "k", Hex(7));
  known.Add(9, "k", Hex(9));
  known.Add(5, "k", Hex(5));
  known.Add(4, "other", Hex(4));
  const auto f = known.Find("k", Hex(9));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->id, 9);
  EXPECT_TRUE(f->same);
  EXPECT_EQ(known.size(), 2u);
  // Ordered by id; the older rows of k go whether or not the source holds k.
  EXPECT_EQ(Keys(known.Missing({"k"})), (std::vector<std::string>{"4:other", "5:k", "7:k"}));
  EXPECT_EQ(Keys(known.Missing({})),
            (std::vector<std::string>{"4:other", "5:k", "7:k", "9:k"}));
  EXPECT_TRUE(KnownRows().Missing({"k"}).empty());
  EXPECT_FALSE(KnownRows().Find("k", Hex(1)).has_value());
}

TEST(KnownRows, ManyRowsStayFindable) {
  KnownRows known;
  constexpr int kRows = 300000;
  for (int i = 0; i < kRows; ++i) known.Add(i + 1, fmt::format("{:010}", i * 7), Hex(i));
  ASSERT_EQ(known.size(), static_cast<std::size_t>(kRows));
  std::vector<std::string> keys;
  for (int i = 0; i < kRows; i += 3) keys.push_back(fmt::format("{:010}", i * 7));
  for (int i = 0; i < kRows; i += 997) {
    const auto f = known.Find(fmt::format("{:010}", i * 7), Hex(i));
    ASSERT_TRUE(f.has_value()) << i;
    EXPECT_EQ(f->id, i + 1);
    EXPECT_TRUE(f->same);
    EXPECT_FALSE(known.Find(fmt::format("{:010}", i * 7 + 1), Hex(i)).has_value());
  }
  const std::vector<std::string_view> views(keys.begin(), keys.end());
  const auto missing = known.Missing(views);
  EXPECT_EQ(missing.size(), static_cast<std::size_t>(kRows - (kRows + 2) / 3));
  EXPECT_EQ(missing.front().key, fmt::format("{:010}", 7));
  // Well below what keys and hashes would take as strings in a map (over 200 bytes a row).
  EXPECT_LT(known.Bytes(), static_cast<std::size_t>(kRows) * 128);
}

}  // namespace
}  // namespace dv::sync
