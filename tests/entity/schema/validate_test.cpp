// The field checks and the constant defaults, as tables over the real declarations.
#include "entity/schema/validate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entity/schema/entities.h"

namespace dv::entity::schema {
namespace {

const Entity& entity(std::string_view name) {
  const Entity* e = FindEntity(name);
  if (e == nullptr) throw std::runtime_error("no entity " + std::string(name));
  return *e;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kOe = "\xC3\xB6";  // ö, two bytes in UTF-8
const std::string kAa = "\xC3\xA5";  // å

TEST(Validators, Messages) {
  EXPECT_EQ(kTooLong, "value is greater than the required length");
  EXPECT_EQ(kTooShort, "value is less than the required length");
  auto r = MaxLen(3, "abcd");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), kTooLong);
  EXPECT_TRUE(r.error().is(ErrorKind::Validation));
  r = MinLen(1, "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), kTooShort);
  EXPECT_TRUE(MaxLen(3, "abc").ok());
  EXPECT_TRUE(MinLen(1, " ").ok());
}

TEST(Validators, ByField) {
  struct Case {
    std::string_view entity, field;
    std::string value;
    std::string_view error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"BvCompany", "org_nr", "5560000000", ""},
      {"BvCompany", "org_nr", "195001011234", ""},
      {"BvCompany", "org_nr", "1950010112345", kTooLong},
      {"BvCompany", "org_nr", "", kTooShort},
      {"BvCompany", "organisationsnamn", repeat("a", 246) + repeat(kAa, 4), ""},        // 254 bytes
      {"BvCompany", "organisationsnamn", repeat("a", 251) + repeat(kOe, 3), kTooLong},  // 257
      {"BvCompany", "content_hash", "", ""},
      {"BvCompany", "verksamhetsbeskrivning", std::string(100000, 'x'), ""},
      {"BvCompanyChangelog", "natural_key", std::string(20, '1'), ""},
      {"BvCompanyChangelog", "natural_key", std::string(21, '1'), kTooLong},
      {"BvArsredovisningFile", "fiscal_year", "", ""},
      {"BvArsredovisningFile", "fiscal_year", "2023-2024", ""},
      {"BvArsredovisningFile", "fiscal_year", "2023-2024xx", kTooLong},
      {"BvArsredovisningParsed", "report_uuid", "123e4567-e89b-12d3-a456-426614174000", ""},
      {"DnsRecord", "zone_name", std::string(255, 'z'), ""},
      {"DnsRecord", "zone_name", std::string(256, 'z'), kTooLong},
      {"DnsRecord", "type", std::string(20, 'T'), ""},
      {"DnsRecord", "class", std::string(10, 'C'), ""},
      {"DnsRecord", "rdata_address", std::string(45, '1'), ""},
      {"DnsRecord", "rdata", "", kTooShort},
      {"DnsRecord", "rdata_hash", "", ""},
      {"DnsRecordArchive", "name", "", kTooShort},
      {"DnsRecordChangelog", "natural_key", std::string(512, 'k'), ""},
      {"DnsRecordChangelog", "natural_key",
       std::string(255, 'z') + ":" + std::string(255, 'n') + ":" + std::string(20, 'T') + ":" +
           std::string(64, 'h'),
       kTooLong},
      {"LmAddress", "objekt_identitet", std::string(36, 'u'), ""},
      {"LmAddress", "objekt_identitet", std::string(37, 'u'), kTooLong},
      {"LmAddress", "objekt_identitet", "", kTooShort},
      {"LmAddress", "kommunkod", "0140", ""},
      {"LmAddress", "kommunkod", "01400", kTooLong},
      {"LmAddress", "postort", repeat("a", 99) + kOe, kTooLong},  // 100 characters, 101 bytes
      {"LmBuilding", "byggnadsnamn1", repeat("a", 199) + kAa, kTooLong},
      {"LmBuilding", "huvudbyggnad", std::string(11, 'J'), kTooLong},
      {"LmKommun", "dataset_version", std::string(20, '2'), ""},
      {"LmKommun", "dataset_version", std::string(21, '2'), kTooLong},
      {"LmRike", "landskod", std::string(10, 'S'), ""},
      {"LmLan", "lanskod", "", kTooShort},
      {"LmProperty", "trakt", repeat("a", 99) + kOe, kTooLong},
      {"LmPlaceName", "ortnamn", " ", ""},  // values are not trimmed
      {"LmPlaceName", "ortnamn", std::string(201, 'o'), kTooLong},
      {"LmPlaceNameChangelog", "natural_key", std::string(200, 'k'), ""},
      {"ScbForetag", "postnr", "123 45", ""},
      {"ScbForetag", "sni_kod_1", std::string(10, '1'), ""},
      {"ScbForetag", "postort", repeat("a", 49) + kAa, kTooLong},
      {"ScbForetagArchive", "pe_org_nr", std::string(13, '1'), kTooLong},
      {"ScbForetagAPI", "post_ort", repeat(kAa, 16), kTooLong},
      {"ScbForetagAPI", "post_nr", "123 45", ""},
      {"ScbForetagAPI", "post_nr", "123 456", kTooLong},
      // The status codes sit in wider columns, but the declarations accept two bytes.
      {"ScbForetagAPI", "foretagsstatus_kod", "12", ""},
      {"ScbForetagAPI", "foretagsstatus_kod", "123", kTooLong},
      {"ScbForetagAPIArchive", "utlandskt_agande_kod", "123", kTooLong},
      {"ScbForetagAPIArchive", "juridisk_form_kod", "12", ""},
      {"ScbArbetsstalle", "rutor_ostkoord_sweref99", "1234567", kTooLong},
      {"ScbArbetsstalle", "rutor_nordkoord_sweref99", "1234567", ""},
      {"ScbArbetsstalle", "tatortskod", std::string(10, 'T'), ""},
      {"ScbArbetsstalle", "tatortskod", std::string(11, 'T'), kTooLong},
      {"ScbArbetstalleArchive", "cfar_nr", "", kTooShort},
      {"ScbArbetstalleArchive", "cfar_nr", "123456789", kTooLong},
      {"ScbArbetstalleChangelog", "natural_key", "12345678", ""},
      {"ScbArbetstalleChangelog", "pe_org_nr", "", ""},
  };
  for (const Case& c : cases) {
    const Field* f = entity(c.entity).field(c.field);
    ASSERT_NE(f, nullptr) << c.entity << "." << c.field;
    auto r = Validate(*f, c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.entity << "." << c.field << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.entity << "." << c.field << " accepted " << c.value.size()
                           << " bytes";
      EXPECT_EQ(r.error().message(), c.error) << c.entity << "." << c.field;
    }
  }
}

TEST(Validators, OnlyStringAndTextFieldsHaveThem) {
  for (const Entity* e : Entities()) {
    for (const Field& f : e->fields) {
      if (f.kind != Kind::String && f.kind != Kind::Text) {
        EXPECT_FALSE(f.has_validators()) << e->name << "." << f.name;
        EXPECT_TRUE(Validate(f, std::string(100000, 'x')).ok());
      }
      if (f.kind == Kind::String) {
        EXPECT_TRUE(f.has_validators());
      }
    }
  }
}

TEST(Validators, Enumerations) {
  const Entity& file = entity("BvArsredovisningFile");
  const Field& status = *file.field("parse_status");
  EXPECT_TRUE(ValidateEnum(file, status, "parsed").ok());
  auto r = ValidateEnum(file, status, "bogus");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "bvarsredovisningfile: invalid enum value for parse_status field: \"bogus\"");
  EXPECT_TRUE(r.error().is(ErrorKind::Validation));
  r = ValidateEnum(file, status, "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "bvarsredovisningfile: invalid enum value for parse_status field: \"\"");
  const Entity& log = entity("ScbForetagChangelog");
  EXPECT_FALSE(ValidateEnum(log, *log.field("operation"), "insert").ok());  // compared exactly
  EXPECT_TRUE(ValidateEnum(log, *log.field("operation"), "DELETE").ok());
}

