/*
 * Sorts positions in a record set, leaving the records untouched: by whether their key came
 * earlier in the list, and by what the stored row calls for.
 */
#include "sync/records.h"

#include <string_view>
#include <unordered_set>

namespace dv::sync {

Classified Classify(const RecordSet& set, const std::vector<std::size_t>& at,
                    const ExistingMap& existing, Deleted deleted) {
  Classified c;
  for (std::size_t i : at) {
    const auto it = existing.find(set.Key(i));
    if (it == existing.end() || (!it->second.active && deleted == Deleted::kInsert)) {
      c.fresh.push_back(i);
    } else if (!it->second.active && deleted == Deleted::kRevive) {
      // Revival is decided before the hashes are compared, so even an identical record lands here.
      c.revive.emplace_back(i, it->second.id);
    } else if (it->second.hash == set.Hash(i)) {
      ++c.unchanged;
    } else {
      c.changed.emplace_back(i, it->second.id);
    }
  }
  return c;
}

std::pair<std::vector<std::size_t>, std::vector<std::size_t>> SplitRepeats(
    const RecordSet& set, const std::vector<std::size_t>& at) {
  std::pair<std::vector<std::size_t>, std::vector<std::size_t>> out;
  // Holds views into the set's keys, which must stay put during the loop. Keys A, B, A at 0, 1, 2
  // give {0, 1} and {2}.
  std::unordered_set<std::string_view> seen;
  seen.reserve(at.size());
  for (std::size_t i : at) {
    (seen.insert(set.Key(i)).second ? out.first : out.second).push_back(i);
  }
  return out;
}

}  // namespace dv::sync
