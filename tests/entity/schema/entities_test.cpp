// The 42 declared entities: their order, names and roles, and per entity the attributes of its
// fields (counts, which are required without default, not empty, nillable, defaulted to now,
// enumerations and JSON value types), as tables over the descriptors.
#include "entity/schema/entities.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "entity/internal/schema_config.h"

namespace dv::entity::schema {
namespace {

// Splits "a b c" into its words.
std::vector<std::string> Words(std::string_view s) {
  // The copy into a std::string is needed because istringstream does not take a string_view here.
  std::istringstream in{std::string(s)};
  std::vector<std::string> out;
  // Extraction skips runs of blanks, and an empty or blank text yields no words. That is why "" in
  // the tables below stands for an empty list of fields rather than for one field with an empty
  // name.
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The names of the fields for which pred holds, in declaration order.
template <typename Pred>
std::vector<std::string> FieldsWhere(const Entity& e, Pred pred) {
  // The result keeps the order of e.fields, and callers compare it with == against Words(...), so
  // a test fails on a changed field order as well as on a missing or extra name.
  std::vector<std::string> out;
  for (const Field& f : e.fields) {
    if (pred(f)) out.emplace_back(f.name);
  }
  return out;
}

// Throws instead of using ASSERT_NE, since the fatal gtest macros work only in functions returning
// void. A misspelt name in a table thus ends that test with the name in the message, and callers
// can use the reference without a null check.
const Entity& EntityNamed(std::string_view name) {
  const Entity* e = FindEntity(name);
  if (e == nullptr) throw std::runtime_error("no entity " + std::string(name));
  return *e;
}

// One row of expectations for one entity. The three lists are names separated by blanks, in
// declaration order, and are split by Words when compared. The views point at string literals, so
// the rows own no text.
struct EntityFacts {
  std::string_view name;
  // Counts every field of the descriptor, including those that appear in none of the three lists
  // below.
  std::size_t fields;
  Role role;
  std::string_view required;  // required fields without a default: a create must set them
  // Independent of required: BvArsredovisningDownload must be given zip_url and zip_date too, but
  // lists just zip_filename here.
  std::string_view not_empty;
  // A field named here must also be optional; FieldsByEntity checks that on the descriptor itself,
  // so this list and required do not need to be compared with each other.
  std::string_view nillable;
};

// Shared by all twelve change log rows. The operation enumeration has no default, so it belongs to
// the values a create must set, while changed_at is absent because it defaults to now.
constexpr std::string_view kLogRequired = "entity_id natural_key operation";

// The position of a row must equal the numeric id of its entity, as AllFortyTwoInEntityOrder uses
// one index for both. A new entity therefore goes in at its sorted place, not at the end, and also
// changes the field total, the role counts and the counts per schema checked further down.
const std::vector<EntityFacts> kFacts = {
    {"BvArsredovisningDownload", 11, Role::kStandalone, "zip_filename zip_url zip_date",
     "zip_filename", ""},
    {"BvArsredovisningFile", 14, Role::kStandalone, "org_nr fiscal_year pdf_filename storage_path",
     "org_nr pdf_filename", ""},
    {"BvArsredovisningParsed", 18, Role::kStandalone, "org_nr fiscal_year report_uuid",
     "org_nr report_uuid", ""},
    {"BvArsredovisningRevision", 13, Role::kStandalone, "org_nr fiscal_year report_uuid",
     "org_nr report_uuid", ""},
    {"BvCompany", 24, Role::kMain, "org_nr content_hash", "org_nr", "deleted_at"},
    {"BvCompanyArchive", 25, Role::kArchive, "original_id org_nr content_hash created_at updated_at",
     "org_nr", ""},
    {"BvCompanyChangelog", 9, Role::kChangelog, kLogRequired, "natural_key", ""},
    {"DnsRecord", 19, Role::kMain, "zone_id zone_name name ttl type rdata content_hash rdata_hash",
     "zone_name name type rdata", "rdata_priority fqdn_labels source_serial deleted_at"},
    {"DnsRecordArchive", 22, Role::kArchive,
     "original_id zone_id zone_name name ttl class type rdata content_hash rdata_hash created_at "
     "updated_at",
     "zone_name name type rdata", "rdata_priority fqdn_labels source_serial archived_serial"},
    {"DnsRecordChangelog", 10, Role::kChangelog, kLogRequired, "natural_key", "source_serial"},
    {"DnsSyncHistory", 17, Role::kStandalone, "zone_id zone_name source", "zone_name",
     "completed_at duration_ms previous_serial new_serial records_total records_inserted "
     "records_updated records_deleted records_unchanged source_size_bytes"},
    {"DnsZone", 20, Role::kStandalone, "zone_name source", "zone_name",
     "soa_serial soa_refresh soa_retry soa_expire soa_minimum last_check_at last_sync_at "
     "last_sync_duration_ms last_sync_record_count"},
    {"LmAddress", 31, Role::kMain, "objekt_identitet kommunkod content_hash",
     "objekt_identitet kommunkod", "lagestillaggsnummer postnummer deleted_at"},
    {"LmAddressArchive", 35, Role::kArchive,
     "original_id objekt_identitet kommunkod content_hash created_at updated_at",
     "objekt_identitet kommunkod", "lagestillaggsnummer postnummer"},
    {"LmAddressChangelog", 9, Role::kChangelog, kLogRequired, "natural_key", ""},
    {"LmBuilding", 25, Role::kMain, "objekt_identitet kommunkod content_hash",
     "objekt_identitet kommunkod",
     "lagesosakerhet_plan lagesosakerhet_hojd objektversion objekttypnr husnummer deleted_at"},
    {"LmBuildingArchive", 29, Role::kArchive,
     "original_id objekt_identitet kommunkod content_hash created_at updated_at",
     "objekt_identitet kommunkod",
     "lagesosakerhet_plan lagesosakerhet_hojd objektversion objekttypnr husnummer"},
    {"LmBuildingChangelog", 9, Role::kChangelog, kLogRequired, "natural_key", ""},
    {"LmKommun", 24, Role::kMain, "objekt_identitet kommunkod content_hash",
     "objekt_identitet kommunkod", "objektversion landareal vattenareal totalareal deleted_at"},
    {"LmKommunArchive", 28, Role::kArchive,
     "original_id objekt_identitet kommunkod content_hash created_at updated_at",
     "objekt_identitet kommunkod", "objektversion landareal vattenareal totalareal"},
    {"LmKommunChangelog", 9, Role::kChangelog, kLogRequired, "natural_key", ""},
    {"LmLan", 24, Role::kMain, "objekt_identitet lanskod content_hash", "objekt_identitet lanskod",
     "objektversion landareal vattenareal totalareal deleted_at"},
    {"LmLanArchive", 28, Role::kArchive,
     "original_id objekt_identitet lanskod content_hash created_at updated_at",
     "objekt_identitet lanskod", "objektversion landareal vattenareal totalareal"},
    {"LmLanChangelog", 9, Role::kChangelog, kLogRequired, "natural_key", ""},
    {"LmPlaceName", 16, Role::kMain, "ortnamn content_hash", "ortnamn",
     "lopnummer nkoordinat ekoordinat deleted_at"},
    {"LmPlaceNameArchive", 20, Role::kArchive,
     "original_id ortnamn content_hash created_at updated_at", "ortnamn",
     "lopnummer nkoordinat ekoordinat"},
    {"LmPlaceNameChangelog", 9, Role::kChangelog, kLogRequired, "natural_key", ""},
    {"LmProperty", 19, Role::kMain, "objekt_identitet kommunkod content_hash",
     "objekt_identitet kommunkod", "enhet omradesnummer deleted_at"},
    {"LmPropertyArchive", 23, Role::kArchive,
     "original_id objekt_identitet kommunkod content_hash created_at updated_at",
     "objekt_identitet kommunkod", "enhet omradesnummer"},
    {"LmPropertyChangelog", 9, Role::kChangelog, kLogRequired, "natural_key", ""},
    {"LmRike", 23, Role::kMain, "objekt_identitet landskod content_hash",
     "objekt_identitet landskod", "objektversion landareal vattenareal totalareal deleted_at"},
    {"LmRikeArchive", 27, Role::kArchive,
     "original_id objekt_identitet landskod content_hash created_at updated_at",
     "objekt_identitet landskod", "objektversion landareal vattenareal totalareal"},
    {"LmRikeChangelog", 9, Role::kChangelog, kLogRequired, "natural_key", ""},
    {"ScbArbetsstalle", 50, Role::kMain, "cfar_nr pe_org_nr content_hash", "cfar_nr pe_org_nr",
     "deleted_at"},
    {"ScbArbetstalleArchive", 53, Role::kArchive,
     "original_id cfar_nr pe_org_nr content_hash created_at updated_at", "cfar_nr pe_org_nr", ""},
    {"ScbArbetstalleChangelog", 10, Role::kChangelog, kLogRequired, "natural_key", ""},
    {"ScbForetag", 28, Role::kMain, "pe_org_nr content_hash", "pe_org_nr", "deleted_at"},
    {"ScbForetagAPI", 62, Role::kMain, "pe_org_nr content_hash", "pe_org_nr", "deleted_at"},
    {"ScbForetagAPIArchive", 65, Role::kArchive,
     "original_id pe_org_nr content_hash created_at updated_at", "pe_org_nr", ""},
    {"ScbForetagAPIChangelog", 9, Role::kChangelog, kLogRequired, "natural_key", ""},
    {"ScbForetagArchive", 31, Role::kArchive,
     "original_id pe_org_nr content_hash created_at updated_at", "pe_org_nr", ""},
    {"ScbForetagChangelog", 9, Role::kChangelog, kLogRequired, "natural_key", ""},
};

// Ties together the three ways to reach a descriptor: by position in Entities(), by id through
// Describe, and by name through FindEntity.
TEST(Entities, AllFortyTwoInEntityOrder) {
  // Both sizes are fatal checks because the loop indexes Entities() and kFacts with the same i; a
  // shorter list would otherwise be read past its end.
  ASSERT_EQ(Entities().size(), kEntityCount);
  ASSERT_EQ(kFacts.size(), kEntityCount);
  for (std::size_t i = 0; i < kFacts.size(); ++i) {
    const Entity& e = *Entities()[i];
    EXPECT_EQ(e.name, kFacts[i].name);
    EXPECT_EQ(static_cast<std::size_t>(e.id), i);
    // Compares addresses, not contents: Describe has to return the very object listed in
    // Entities(), not an equal copy.
    EXPECT_EQ(&Describe(e.id), &e);
    if (i > 0) {
      // Upper case sorts before lower case, so ScbForetagAPIChangelog comes before
      // ScbForetagArchive: after the common "ScbForetagA", 'P' is 0x50 and 'r' is 0x72. A sort
      // that ignores case would put them the other way round.
      EXPECT_LT(Entities()[i - 1]->name, e.name);  // byte-wise ascending
    }
  }
  // An unknown name gives null rather than an error, which is what EntityNamed turns into its
  // exception.
  EXPECT_EQ(FindEntity("NoSuchEntity"), nullptr);
}

// Compares each descriptor with its row in kFacts. The checks in the loop are non-fatal, so one
// run reports every differing entity, with the trace naming it.
TEST(Entities, FieldsByEntity) {
  std::size_t total = 0;
  for (const EntityFacts& want : kFacts) {
    SCOPED_TRACE(std::string(want.name));
    const Entity& e = EntityNamed(want.name);
    total += e.fields.size();
    EXPECT_EQ(e.fields.size(), want.fields);
    EXPECT_EQ(e.role, want.role);
    // Both conditions matter. created_at is in the list for BvCompanyArchive, where the caller
    // must supply it, but not for BvCompany, where it defaults to now. Likewise DnsZone lists
    // source but not sync_status, which starts as "idle".
    EXPECT_EQ(
        FieldsWhere(
            e, [](const Field& f) { return f.Required() && f.def.kind == DefaultKind::kNone; }),
        Words(want.required));
    EXPECT_EQ(FieldsWhere(e, [](const Field& f) { return f.NotEmpty(); }), Words(want.not_empty));
    EXPECT_EQ(FieldsWhere(e, [](const Field& f) { return f.Nillable(); }), Words(want.nillable));
    for (const Field& f : e.fields) {
      // Reads as "nillable implies optional": a field that may hold null must not be demanded on
      // create. The reverse is not required.
      EXPECT_TRUE(!f.Nillable() || f.Optional()) << f.name;
      // Holds in both directions: a text field must have a positive limit, and a field of another
      // kind must have none.
      EXPECT_EQ(f.limit > 0, f.kind == Kind::kString) << f.name;
    }
  }
  // The sum of the counts in kFacts. Adding one field means raising both the count in its row and
  // this number, for example to 935.
  EXPECT_EQ(total, 934u);
}

// Bookkeeping: the main entity ends with content_hash, its source, created_at, updated_at and
// deleted_at; created_at is immutable and set to now, updated_at also on every update. Archive
// rows take their times from the archived version; archive and change rows record their own.
TEST(Entities, TimeDefaultsAndImmutability) {
  for (const Entity* e : Entities()) {
    SCOPED_TRACE(std::string(e->name));
    // The three lists are taken up front for every entity, so that each role below states its
    // complete expectation, including the lists that must be empty.
    auto now = FieldsWhere(*e, [](const Field& f) { return f.def.kind == DefaultKind::kNow; });
    auto on_update = FieldsWhere(*e, [](const Field& f) { return f.update_default_now; });
    auto immutable = FieldsWhere(*e, [](const Field& f) { return f.Immutable(); });
    switch (e->role) {
      case Role::kArchive:
        // An archive row also has created_at and updated_at, but they must not default to now, or
        // a copied version would lose its original times. In kFacts they are therefore among the
        // required fields.
        EXPECT_EQ(now, Words("archived_at"));
        EXPECT_TRUE(on_update.empty());
        EXPECT_TRUE(immutable.empty());
        break;
      case Role::kChangelog:
        EXPECT_EQ(now, Words("changed_at"));
        EXPECT_TRUE(on_update.empty());
        EXPECT_TRUE(immutable.empty());
        break;
      // Takes the main and the standalone entities, which share one set of rules apart from the
      // exception below.
      default:
        // A sync run is timed by started_at instead of created_at and updated_at, and none of its
        // fields is immutable or refreshed on update.
        if (e->name == "DnsSyncHistory") {
          EXPECT_EQ(now, Words("started_at"));
          EXPECT_TRUE(on_update.empty());
          EXPECT_TRUE(immutable.empty());
        } else {
          EXPECT_EQ(now, Words("created_at updated_at"));
          EXPECT_EQ(on_update, Words("updated_at"));
          EXPECT_EQ(immutable, Words("created_at"));
        }
    }
    if (e->role == Role::kMain) {
      // Fatal, so that back() below is not called on an empty list of fields.
      ASSERT_GE(e->fields.size(), 3u);
      // The position is checked as well as the name: deleted_at has to stay the last field of a
      // main entity, so new fields go before it.
      EXPECT_EQ(e->fields.back().name, "deleted_at");
      EXPECT_NE(e->Field("content_hash"), nullptr);
    }
  }
}

TEST(Entities, Enumerations) {
  // values lists the texts in their declared order, and def is "" where the field has no default
  // text. type is not unique across entities: Source occurs in both DnsSyncHistory and DnsZone, so
  // a field is identified by entity and field together.
  struct Enum {
    std::string_view entity, field, type, values, def;
  };
  std::vector<Enum> want = {
      {"BvArsredovisningDownload", "download_status", "DownloadStatus",
       "pending downloading downloaded extracting extracted failed", "pending"},
      {"BvArsredovisningFile", "parse_status", "ParseStatus",
       "pending extracting extracted parsing parsed failed skipped", "pending"},
      {"BvArsredovisningRevision", "opinion_type", "OpinionType",
       "unqualified qualified adverse disclaimer unknown", "unknown"},
      {"DnsSyncHistory", "source", "Source", "iis_axfr czds", ""},
      {"DnsSyncHistory", "status", "Status", "running completed failed", "running"},
      {"DnsZone", "source", "Source", "iis_axfr czds", ""},
      {"DnsZone", "sync_status", "SyncStatus", "idle syncing failed", "idle"},
  };
  for (const Entity* e : Entities()) {
    // Every change log has the same operation enumeration, so its twelve rows are generated. With
    // the seven above, that makes 19 expected enumerations.
    if (e->role == Role::kChangelog)
      want.push_back({e->name, "operation", "Operation", "INSERT UPDATE DELETE", ""});
  }
  std::set<std::string> found;
  for (const Entity* e : Entities()) {
    for (const Field& f : e->fields) {
      if (f.kind == Kind::kEnum) found.insert(std::string(e->name) + "." + std::string(f.name));
    }
  }
  // Catches enumerations that are missing from the table. The loop below shows that each expected
  // field exists and is an enumeration; with equal counts and no repeated row, there can be no
  // others.
  EXPECT_EQ(found.size(), want.size());
  for (const Enum& w : want) {
    SCOPED_TRACE(std::string(w.entity) + "." + std::string(w.field));
    const Field* f = EntityNamed(w.entity).Field(w.field);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->kind, Kind::kEnum);
    EXPECT_EQ(f->enum_type, w.type);
    EXPECT_EQ(std::vector<std::string>(f->enum_values.begin(), f->enum_values.end()),
              Words(w.values));
    // Anything but a text default is compared as "", which matches the rows for source and
    // operation. The same fields turn up in the required lists of kFacts for that reason.
    EXPECT_EQ(f->def.kind == DefaultKind::kText ? f->def.text : "", w.def);
  }
}

TEST(Entities, JSONValueTypes) {
  // Keyed by "Entity.field". The key differs between a company and its archive: BvCompany has
  // organisationsnamn_alla where BvCompanyArchive has organisationsnamn, with the same value type.
  std::map<std::string, JSONType> want = {
      {"BvArsredovisningParsed.financials", JSONType::kMap},
      {"BvArsredovisningRevision.metadata", JSONType::kMap},
      {"BvCompany.organisationsnamn_alla", JSONType::kOrgNames},
      {"BvCompany.avveckling_omstrukturering", JSONType::kAvvOmstrs},
      {"BvCompanyArchive.organisationsnamn", JSONType::kOrgNames},
      {"BvCompanyArchive.avveckling_omstrukturering", JSONType::kAvvOmstrs},
      {"ScbArbetsstalle.sni_koder", JSONType::kSNIKoder},
      {"ScbArbetstalleArchive.sni_koder", JSONType::kSNIKoder},
      {"ScbForetagAPI.sni_koder", JSONType::kSNIKoder},
      {"ScbForetagAPIArchive.sni_koder", JSONType::kSNIKoder},
  };
  for (const Entity* e : Entities()) {
    // The names of the changed fields are stored as a JSON list of texts in each change log.
    if (e->role == Role::kChangelog)
      want[std::string(e->name) + ".changed_fields"] = JSONType::kStrings;
  }
  std::map<std::string, JSONType> found;
  for (const Entity* e : Entities()) {
    for (const Field& f : e->fields) {
      // A JSON field must name its value type, and a field of another kind must leave it at kNone,
      // so either property can be relied on to tell the other.
      EXPECT_EQ(f.kind == Kind::kJSON, f.json != JSONType::kNone) << e->name << "." << f.name;
      if (f.kind == Kind::kJSON) found[std::string(e->name) + "." + std::string(f.name)] = f.json;
    }
  }
  // Comparing whole maps reports missing, surplus and wrongly typed fields at once.
  EXPECT_EQ(found, want);
}

TEST(Entities, Names) {
  struct Case {
    std::string_view entity, label, package, table, schema;
  };
  // Chosen where a simple rule could go wrong. API stays one word in the label, giving
  // scb_foretag_api, and the package has no separators at all. The table does not follow from the
  // entity name: LmPlaceName is stored in placenames, and ScbArbetstalleChangelog in
  // arbetsstalle_changelog, with a double s.
  const std::vector<Case> cases = {
      {"BvArsredovisningFile", "bv_arsredovisning_file", "bvarsredovisningfile",
       "arsredovisning_files", "bolagsverket"},
      {"ScbForetagAPI", "scb_foretag_api", "scbforetagapi", "foretag_api", "scb"},
      {"ScbForetagAPIArchive", "scb_foretag_api_archive", "scbforetagapiarchive",
       "foretag_api_archive", "scb"},
      {"LmPlaceName", "lm_place_name", "lmplacename", "placenames", "lantmateriet"},
      {"ScbArbetstalleChangelog", "scb_arbetstalle_changelog", "scbarbetstallechangelog",
       "arbetsstalle_changelog", "scb"},
      {"DnsSyncHistory", "dns_sync_history", "dnssynchistory", "sync_history", "dns"},
  };
  for (const Case& c : cases) {
    const Entity& e = EntityNamed(c.entity);
    EXPECT_EQ(e.label, c.label);
    EXPECT_EQ(e.package, c.package);
    EXPECT_EQ(e.table, c.table);
    EXPECT_EQ(e.schema, c.schema);
  }
  struct Member {
    std::string_view entity, field, member;
  };
  // The member is the field name in camel case, with id, url, uuid and ttl written in capitals:
  // zip_url becomes ZipURL. sni gets no such treatment, so sni_kod_1 becomes SniKod1, and digits
  // stay where they are.
  const std::vector<Member> members = {
      {"BvCompanyChangelog", "entity_id", "EntityID"},
      {"BvArsredovisningDownload", "zip_url", "ZipURL"},
      {"BvArsredovisningParsed", "report_uuid", "ReportUUID"},
      {"DnsRecord", "ttl", "TTL"},
      {"ScbForetag", "sni_kod_1", "SniKod1"},
      {"ScbForetag", "f_skatt", "FSkatt"},
      {"BvCompanyArchive", "original_id", "OriginalID"},
      {"LmBuilding", "byggnadsnamn2", "Byggnadsnamn2"},
  };
  for (const Member& m : members) {
    const Field* f = EntityNamed(m.entity).Field(m.field);
    ASSERT_NE(f, nullptr) << m.field;
    EXPECT_EQ(f->member, m.member);
  }
}

TEST(Entities, CompanionsBelongToTheirFamily) {
  // Main entity, then its archive and its change log. ScbArbetsstalle shows why a family is linked
  // by id and not by a common name prefix: its companions are spelt ScbArbetstalle, with a single
  // s.
  const std::map<std::string_view, std::pair<std::string_view, std::string_view>> families = {
      {"BvCompany", {"BvCompanyArchive", "BvCompanyChangelog"}},
      {"DnsRecord", {"DnsRecordArchive", "DnsRecordChangelog"}},
      {"ScbArbetsstalle", {"ScbArbetstalleArchive", "ScbArbetstalleChangelog"}},
      {"ScbForetagAPI", {"ScbForetagAPIArchive", "ScbForetagAPIChangelog"}},
  };
  for (const auto& [main, companions] : families) {
    const Entity& m = EntityNamed(main);
    EXPECT_EQ(EntityNamed(companions.first).family, m.id);
    EXPECT_EQ(EntityNamed(companions.second).family, m.id);
    // The companions' tables do follow from the main table by suffix, even where the entity names
    // differ in spelling.
    EXPECT_EQ(EntityNamed(companions.first).table, std::string(m.table) + "_archive");
    EXPECT_EQ(EntityNamed(companions.second).table, std::string(m.table) + "_changelog");
  }
  std::size_t mains = 0, standalone = 0;
  for (const Entity* e : Entities()) {
    // Adds the comparison's result as 0 or 1. The 12 mains and 6 standalone entities leave 24 of
    // the 42 for archives and change logs.
    mains += e->role == Role::kMain;
    standalone += e->role == Role::kStandalone;
    if (e->role == Role::kStandalone || e->role == Role::kMain) {
      // An entity that is nobody's companion is its own family, so family can be read for any of
      // these without a special value for "none".
      EXPECT_EQ(e->family, e->id);
    }
  }
  EXPECT_EQ(mains, 12u);
  EXPECT_EQ(standalone, 6u);
}

TEST(Entities, EdgesOfTheAnnualReports) {
  // ref is the name of the edge leading back from the target, column the foreign key behind the
  // edge, and holder the entity whose table has that column.
  struct Case {
    std::string_view entity, edge, target;
    Relation relation;
    bool inverse, unique;
    std::string_view ref, column, holder;
  };
  // Two relations, each seen from both ends. Both ends name the same column and the same holder,
  // and only inverse tells which side is the back reference. A download has many files, so the key
  // sits with the file; unique is false just for that edge, as the others lead to at most one row.
  const std::vector<Case> cases = {
      {"BvArsredovisningDownload", "files", "BvArsredovisningFile", Relation::kO2M, false, false,
       "download", "bv_arsredovisning_download_files", "BvArsredovisningFile"},
      {"BvArsredovisningFile", "download", "BvArsredovisningDownload", Relation::kM2O, true, true,
       "files", "bv_arsredovisning_download_files", "BvArsredovisningFile"},
      {"BvArsredovisningFile", "parsed", "BvArsredovisningParsed", Relation::kO2O, false, true,
       "file", "bv_arsredovisning_file_parsed", "BvArsredovisningParsed"},
      {"BvArsredovisningParsed", "file", "BvArsredovisningFile", Relation::kO2O, true, true,
       "parsed", "bv_arsredovisning_file_parsed", "BvArsredovisningParsed"},
  };
  std::size_t edges = 0;
  for (const Entity* e : Entities()) edges += e->edges.size();
  // With each case found below, an equal total means that no other entity has an edge.
  EXPECT_EQ(edges, cases.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entity) + "." + std::string(c.edge));
    const Edge* e = EntityNamed(c.entity).Edge(c.edge);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Describe(e->target).name, c.target);
    EXPECT_EQ(e->relation, c.relation);
    EXPECT_EQ(e->inverse, c.inverse);
    EXPECT_EQ(e->unique, c.unique);
    EXPECT_EQ(e->ref, c.ref);
    EXPECT_EQ(e->column, c.column);
    EXPECT_EQ(Describe(e->column_owner).name, c.holder);
  }
  // The foreign key must be listed by the holder of the column and not by the other end: file and
  // parsed have one each, download none.
  const Entity& file = EntityNamed("BvArsredovisningFile");
  ASSERT_EQ(file.foreign_keys.size(), 1u);
  EXPECT_EQ(file.foreign_keys[0], "bv_arsredovisning_download_files");
  ASSERT_EQ(EntityNamed("BvArsredovisningParsed").foreign_keys.size(), 1u);
  EXPECT_TRUE(EntityNamed("BvArsredovisningDownload").foreign_keys.empty());
}

