// Marking the first position of each key: the same answer as a set of the keys seen so far,
// for keys that repeat, collide in the table or are empty.
#include "sync/firsts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace dv::sync {
namespace {

// The marks as a hash map of the keys gives them.
std::vector<char> Expected(const std::vector<std::string>& keys) {
  std::unordered_map<std::string, std::size_t> firsts;
  std::vector<char> out(keys.size(), kLaterKey);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto [it, added] = firsts.try_emplace(keys[i], i);
    out[it->second] = added ? kFirstKey : kRepeatedKey;
  }
  return out;
}

TEST(MarkFirsts, SameAsASetOfTheKeysSeen) {
  std::vector<std::string> many;
  for (int i = 0; i < 5000; ++i) many.push_back(fmt::format("k{}", (i * 7919) % 3001));
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"a"},
      {"", "", "a", ""},
      {"a", "b", "c"},
      {"a", "b", "a", "c", "b", "a"},
      many,
  };
  for (const auto& keys : cases) {
    std::vector<char> first = {kRepeatedKey};  // whatever was there before goes
    const std::size_t distinct =
        MarkFirsts(keys.size(), [&](std::size_t i) { return keys[i]; }, first);
    const auto want = Expected(keys);
    EXPECT_EQ(first, want) << keys.size() << " keys";
    EXPECT_EQ(distinct, static_cast<std::size_t>(std::count_if(
                            want.begin(), want.end(), [](char c) { return c != kLaterKey; })));
  }
}

}  // namespace
}  // namespace dv::sync
