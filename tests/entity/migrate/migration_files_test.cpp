// The migration directory: its entity-table file is exactly what the generator writes from the
// declarations, its files are named in the versioned layout, and atlas.sum (which the migration
// program checks before applying anything) matches the files.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/migrations.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Base64(const unsigned char* data, int n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, n);
  out.resize(len);
  return out;
}

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string DigestOfCopy(EVP_MD_CTX* ctx) {
  MdCtx copy(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_MD_CTX_copy_ex(copy.get(), ctx);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(copy.get(), md, &n);
  return Base64(md, static_cast<int>(n));
}

// The integrity file as the migration program computes it: a running SHA-256 over each file's
// name and bytes in name order, and a first line hashing the names with their running sums.
std::string ExpectedAtlasSum() {
  MdCtx running(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(running.get(), EVP_sha256(), nullptr);
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& f : dv::testsupport::MigrationFiles()) {
    const std::string name = f.filename().string();
    const std::string body = dv::testsupport::ReadFile(f);
    EVP_DigestUpdate(running.get(), name.data(), name.size());
    EVP_DigestUpdate(running.get(), body.data(), body.size());
    lines.emplace_back(name, DigestOfCopy(running.get()));
  }
  MdCtx total(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(total.get(), EVP_sha256(), nullptr);
  std::string rest;
  for (const auto& [name, h] : lines) {
    EVP_DigestUpdate(total.get(), name.data(), name.size());
    EVP_DigestUpdate(total.get(), h.data(), h.size());
    rest += name + " h1:" + h + "\n";
  }
  return "h1:" + DigestOfCopy(total.get()) + "\n" + rest;
}

TEST(MigrationFiles, EntityTablesAreTheGeneratorsOutput) {
  const std::string generated = dv::testsupport::ReadFile(
      fs::path(DV_TEST_BINARY_DIR) / "src/generated/entity/migrate/entity_tables.sql");
  ASSERT_FALSE(generated.empty()) << "the build did not generate entity_tables.sql";
  std::vector<fs::path> entity_files;
  for (const auto& f : dv::testsupport::MigrationFiles()) {
    if (f.filename().string().ends_with("_entity_tables.sql")) entity_files.push_back(f);
  }
  ASSERT_EQ(entity_files.size(), 1u);
  EXPECT_TRUE(dv::testsupport::ReadFile(entity_files[0]) == generated)
      << entity_files[0] << " differs from the declarations; regenerate it with\n"
      << "  python3 tools/entgen/entgen.py --decls src/entity/schema --sql " << entity_files[0]
      << "\nthen python3 tools/atlas_sum.py migrations";
}

// A migration file that tells how to regenerate it or its sums must name scripts that exist.
TEST(MigrationFiles, NameOnlyToolsThatExist) {
  const std::regex script(R"(python3 ([A-Za-z0-9_./-]+\.py))");
  std::size_t named = 0;
  for (const auto& f : dv::testsupport::MigrationFiles()) {
    const std::string body = dv::testsupport::ReadFile(f);
    for (std::sregex_iterator it(body.begin(), body.end(), script), end; it != end; ++it) {
      ++named;
      EXPECT_TRUE(fs::is_regular_file(fs::path(DV_TEST_SOURCE_DIR) / (*it)[1].str()))
          << f.filename() << " names " << (*it)[1];
    }
  }
  EXPECT_GT(named, 0u) << "the entity-table file tells how to regenerate it";
}

TEST(MigrationFiles, AreNamedVersionThenName) {
  const std::regex layout(R"([0-9]{14}_[a-z0-9_]+\.sql)");
  std::vector<std::string> versions;
  for (const auto& f : dv::testsupport::MigrationFiles()) {
    const std::string name = f.filename().string();
    EXPECT_TRUE(std::regex_match(name, layout)) << name;
    versions.push_back(name.substr(0, 14));
  }
  ASSERT_FALSE(versions.empty());
  EXPECT_EQ(std::adjacent_find(versions.begin(), versions.end()), versions.end())
      << "two migration files share a version";
}

TEST(MigrationFiles, AtlasSumMatchesTheFiles) {
  EXPECT_EQ(dv::testsupport::ReadFile(dv::testsupport::MigrationsDir() / "atlas.sum"),
            ExpectedAtlasSum())
      << "migrations/atlas.sum is out of date: run python3 tools/atlas_sum.py migrations";
}

}  // namespace
