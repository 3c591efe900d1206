// The generated per-entity headers: record members by field kind, names, field positions,
// enumeration constants and constant defaults.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "entity/bvarsredovisningfile/bvarsredovisningfile.h"
#include "entity/bvcompany/bvcompany.h"
#include "entity/dnssynchistory/dnssynchistory.h"
#include "entity/dnszone/dnszone.h"
#include "entity/lmbuilding/lmbuilding.h"
#include "entity/scbarbetstallechangelog/scbarbetstallechangelog.h"
#include "entity/scbforetagapi/scbforetagapi.h"

namespace dv::entity {
namespace {

template <typename A, typename B>
constexpr bool kSame = std::is_same_v<A, B>;

// Optional fields that are not nillable hold plain values; nillable ones hold optionals.
static_assert(kSame<decltype(BvArsredovisningFile::FileSizeBytes), std::int64_t>);
static_assert(kSame<decltype(BvArsredovisningFile::ParsedAt), schema::Time>);
static_assert(kSame<decltype(BvArsredovisningFile::ParseStatus), bvarsredovisningfile::ParseStatus>);
static_assert(kSame<decltype(BvArsredovisningFile::bv_arsredovisning_download_files),
                   std::optional<std::int64_t>>);
static_assert(kSame<decltype(DnsZone::SoaSerial), std::optional<std::int64_t>>);
static_assert(kSame<decltype(DnsZone::LastSyncAt), std::optional<schema::Time>>);
static_assert(kSame<decltype(LmBuilding::LagesosakerhetPlan), std::optional<double>>);
static_assert(kSame<decltype(LmBuilding::DeletedAt), std::optional<schema::Time>>);
static_assert(kSame<decltype(BvCompany::OrganisationsnamnAlla), std::vector<schema::OrgName>>);
static_assert(kSame<decltype(BvCompany::AvvecklingOmstrukturering), std::vector<schema::AvvOmstr>>);
static_assert(kSame<decltype(ScbForetagAPI::SniKoder), std::vector<schema::SNIKod>>);
static_assert(kSame<decltype(ScbArbetstalleChangelog::ChangedFields), std::vector<std::string>>);
static_assert(kSame<decltype(DnsSyncHistory::Status), dnssynchistory::Status>);

// Names, positions and constants are usable at compile time.
static_assert(bvarsredovisningfile::kLabel == "bv_arsredovisning_file");
static_assert(bvarsredovisningfile::kColumns.size() == 15);
static_assert(bvarsredovisningfile::ValidColumn("bv_arsredovisning_download_files"));
static_assert(!bvarsredovisningfile::ValidColumn("bv_arsredovisning_file_parsed"));
static_assert(bvarsredovisningfile::kDescriptor
                  .fields[static_cast<int>(bvarsredovisningfile::FieldIndex::kParseStatus)]
                  .name == "parse_status");
static_assert(bvarsredovisningfile::kDefaultParseStatus == bvarsredovisningfile::kParseStatusPending);
static_assert(bvcompany::kDefaultRegistreringsland == "SE");
static_assert(dnszone::kDefaultTotalRecords == 0);
static_assert(scbarbetstallechangelog::kFieldEntityID == "entity_id");
static_assert(scbarbetstallechangelog::kOperationINSERT == "INSERT");
static_assert(dnszone::kSourceIisAxfr == "iis_axfr");
static_assert(scbforetagapi::kFieldCount == 62);

TEST(Records, ZeroValues) {
  const BvArsredovisningFile f;
  EXPECT_EQ(f.ID, 0);
  EXPECT_TRUE(f.OrgNr.empty());
  EXPECT_EQ(f.PageCount, 0);
  EXPECT_FALSE(f.HasText);
  EXPECT_TRUE(f.ParseStatus.empty());
  EXPECT_TRUE(f.ParsedAt.IsZero());
  EXPECT_FALSE(f.bv_arsredovisning_download_files.has_value());
  const DnsZone z;
  EXPECT_FALSE(z.SoaSerial.has_value());
  EXPECT_EQ(z.TotalRecords, 0);
}

TEST(Records, EnumerationsHoldAnyTextAndKnowTheirValues) {
  BvArsredovisningFile f;
  f.ParseStatus = bvarsredovisningfile::kParseStatusParsed;
  EXPECT_EQ(f.ParseStatus, "parsed");
  EXPECT_TRUE(f.ParseStatus.Valid());
  EXPECT_EQ(f.ParseStatus.String(), "parsed");
  f.ParseStatus = std::string_view("archived");  // a stored text outside the list is kept
  EXPECT_EQ(f.ParseStatus.String(), "archived");
  EXPECT_FALSE(f.ParseStatus.Valid());
  EXPECT_EQ(bvarsredovisningfile::ParseStatusTraits::kValues.size(), 7u);
}

TEST(Records, NowHasTheDatabasesPrecision) {
  const auto before =
      std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  const schema::Time now = schema::Now();
  EXPECT_EQ(now.nanos % 1000, 0);  // whole microseconds
  EXPECT_EQ(now.offset, 0);
  const auto tp = now.ToTimePoint();
  ASSERT_TRUE(tp.has_value());
  EXPECT_LE(*tp - before, std::chrono::seconds(1));
  EXPECT_GE(*tp, before);
}

}  // namespace
}  // namespace dv::entity
