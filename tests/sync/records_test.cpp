/*
 * Checks in memory, without a database, how records are sorted against stored rows by key and
 * content hash, and how repeated keys are split or dropped. A minimal record set supplies keys and
 * hashes and leaves values and geometry empty, since the sorting is decided without them. Classify
 * and SplitRepeats take and return positions in that set, so the expected results are indexes,
 * paired with a stored row's id where one exists to be written to.
 */
#include "sync/records.h"

#include <gtest/gtest.h>

namespace dv::sync {
namespace {

struct Rec {
  std::string key;
  std::string content_hash;
};

// Records that only have a key and a hash.
class Recs : public RecordSet {
 public:
  explicit Recs(const std::vector<Rec>& recs) : recs_(recs) {}
  std::size_t size() const override { return recs_.size(); }
  const std::string& Key(std::size_t i) const override { return recs_[i].key; }
  const std::string& Hash(std::size_t i) const override { return recs_[i].content_hash; }
  database::Params Values(std::size_t) const override { return {}; }
  database::Param CopyGeometry(std::size_t) const override { return std::nullopt; }

 private:
  // Held by reference, so the vector must outlive the set; a temporary passed to the constructor
  // would dangle.
  const std::vector<Rec>& recs_;
};

TEST(RecordSet, ClassifyAgainstStoredRows) {
  const std::vector<Rec> recs = {{"a", "h1"}, {"b", "h2"}, {"c", "h3"}, {"d", "h4"}};
  const Recs set(recs);
  const ExistingMap stored = {
      {"a", {1, "h1", true}}, {"b", {2, "old", true}}, {"c", {3, "h3", false}}};
  // Position 1 (b) has a new hash and pairs with row 2; position 2 (c) has an equal hash but an
  // inactive row, so it is revived, not unchanged; d has no row.
  const auto c = Classify(set, {0, 1, 2, 3}, stored, Deleted::kRevive);
  EXPECT_EQ(c.unchanged, 1);
  EXPECT_EQ(c.changed, (std::vector<std::pair<std::size_t, std::int64_t>>{{1, 2}}));
  EXPECT_EQ(c.revive, (std::vector<std::pair<std::size_t, std::int64_t>>{{2, 3}}));
  EXPECT_EQ(c.fresh, (std::vector<std::size_t>{3}));
  // Without revival a soft-deleted row is no row at all...
  EXPECT_EQ(Classify(set, {2}, stored, Deleted::kInsert).fresh, (std::vector<std::size_t>{2}));
  // ...or one compared like an active one, which stays soft-deleted.
  const auto compared = Classify(set, {2, 3}, stored, Deleted::kCompare);
  EXPECT_EQ(compared.unchanged, 1);
  EXPECT_TRUE(compared.revive.empty());
  EXPECT_EQ(compared.fresh, (std::vector<std::size_t>{3}));
  const ExistingMap changed_deleted = {{"c", {3, "old", false}}};
  EXPECT_EQ(Classify(set, {2}, changed_deleted, Deleted::kCompare).changed,
            (std::vector<std::pair<std::size_t, std::int64_t>>{{2, 3}}));
}

TEST(RecordSet, RepeatsFollowTheirFirstOccurrence) {
  const std::vector<Rec> recs = {{"a", ""}, {"b", ""}, {"a", ""}, {"a", ""}, {"c", ""}};
  const Recs set(recs);
  const auto [first, again] = SplitRepeats(set, {0, 1, 2, 3, 4});
  EXPECT_EQ(first, (std::vector<std::size_t>{0, 1, 4}));
  EXPECT_EQ(again, (std::vector<std::size_t>{2, 3}));
  // Splitting the leftovers again peels off one more occurrence per key: position 2 now counts as
  // first and 3 remains.
  EXPECT_EQ(SplitRepeats(set, again).second, (std::vector<std::size_t>{3}));
}

TEST(RecordSet, FirstOfEachKeyKeepsFileOrder) {
  const std::vector<Rec> recs = {{"b", "1"}, {"a", "2"}, {"b", "3"}, {"c", "4"}, {"a", "5"}};
  const auto out = FirstOfEachKey(recs, [](const Rec& r) -> const std::string& { return r.key; });
  ASSERT_EQ(out.size(), 3u);
  // The hashes differ in every record, so they show which occurrence was kept.
  EXPECT_EQ(out[0].content_hash, "1");
  EXPECT_EQ(out[1].content_hash, "2");
  EXPECT_EQ(out[2].content_hash, "4");
}

}  // namespace
}  // namespace dv::sync
