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

// The match is exact: is_same_v allows no conversion, so a member that changes from std::int64_t
// to int, or gains an optional, stops the build even where assignments would still compile.
template <typename A, typename B>
constexpr bool kSame = std::is_same_v<A, B>;

// Optional fields that are not nillable hold plain values; nillable ones hold optionals.
static_assert(kSame<decltype(BvArsredovisningFile::file_size_bytes), std::int64_t>);
static_assert(kSame<decltype(BvArsredovisningFile::parsed_at), schema::Time>);
// The enumeration is a type of its own, not a std::string, which is what lets it carry Valid()
// next to the text it holds.
static_assert(kSame<decltype(BvArsredovisningFile::parse_status), bvarsredovisningfile::ParseStatus>);
// Despite its plural name this member is a single number. The optional keeps "not set" apart from
// a stored 0.
static_assert(kSame<decltype(BvArsredovisningFile::bv_arsredovisning_download_files),
                   std::optional<std::int64_t>>);
static_assert(kSame<decltype(DnsZone::soa_serial), std::optional<std::int64_t>>);
static_assert(kSame<decltype(DnsZone::last_sync_at), std::optional<schema::Time>>);
static_assert(kSame<decltype(LmBuilding::lagesosakerhet_plan), std::optional<double>>);
static_assert(kSame<decltype(LmBuilding::deleted_at), std::optional<schema::Time>>);
// Lists are bare vectors without an optional, so a record has no way to tell a missing list from
// an empty one.
static_assert(kSame<decltype(BvCompany::organisationsnamn_alla), std::vector<schema::OrgName>>);
static_assert(kSame<decltype(BvCompany::avveckling_omstrukturering), std::vector<schema::AvvOmstr>>);
static_assert(kSame<decltype(ScbForetagAPI::sni_koder), std::vector<schema::SNIKod>>);
static_assert(kSame<decltype(ScbArbetstalleChangelog::changed_fields), std::vector<std::string>>);
static_assert(kSame<decltype(DnsSyncHistory::status), dnssynchistory::Status>);

// Names, positions and constants are usable at compile time.
static_assert(bvarsredovisningfile::kLabel == "bv_arsredovisning_file");
// The select test relies on the same 15: it counts 14 commas in a full read and expects "rows of
// 15 columns" in an error. A new column changes all of them.
static_assert(bvarsredovisningfile::kColumns.size() == 15);
static_assert(bvarsredovisningfile::ValidColumn("bv_arsredovisning_download_files"));
static_assert(!bvarsredovisningfile::ValidColumn("bv_arsredovisning_file_parsed"));
// FieldIndex serves as the subscript into the descriptor's fields, so both must keep the same
// order. A field inserted in only one of them would make this lookup return a neighbour's name.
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

// Constructing a record does not apply the declared defaults: parse_status starts empty here,
// although kDefaultParseStatus is "pending".
TEST(Records, ZeroValues) {
  const BvArsredovisningFile f;
  EXPECT_EQ(f.id, 0);
  EXPECT_TRUE(f.org_nr.empty());
  EXPECT_EQ(f.page_count, 0);
  EXPECT_FALSE(f.has_text);
  EXPECT_TRUE(f.parse_status.empty());
  EXPECT_TRUE(f.parsed_at.IsZero());
  EXPECT_FALSE(f.bv_arsredovisning_download_files.has_value());
  const DnsZone z;
  EXPECT_FALSE(z.soa_serial.has_value());
  EXPECT_EQ(z.total_records, 0);
}

TEST(Records, EnumerationsHoldAnyTextAndKnowTheirValues) {
  BvArsredovisningFile f;
  f.parse_status = bvarsredovisningfile::kParseStatusParsed;
  EXPECT_EQ(f.parse_status, "parsed");
  EXPECT_TRUE(f.parse_status.Valid());
  EXPECT_EQ(f.parse_status.String(), "parsed");
  f.parse_status = std::string_view("archived");  // a stored text outside the list is kept
  EXPECT_EQ(f.parse_status.String(), "archived");
  EXPECT_FALSE(f.parse_status.Valid());
  EXPECT_EQ(bvarsredovisningfile::ParseStatusTraits::kValues.size(), 7u);
}

TEST(Records, NowHasTheDatabasesPrecision) {
  // The start is floored because Now() yields whole microseconds. If the clock reads 1.9 µs and
  // Now() gives 1 µs, an unfloored start would be later than the result and the last check would
  // fail.
  const auto before =
      std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  const schema::Time now = schema::Now();
  EXPECT_EQ(now.nanos % 1000, 0);  // whole microseconds
  EXPECT_EQ(now.offset, 0);
  const auto tp = now.ToTimePoint();
  // The conversion yields an optional, so the test must stop here when it is empty, before the
  // dereferences below.
  ASSERT_TRUE(tp.has_value());
  EXPECT_LE(*tp - before, std::chrono::seconds(1));
  EXPECT_GE(*tp, before);
}

}  // namespace
}  // namespace dv::entity
