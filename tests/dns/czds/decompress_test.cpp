/*
 * Unpacks gzipped zone files beside their archives, with the built-in decompressor and with pigz
 * where it is installed. The tests work in fresh temporary directories and look at the returned
 * path or error as well as at the files left behind. An empty pigz path selects the built-in
 * decompressor, so the list of paths starts with an empty string and the loops run even without
 * pigz.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "common/process.h"
#include "dns/czds/client.h"
#include "support/czds_service.h"
#include "support/temp_dir.h"

namespace dv::dns::czds {
namespace {

using testsupport::GzipMember;

std::string Pigz() {
  auto p = common::LookPath("pigz");
  return p.ok() ? *p : std::string();
}

// Both decompressors: pigz (when installed) and the built-in one.
std::vector<std::string> Decompressors() {
  std::vector<std::string> out = {""};
  if (!Pigz().empty()) out.push_back(Pigz());
  return out;
}

std::string BigText() {
  std::string s;
  // Adds up to about 7.5 MB of differing lines, so half of the compressed bytes still break off
  // well inside the data.
  for (int i = 0; i < 200000; ++i) s += "d" + std::to_string(i) + ".org.\t86400\tIN\tNS\tns1.example.\n";
  return s;
}

TEST(DecompressTest, SeveralMembersReadAsOneStreamByEitherPath) {
  const std::string a = BigText();
  const std::string b = "tail.org.\t60\tIN\tA\t192.0.2.9\n";
  for (const std::string& pigz : Decompressors()) {
    testsupport::TempDir dir;
    // Two gzip members back to back form one valid archive; a reader that stopped after the first
    // would lose the tail line.
    const auto gz = dir.Write("org.zone.gz", GzipMember(a) + GzipMember(b));
    auto out = DecompressZoneWith(gz.string(), pigz);
    ASSERT_TRUE(out.ok()) << pigz << ": " << out.error().Message();
    EXPECT_EQ(*out, (dir / "org.zone").string());
    EXPECT_TRUE(testsupport::ReadFile(*out) == a + b) << pigz;
    EXPECT_TRUE(std::filesystem::exists(gz));  // the archive stays
    EXPECT_FALSE(std::filesystem::exists(*out + ".part"));
  }
}

TEST(DecompressTest, DamagedArchivesLeaveNoOutput) {
  const std::string whole = GzipMember(BigText());
  struct Case {
    std::string name;
    std::string bytes;
    std::string want_builtin;
  };
  // The last 8 bytes of a gzip member hold its CRC-32 and length, so overwriting them leaves data
  // that inflates to its end and fails there. An empty archive gives EOF, unlike one with a wrong
  // header.
  const std::vector<Case> cases = {
      {"truncated", whole.substr(0, whole.size() / 2), "decompress: unexpected EOF"},
      {"checksum", whole.substr(0, whole.size() - 8) + std::string(8, '\x01'), "decompress: gzip: "},
      {"not gzip", "plain text", "create gzip reader: gzip: invalid header"},
      {"empty", "", "create gzip reader: EOF"},
  };
  for (const std::string& pigz : Decompressors()) {
    for (const auto& c : cases) {
      testsupport::TempDir dir;
      const auto gz = dir.Write("org.zone.gz", c.bytes);
      auto out = DecompressZoneWith(gz.string(), pigz);
      ASSERT_FALSE(out.ok()) << c.name << " " << pigz;
      if (pigz.empty()) {
        EXPECT_TRUE(out.error().Message().starts_with(c.want_builtin))
            << c.name << ": " << out.error().Message();
      } else {
        EXPECT_TRUE(out.error().Message().starts_with("pigz decompress: ")) << out.error().Message();
      }
      // Comparing the whole listing catches a leftover org.zone as well as a leftover
      // org.zone.part.
      EXPECT_EQ(testsupport::ListTree(dir.Path()), std::vector<std::string>{"org.zone.gz"})
          << c.name << " " << pigz;
    }
  }
}

TEST(DecompressTest, APathWithoutGzIsRefusedAndLeftAlone) {
  testsupport::TempDir dir;
  const auto plain = dir.Write("org.zone", "keep me");
  auto out = DecompressZone(plain.string());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(testsupport::ReadFile(plain), "keep me");
}

TEST(DecompressTest, PigzIsGivenNoPathThatReadsAsAnOption) {
  if (Pigz().empty()) GTEST_SKIP() << "pigz is not installed";
  testsupport::TempDir dir;
  // The archive does not exist, and the error must come from the path check, without the "pigz
  // decompress: " prefix of a failed run.
  auto out = DecompressZoneWith((dir / "missing.zone.gz").string(), Pigz());
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.error().Message().starts_with("invalid gz path: ")) << out.error().Message();
}

}  // namespace
}  // namespace dv::dns::czds