TEST(Entities, FieldsOfEachEntityAreItsDescriptor) {
  // Equal data pointers show that the typed Fields() and the descriptor found by name share one
  // array, so an index taken from one is valid in the other.
  EXPECT_EQ(BvCompany::Fields().data(), EntityNamed("BvCompany").fields.data());
  EXPECT_EQ(ScbForetagChangelog::Fields().size(), 9u);
  EXPECT_EQ(ScbArbetstalleArchive::Fields().front().name, "original_id");
  // Pins two neighbouring positions in the middle of the list, so a field inserted before them
  // shows up here even if the names are unchanged.
  EXPECT_EQ(LmAddressArchive::Fields()[27].name, "geom_wkt");
  EXPECT_EQ(LmAddressArchive::Fields()[28].name, "content_hash");
  const Entity& address = EntityNamed("LmAddressArchive");
  EXPECT_EQ(address.FieldIndex("geom_wkt"), 27);
  // A missing field is reported as -1 by FieldIndex and as null by Field. deleted_at suits the
  // check because LmAddress has it and its archive does not.
  EXPECT_EQ(address.FieldIndex("deleted_at"), -1);
  EXPECT_EQ(address.Field("deleted_at"), nullptr);
}

TEST(SchemaConfig, DefaultSchemaOfEveryEntity) {
  // Left at its defaults, the configuration must agree with the schema stored in each descriptor.
  const internal::SchemaConfig config;
  std::map<std::string, std::size_t> per_schema;
  for (const Entity* e : Entities()) {
    EXPECT_EQ(config.Of(e->id), e->schema);
    ++per_schema[config.Of(e->id)];
    // Derives the expected schema from the name prefix; whatever is not Bv, Dns or Lm is taken to
    // be scb.
    const std::string prefix = e->name.substr(0, 2) == "Bv"    ? "bolagsverket"
                               : e->name.substr(0, 3) == "Dns" ? "dns"
                               : e->name.substr(0, 2) == "Lm"  ? "lantmateriet"
                                                               : "scb";
    EXPECT_EQ(e->schema, prefix) << e->name;
  }
  // The counts add up to 42. For example, lantmateriet has seven main entities with an archive and
  // a change log each, which makes 21, and bolagsverket has four standalone entities plus the
  // three of BvCompany.
  const std::map<std::string, std::size_t> want = {
      {"bolagsverket", 7}, {"dns", 5}, {"lantmateriet", 21}, {"scb", 9}};
  EXPECT_EQ(per_schema, want);
  EXPECT_EQ(config.scb_foretag_api_changelog, "scb");
}

}  // namespace
}  // namespace dv::entity::schema
