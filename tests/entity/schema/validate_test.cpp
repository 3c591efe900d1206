// The field checks and the constant defaults, as tables over the real declarations.
#include "entity/schema/validate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entity/schema/entities.h"

namespace dv::entity::schema {
namespace {

// Turns the null pointer of a failed lookup into an exception that carries the name, so a misspelt
// entity in a table is reported instead of dereferenced. The reference is to the declaration
// itself, not a copy.
const Entity& EntityNamed(std::string_view name) {
  const Entity* e = FindEntity(name);
  if (e == nullptr) throw std::runtime_error("no entity " + std::string(name));
  return *e;
}

// Repeats a whole byte sequence, which the std::string(n, c) constructor cannot do for a letter of
// two bytes. A count of zero or less gives an empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The bytes are spelled out so that the lengths in the table do not depend on the encoding of the
// source.
const std::string kOe = "\xC3\xB6";  // ö, two bytes in UTF-8
const std::string kAa = "\xC3\xA5";  // å

TEST(Validators, Messages) {
  EXPECT_EQ(kTooLong, "value is greater than the required length");
  EXPECT_EQ(kTooShort, "value is less than the required length");
  // The limit itself is allowed: with a maximum of 3, "abcd" fails and "abc" passes below. In the
  // same way a minimum of 1 refuses "" but takes a single space, since blanks count as content.
  auto r = MaxLen(3, "abcd");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), kTooLong);
  EXPECT_TRUE(r.error().Is(ErrorKind::kValidation));
  r = MinLen(1, "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), kTooShort);
  EXPECT_TRUE(MaxLen(3, "abc").ok());
  EXPECT_TRUE(MinLen(1, " ").ok());
}

// The rows name only the entity and field; the limits come from the declarations, so a changed
// declaration shows up here. Many rows sit right at a limit or one byte past it, which pins the
// exact number.
TEST(Validators, ByField) {
  struct Case {
    std::string_view entity, field;
    std::string value;
    // This both selects the branch in the loop below and gives the exact message to expect.
    std::string_view error;  // empty: accepted
  };
  // Lengths are counted in bytes, not characters. 246 letters plus four of two bytes make 254 and
  // pass, while 251 plus three make 257 and fail, although both have at most 254 characters. The
  // long DnsRecordChangelog key adds up to 255 + 1 + 255 + 1 + 20 + 1 + 64 = 597 bytes, over a
  // limit that still admits 512. An accepted empty value means that the field has no minimum
  // length.
  const std::vector<Case> cases = {
      {"BvCompany", "org_nr", "5560000000", ""},
      {"BvCompany", "org_nr", "195001011234", ""},
      {"BvCompany", "org_nr", "1950010112345", kTooLong},
      {"BvCompany", "org_nr", "", kTooShort},
      {"BvCompany", "organisationsnamn", Repeat("a", 246) + Repeat(kAa, 4), ""},        // 254 bytes
      {"BvCompany", "organisationsnamn", Repeat("a", 251) + Repeat(kOe, 3), kTooLong},  // 257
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
      {"LmAddress", "postort", Repeat("a", 99) + kOe, kTooLong},  // 100 characters, 101 bytes
      {"LmBuilding", "byggnadsnamn1", Repeat("a", 199) + kAa, kTooLong},
      {"LmBuilding", "huvudbyggnad", std::string(11, 'J'), kTooLong},
      {"LmKommun", "dataset_version", std::string(20, '2'), ""},
      {"LmKommun", "dataset_version", std::string(21, '2'), kTooLong},
      {"LmRike", "landskod", std::string(10, 'S'), ""},
      {"LmLan", "lanskod", "", kTooShort},
      {"LmProperty", "trakt", Repeat("a", 99) + kOe, kTooLong},
      {"LmPlaceName", "ortnamn", " ", ""},  // values are not trimmed
      {"LmPlaceName", "ortnamn", std::string(201, 'o'), kTooLong},
      {"LmPlaceNameChangelog", "natural_key", std::string(200, 'k'), ""},
      {"ScbForetag", "postnr", "123 45", ""},
      {"ScbForetag", "sni_kod_1", std::string(10, '1'), ""},
      {"ScbForetag", "postort", Repeat("a", 49) + kAa, kTooLong},
      {"ScbForetagArchive", "pe_org_nr", std::string(13, '1'), kTooLong},
      {"ScbForetagAPI", "post_ort", Repeat(kAa, 16), kTooLong},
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
    const Field* f = EntityNamed(c.entity).Field(c.field);
    // Field() gives a null pointer for an unknown name, so this must stop the test before the
    // dereference. It also ends the loop, and the rows after a misspelt field are then not
    // checked.
    ASSERT_NE(f, nullptr) << c.entity << "." << c.field;
    auto r = Validate(*f, c.value);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not asked
      // of a successful result.
      EXPECT_TRUE(r.ok()) << c.entity << "." << c.field << ": " << r.error().Message();
    } else {
      // Prints the size and not the value, since the values run to hundreds of bytes and the
      // length is what decides. The assertion also guards the error() call that follows.
      ASSERT_FALSE(r.ok()) << c.entity << "." << c.field << " accepted " << c.value.size()
                           << " bytes";
      EXPECT_EQ(r.error().Message(), c.error) << c.entity << "." << c.field;
    }
  }
}

