// A lean set builds the records of the rows a batch writes, and only those, and refuses one
// that is not what its row was compared as.
#include "sync/lean.h"

#include <gtest/gtest.h>

#include "entity/lmaddress/record.h"

namespace dv::sync {
namespace {

using Rec = entity::lmaddress::Record;

Rec Make(const std::string& key, const std::string& postort) {
  Rec r;
  r.objekt_identitet = key;
  r.postort = postort;
  r.content_hash = ContentHash(r);
  return r;
}

// The file: locator i holds key-i with postort p-i.
std::vector<Rec> FileRows(const std::vector<std::int64_t>& locators) {
  std::vector<Rec> out;
  for (std::int64_t l : locators) {
    out.push_back(Make("key-" + std::to_string(l), "p-" + std::to_string(l)));
  }
  return out;
}

std::vector<std::string> Texts(const database::Params& params) {
  std::vector<std::string> out;
  for (const auto& p : params) out.push_back(p.IsNull() ? "NULL" : p.Text());
  return out;
}

std::vector<LeanRow> Rows(const std::vector<std::int64_t>& locators) {
  std::vector<LeanRow> out;
  for (const Rec& r : FileRows(locators)) {
    out.push_back({r.objekt_identitet, r.content_hash, std::stoll(r.objekt_identitet.substr(4))});
  }
  return out;
}

TEST(LeanRecords, BuildsOnlyTheRecordsLoadedAndLetsThemGo) {
  std::vector<std::vector<std::int64_t>> asked;
  const LeanRecords<Rec> set(Rows({10, 20, 30}),
                             [&](const Context&, const std::vector<std::int64_t>& locators) {
                               asked.push_back(locators);
                               return Result<std::vector<Rec>>(FileRows(locators));
                             });
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set.Key(1), "key-20");
  EXPECT_EQ(set.Hash(1), Make("key-20", "p-20").content_hash);
  EXPECT_EQ(set.Keys(), (std::vector<std::string_view>{"key-10", "key-20", "key-30"}));
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(set.Values(0).empty());

  ASSERT_TRUE(set.Load(Context::Background(), {2, 0}).ok());
  EXPECT_EQ(asked, (std::vector<std::vector<std::int64_t>>{{30, 10}}));
  EXPECT_EQ(Texts(set.Values(0)), Texts(Values(Make("key-10", "p-10"))));
  EXPECT_EQ(Texts(set.Values(2)), Texts(Values(Make("key-30", "p-30"))));
  EXPECT_TRUE(set.Values(1).empty());
  set.Unload({2, 0});
  EXPECT_TRUE(set.Values(0).empty());
  EXPECT_TRUE(set.Values(2).empty());
}

TEST(LeanRecords, ARecordThatIsNotWhatItsRowWasComparedAsFails) {
  std::vector<LeanRow> rows = Rows({1, 2});
  rows[1].hash = Make("key-2", "elsewhere").content_hash;
  const LeanRecords<Rec> set(std::move(rows), [](const Context&, const auto& locators) {
    return Result<std::vector<Rec>>(FileRows(locators));
  });
  ASSERT_TRUE(set.Load(Context::Background(), {0}).ok());
  const Status changed = set.Load(Context::Background(), {1});
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().Message(), "record key-2 changed while the source was read");

  const LeanRecords<Rec> failing(Rows({1}), [](const Context&, const auto&) {
    return Result<std::vector<Rec>>(MakeError("the file is gone"));
  });
  const Status gone = failing.Load(Context::Background(), {0});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Message(), "the file is gone");
}

// Rows added one by one over several blocks, and parts joined after one another, are found
// at their places in order; a set over them gives their keys, hashes and locators as a set
// over one list of the same rows does.
TEST(LeanRows, BlocksAndJoinedPartsKeepTheRowsInOrder) {
  constexpr std::int64_t kRows = 10000;  // more than two blocks
  auto row = [](std::int64_t i) {
    return LeanRow{"key-" + std::to_string(i), "hash-" + std::to_string(i), i * 10};
  };
  LeanRows first;
  for (std::int64_t i = 0; i < kRows; ++i) first.Add(row(i));
  LeanRows empty;
  LeanRows second(std::vector<LeanRow>{row(kRows), row(kRows + 1)});
  LeanRows third;
  for (std::int64_t i = kRows + 2; i < 2 * kRows; ++i) third.Add(row(i));
  LeanRows all;
  all.Append(std::move(first));
  all.Append(std::move(empty));
  all.Append(std::move(second));
  all.Append(std::move(third));
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(third.empty());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(2 * kRows));
  for (std::int64_t i = 0; i < 2 * kRows; ++i) {
    const LeanRow& r = all[static_cast<std::size_t>(i)];
    ASSERT_EQ(r.key, "key-" + std::to_string(i));
    ASSERT_EQ(r.hash, "hash-" + std::to_string(i));
    ASSERT_EQ(r.locator, i * 10);
  }
  // Added after a join, a row goes after the joined ones.
  all.Add(row(2 * kRows));
  EXPECT_EQ(all[static_cast<std::size_t>(2 * kRows)].key, "key-" + std::to_string(2 * kRows));

  std::vector<std::vector<std::int64_t>> asked;
  const LeanRecords<Rec> set(std::move(all),
                             [&](const Context&, const std::vector<std::int64_t>& locators) {
                               asked.push_back(locators);
                               return Result<std::vector<Rec>>(std::vector<Rec>{});
                             });
  ASSERT_EQ(set.size(), static_cast<std::size_t>(2 * kRows + 1));
  EXPECT_EQ(set.Key(4096), "key-4096");
  EXPECT_EQ(set.Hash(kRows + 1), "hash-" + std::to_string(kRows + 1));
  const auto keys = set.Keys();
  ASSERT_EQ(keys.size(), set.size());
  EXPECT_EQ(keys[kRows - 1], "key-" + std::to_string(kRows - 1));
  EXPECT_EQ(keys.back(), "key-" + std::to_string(2 * kRows));
  // The build gives no records: the load fails, after asking for the rows' locators.
  const Status none = set.Load(Context::Background(), {4095, 4096, 10000, 20000});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "the source gave 0 records for 4 rows");
  EXPECT_EQ(asked, (std::vector<std::vector<std::int64_t>>{{40950, 40960, 100000, 200000}}));
}

}  // namespace
}  // namespace dv::sync
