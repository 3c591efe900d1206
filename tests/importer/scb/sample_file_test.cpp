// The synthetic bulk file (tools/scbsample/generate.py), which the benchmarks load, read back
// through the program's own reader: every row a record, and a later edition that differs from
// the first only where it says it does.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "importer/scb/reader.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::importer::scb {
namespace {

using testsupport::TempDir;

const std::string kGenerator = std::string(DV_TEST_SOURCE_DIR) + "/tools/scbsample/generate.py";

// Reads batch after batch until an empty one and keys the records by pe_org_nr, so two editions
// can be compared by key. It throws because the ASSERT macros work only in functions returning
// void; gtest reports the exception as a failure of the calling test. A repeated key throws too,
// since emplace would otherwise drop the second record unnoticed.
std::map<std::string, ForetagRecord> ReadRecords(const std::string& path, std::int64_t* lines) {
  auto source = FileSource(path);
  if (!source.ok()) throw std::runtime_error(source.error().Message());
  ForetagReader reader(*source);
  std::map<std::string, ForetagRecord> out;
  std::vector<ForetagRecord> batch;
  for (;;) {
    if (auto s = reader.ReadBatch(batch, 100); !s.ok())
      throw std::runtime_error(s.error().Message());
    // An empty batch with an ok status is the end of the file. The vector is reused, so the loop
    // relies on ReadBatch replacing its contents.
    if (batch.empty()) break;
    for (auto& r : batch) {
      if (!out.emplace(r.pe_org_nr, r).second) throw std::runtime_error("repeated " + r.pe_org_nr);
    }
  }
  *lines = reader.Lines();
  return out;
}

TEST(SampleFile, EveryRowIsARecordAndAnEditionChangesWhatItSays) {
  TempDir dir;
  const std::string base = (dir / "base.txt").string();
  const std::string edition = (dir / "edition.txt").string();
  auto g = testsupport::RunProcess({"python3", kGenerator, "--out", base, "--rows", "400"});
  ASSERT_EQ(g.exit_code, 0) << g.err;
  g = testsupport::RunProcess({"python3", kGenerator, "--out", edition, "--rows", "400", "--change",
                               "0.05", "--remove", "0.05"});
  ASSERT_EQ(g.exit_code, 0) << g.err;

  std::int64_t lines = 0;
  const auto first = ReadRecords(base, &lines);
  ASSERT_EQ(first.size(), 400u);
  // At least one line more than the 400 records: one that yields no record.
  EXPECT_GE(lines, 401);
  std::size_t latin1 = 0;  // records with a character outside ASCII
  for (const auto& [key, r] : first) {
    EXPECT_EQ(key.size(), 12u);
    EXPECT_FALSE(r.juridisk_form.empty());
    EXPECT_EQ(r.reg_datum.size(), 8u);
    EXPECT_EQ(r.gatuadress.front() == ' ' || r.gatuadress.back() == ' ', false) << r.gatuadress;
    // Each table entry holds a pointer to member, so r.*c.text reaches that column's text without
    // naming it here.
    for (const auto& c : entity::scbforetag::kSourceColumns) {
      EXPECT_TRUE(common::ValidUtf8(r.*c.text));
    }
    // In UTF-8 the byte C3 leads the letters U+00C0 to U+00FF, å, ä and ö among them.
    if ((r.namn + r.foretagsnamn + r.gatuadress + r.postort).find('\xC3') != std::string::npos) {
      ++latin1;
    }
  }
  EXPECT_GT(latin1, 100u);

  const auto second = ReadRecords(edition, &lines);
  std::size_t changed = 0;
  for (const auto& [key, r] : second) {
    auto it = first.find(key);
    ASSERT_NE(it, first.end()) << key;
    if (r.ContentHash() == it->second.ContentHash()) continue;
    ++changed;
    // The old record with only the new address put in must hash like the new one, which shows that
    // no other hashed field differs.
    ForetagRecord moved = it->second;
    moved.gatuadress = r.gatuadress;
    EXPECT_EQ(moved.ContentHash(), r.ContentHash()) << key << ": more than the address changed";
  }
  // The loop has found each key of the second file in the first, so this unsigned difference
  // cannot wrap.
  const std::size_t removed = first.size() - second.size();
  // Five percent of 400 is 20, and the bounds accept 6 to 39 around it.
  EXPECT_GT(changed, 5u);
  EXPECT_LT(changed, 40u);
  EXPECT_GT(removed, 5u);
  EXPECT_LT(removed, 40u);
}

}  // namespace
}  // namespace dv::importer::scb