// Walks every declared entity, so a new field is covered without a table row.
TEST(Validators, OnlyStringAndTextFieldsHaveThem) {
  for (const Entity* e : Entities()) {
    for (const Field& f : e->fields) {
      if (f.kind != Kind::kString && f.kind != Kind::kText) {
        EXPECT_FALSE(f.HasValidators()) << e->name << "." << f.name;
        // The long text passes because a field without validators has nothing to refuse it,
        // whatever its kind.
        EXPECT_TRUE(Validate(f, std::string(100000, 'x')).ok());
      }
      // A string field must carry at least one validator. Text fields are asserted neither way:
      // they may have some or none.
      if (f.kind == Kind::kString) {
        EXPECT_TRUE(f.HasValidators());
      }
    }
  }
}

TEST(Validators, Enumerations) {
  // The entity is passed along with the field because the error message begins with its name in
  // lower case.
  const Entity& file = EntityNamed("BvArsredovisningFile");
  const Field& status = *file.Field("parse_status");
  EXPECT_TRUE(ValidateEnum(file, status, "parsed").ok());
  auto r = ValidateEnum(file, status, "bogus");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "bvarsredovisningfile: invalid enum value for parse_status field: \"bogus\"");
  EXPECT_TRUE(r.error().Is(ErrorKind::kValidation));
  // The empty text is what a freshly constructed record holds, and it is not in the list. It is
  // refused like any other unknown value, so a default or a real value has to be in place before
  // this check. The quotes in the message keep the empty value visible.
  r = ValidateEnum(file, status, "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "bvarsredovisningfile: invalid enum value for parse_status field: \"\"");
  const Entity& log = EntityNamed("ScbForetagChangelog");
  EXPECT_FALSE(ValidateEnum(log, *log.Field("operation"), "insert").ok());  // compared exactly
  EXPECT_TRUE(ValidateEnum(log, *log.Field("operation"), "DELETE").ok());
}

