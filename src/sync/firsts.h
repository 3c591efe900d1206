// Which of a list of keys come first: for deduplicating a source by key without a node per
// key (a hash set of a large file's keys costs one allocation each).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace dv::sync {

// What MarkFirsts says of a position.
inline constexpr char kLaterKey = 0;     // a key that came before
inline constexpr char kFirstKey = 1;     // the first of its key, which comes only once
inline constexpr char kRepeatedKey = 2;  // the first of its key, which comes again later

// Marks each of the n keys (key_of(i), anything a string_view is made of) in first, and
// returns how many different keys there are.
template <typename KeyOf>
std::size_t MarkFirsts(std::size_t n, const KeyOf& key_of, std::vector<char>& first) {
  first.assign(n, kLaterKey);
  std::size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  const std::size_t mask = capacity - 1;
  std::vector<std::size_t> slots(capacity, 0);  // position + 1 of a key's first; 0 empty
  const std::hash<std::string_view> hash;
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view key(key_of(i));
    for (std::size_t at = hash(key) & mask;; at = (at + 1) & mask) {
      const std::size_t taken = slots[at];
      if (taken == 0) {
        slots[at] = i + 1;
        first[i] = kFirstKey;
        ++distinct;
        break;
      }
      if (std::string_view(key_of(taken - 1)) == key) {
        first[taken - 1] = kRepeatedKey;
        break;
      }
    }
  }
  return distinct;
}

}  // namespace dv::sync