TEST(Defaults, ConstantDefaults) {
  struct Case {
    std::string_view entity, field;
    DefaultKind kind;
    std::string_view text;
    std::int64_t integer;
  };
  const std::vector<Case> cases = {
      {"BvArsredovisningDownload", "file_count", DefaultKind::Int, "", 0},
      {"BvArsredovisningDownload", "download_status", DefaultKind::Text, "pending", 0},
      {"BvArsredovisningFile", "has_text", DefaultKind::Bool, "", 0},
      {"BvArsredovisningFile", "parse_status", DefaultKind::Text, "pending", 0},
      {"BvArsredovisningParsed", "amendment_seq", DefaultKind::Int, "", 0},
      {"BvArsredovisningRevision", "opinion_type", DefaultKind::Text, "unknown", 0},
      {"BvCompany", "registreringsland", DefaultKind::Text, "SE", 0},
      {"BvCompanyArchive", "registreringsland", DefaultKind::Text, "SE", 0},
      {"DnsRecord", "class", DefaultKind::Text, "IN", 0},
      {"DnsSyncHistory", "status", DefaultKind::Text, "running", 0},
      {"DnsZone", "sync_status", DefaultKind::Text, "idle", 0},
      {"DnsZone", "total_records", DefaultKind::Int, "", 0},
      {"DnsZone", "total_domains", DefaultKind::Int, "", 0},
      {"LmAddress", "avviker_fran_standarden", DefaultKind::Bool, "", 0},
      {"LmAddressArchive", "avviker_fran_standarden", DefaultKind::Bool, "", 0},
      {"LmKommun", "dataset_version", DefaultKind::Text, "aktuell", 0},
      {"LmLan", "dataset_version", DefaultKind::Text, "aktuell", 0},
      {"LmRike", "dataset_version", DefaultKind::Text, "aktuell", 0},
      {"LmProperty", "osakert_lage", DefaultKind::Bool, "", 0},
      {"LmPropertyArchive", "osakert_lage", DefaultKind::Bool, "", 0},
      {"ScbForetag", "momsreg", DefaultKind::Bool, "", 0},
      {"ScbForetag", "f_skatt", DefaultKind::Bool, "", 0},
      {"ScbForetag", "arbetsgivarreg", DefaultKind::Bool, "", 0},
      {"ScbForetag", "reklamsparr", DefaultKind::Bool, "", 0},
      {"ScbForetagArchive", "momsreg", DefaultKind::Bool, "", 0},
      {"ScbForetagArchive", "f_skatt", DefaultKind::Bool, "", 0},
      {"ScbForetagArchive", "arbetsgivarreg", DefaultKind::Bool, "", 0},
      {"ScbForetagArchive", "reklamsparr", DefaultKind::Bool, "", 0},
  };
  std::size_t constants = 0;
  for (const Entity* e : Entities()) {
    for (const Field& f : e->fields) constants += f.def.constant();
  }
  EXPECT_EQ(constants, cases.size()) << "a constant default was added or lost";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entity) + "." + std::string(c.field));
    const Field* f = entity(c.entity).field(c.field);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->def.kind, c.kind);
    EXPECT_EQ(f->def.text, c.text);
    EXPECT_EQ(f->def.integer, c.integer);
    EXPECT_FALSE(f->def.boolean);  // every boolean default is false
  }
  // Archives that leave out a main entity's default.
  EXPECT_EQ(entity("DnsRecordArchive").field("class")->def.kind, DefaultKind::None);
  EXPECT_EQ(entity("LmKommunArchive").field("dataset_version")->def.kind, DefaultKind::None);
  EXPECT_TRUE(entity("LmKommunArchive").field("dataset_version")->optional());
}

}  // namespace
}  // namespace dv::entity::schema