TEST(Defaults, ConstantDefaults) {
  // Only the member that belongs to the kind carries a value: text for kText, integer for kInt.
  // The others stay "" and 0, and the loop compares them as well, so a default that fills the
  // wrong member is caught.
  struct Case {
    std::string_view entity, field;
    DefaultKind kind;
    std::string_view text;
    std::int64_t integer;
  };
  // Several archives repeat the default of their main entity and have rows of their own, because
  // each declaration is checked separately.
  const std::vector<Case> cases = {
      {"BvArsredovisningDownload", "file_count", DefaultKind::kInt, "", 0},
      {"BvArsredovisningDownload", "download_status", DefaultKind::kText, "pending", 0},
      {"BvArsredovisningFile", "has_text", DefaultKind::kBool, "", 0},
      {"BvArsredovisningFile", "parse_status", DefaultKind::kText, "pending", 0},
      {"BvArsredovisningParsed", "amendment_seq", DefaultKind::kInt, "", 0},
      {"BvArsredovisningRevision", "opinion_type", DefaultKind::kText, "unknown", 0},
      {"BvCompany", "registreringsland", DefaultKind::kText, "SE", 0},
      {"BvCompanyArchive", "registreringsland", DefaultKind::kText, "SE", 0},
      {"DnsRecord", "class", DefaultKind::kText, "IN", 0},
      {"DnsSyncHistory", "status", DefaultKind::kText, "running", 0},
      {"DnsZone", "sync_status", DefaultKind::kText, "idle", 0},
      {"DnsZone", "total_records", DefaultKind::kInt, "", 0},
      {"DnsZone", "total_domains", DefaultKind::kInt, "", 0},
      {"LmAddress", "avviker_fran_standarden", DefaultKind::kBool, "", 0},
      {"LmAddressArchive", "avviker_fran_standarden", DefaultKind::kBool, "", 0},
      {"LmKommun", "dataset_version", DefaultKind::kText, "aktuell", 0},
      {"LmLan", "dataset_version", DefaultKind::kText, "aktuell", 0},
      {"LmRike", "dataset_version", DefaultKind::kText, "aktuell", 0},
      {"LmProperty", "osakert_lage", DefaultKind::kBool, "", 0},
      {"LmPropertyArchive", "osakert_lage", DefaultKind::kBool, "", 0},
      {"ScbForetag", "momsreg", DefaultKind::kBool, "", 0},
      {"ScbForetag", "f_skatt", DefaultKind::kBool, "", 0},
      {"ScbForetag", "arbetsgivarreg", DefaultKind::kBool, "", 0},
      {"ScbForetag", "reklamsparr", DefaultKind::kBool, "", 0},
      {"ScbForetagArchive", "momsreg", DefaultKind::kBool, "", 0},
      {"ScbForetagArchive", "f_skatt", DefaultKind::kBool, "", 0},
      {"ScbForetagArchive", "arbetsgivarreg", DefaultKind::kBool, "", 0},
      {"ScbForetagArchive", "reklamsparr", DefaultKind::kBool, "", 0},
  };
  // Counting over all entities covers what the table cannot: a default that was added without a
  // row. The loop below then finds those that changed or disappeared. Since the count is compared
  // with the number of rows, a duplicated row would upset it.
  std::size_t constants = 0;
  for (const Entity* e : Entities()) {
    // Constant() is true for fields with a constant default, and adding the bool counts one for
    // each.
    for (const Field& f : e->fields) constants += f.def.Constant();
  }
  EXPECT_EQ(constants, cases.size()) << "a constant default was added or lost";
  for (const Case& c : cases) {
    // Names the row in the output of every failed check in this pass, so the checks themselves
    // need no message.
    SCOPED_TRACE(std::string(c.entity) + "." + std::string(c.field));
    const Field* f = EntityNamed(c.entity).Field(c.field);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->def.kind, c.kind);
    EXPECT_EQ(f->def.text, c.text);
    EXPECT_EQ(f->def.integer, c.integer);
    EXPECT_FALSE(f->def.boolean);  // every boolean default is false
  }
  // Archives that leave out a main entity's default.
  EXPECT_EQ(EntityNamed("DnsRecordArchive").Field("class")->def.kind, DefaultKind::kNone);
  // The main entity defaults this field to "aktuell" and the archive does not, so nothing constant
  // fills it there.
  EXPECT_EQ(EntityNamed("LmKommunArchive").Field("dataset_version")->def.kind, DefaultKind::kNone);
  // With no default to fall back on, the archive's field is optional and may be left out.
  EXPECT_TRUE(EntityNamed("LmKommunArchive").Field("dataset_version")->Optional());
}

}  // namespace
}  // namespace dv::entity::schema
