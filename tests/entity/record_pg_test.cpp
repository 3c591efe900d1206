// Records scanned from real rows: NULLs in every kind of column, JSON values and a malformed
// one, times in the zone the database gives them, an enumeration text outside its values, and
// columns that are none of the entity's own.
#include <gtest/gtest.h>

#include "entity/bvarsredovisningfile_ops.h"
#include "entity/bvcompany_ops.h"
#include "entity/client.h"
#include "entity/dnszone_ops.h"
#include "entity/record.h"
#include "entity/scbforetagapi_ops.h"
#include "entity/scbforetagchangelog_ops.h"
#include "support/entity_db.h"

namespace dv::entity {
namespace {

using testsupport::EntityDB;

// Reads rows written with plain SQL, so that the columns left out of the insert are NULL and the
// scan has to deal with them. A NULL becomes an absent optional in a nillable field and an empty
// string in an optional text field, where it can no longer be told from stored empty text.
TEST(RecordScan, NullsReadAsZeroOrAbsent) {
  EntityDB t;
  t.db.Exec(
      "INSERT INTO dns.zones (zone_name, source, sync_status, total_records, total_domains, "
      "created_at, updated_at) VALUES ('se', 'iis_axfr', 'idle', 0, 0, now(), now())");
  auto z = t.client.dns_zone.Query().Only(Context());
  ASSERT_TRUE(z.ok()) << z.error().Message();
  EXPECT_EQ(z->zone_name, "se");
  EXPECT_FALSE(z->soa_serial.has_value());  // nillable: absent
  EXPECT_FALSE(z->last_sync_at.has_value());
  EXPECT_TRUE(z->soa_mname.empty());  // optional text: empty
  EXPECT_TRUE(z->last_sync_error.empty());
  EXPECT_EQ(z->source, dnszone::kSourceIisAxfr);
  const std::string s = z->String();
  // The gap between the two commas is the absent soa_serial: a nillable field without a value
  // prints neither its name nor a value, but keeps its separator.
  EXPECT_NE(s.find("zone_name=se, source=iis_axfr, , soa_mname=, "), std::string::npos) << s;
}

TEST(RecordScan, JSONValuesAndAMalformedOne) {
  EntityDB t;
  Context ctx;
  t.db.Exec(
      "INSERT INTO scb.foretag_api (pe_org_nr, sni_koder, content_hash, created_at, updated_at) "
      "VALUES ('1', '[{\"kod\":\"62010\",\"kod_med_punkt\":\"62.010\",\"text\":\"Data\","
      "\"avdelning_kod\":\"J\",\"avdelning_text\":\"Info\"}]', 'h', now(), now()), "
      "('2', NULL, 'h', now(), now()), ('3', 'null', 'h', now(), now())");
  // The checks below go by index, so the order must be fixed. Row 1 holds a list, row 2 an SQL
  // NULL and row 3 the JSON value null; the last two both read as an empty list.
  auto rows = t.client.scb_foretag_api.Query().Order(scbforetagapi::ByPeOrgNr()).All(ctx);
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  ASSERT_EQ(rows->size(), 3u);
  ASSERT_EQ((*rows)[0].sni_koder.size(), 1u);
  EXPECT_EQ((*rows)[0].sni_koder[0].kod_med_punkt, "62.010");
  EXPECT_TRUE((*rows)[1].sni_koder.empty());
  EXPECT_TRUE((*rows)[2].sni_koder.empty());

  // An object is valid JSON, so the database accepts it. Only the scan, which needs a list, can
  // refuse it, and it fails the whole query with the column named.
  t.db.Exec(
      "INSERT INTO scb.foretag_changelog (entity_id, natural_key, operation, changed_at, "
      "changed_fields) VALUES (1, 'k', 'UPDATE', now(), '{\"not\": \"a list\"}')");
  auto bad = t.client.scb_foretag_changelog.Query().All(ctx);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind(
                "scanning column changed_fields: unmarshal field changed_fields: ", 0),
            0u)
      << bad.error().Message();
}

TEST(RecordScan, TimesKeepTheDatabasesZone) {
  EntityDB t;
  Context ctx;
  t.db.Exec("ALTER DATABASE \"" + t.db.Name() + "\" SET timezone = 'Europe/Stockholm'");
  // One time falls in summer and one in winter, so the two columns of the same row must come back
  // with different offsets.
  t.db.Exec(
      "INSERT INTO bolagsverket.companies (org_nr, registreringsland, content_hash, "
      "registreringsdatum, created_at, updated_at) VALUES ('5560001234', 'SE', 'h', "
      "'2024-07-01 10:00:00+00', '2024-01-15 23:30:00.25+00', now())");
  // A fresh pool: the setting applies to new sessions.
  t.Reopen();
  auto c = t.client.bv_company.Query().Only(ctx);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(c->registreringsdatum.offset, 2 * 3600);  // summer time
  EXPECT_EQ(c->created_at.offset, 3600);
  // 23:30 UTC plus one hour is 00:30 on the next day, so the date moves too. The fraction .25 is
  // kept apart as 250000000 nanoseconds.
  EXPECT_EQ(common::FormatDatetime(c->created_at), "2024-01-16 00:30:00");
  EXPECT_EQ(c->created_at.nanos, 250000000);
  EXPECT_NE(c->String().find("created_at=Tue Jan 16 00:30:00 2024"), std::string::npos)
      << c->String();
}

// Scanning does not check an enumeration's text against its values. An unknown one is kept as
// stored and still prints, so code that depends on the value has to ask Valid first.
TEST(RecordScan, StoredEnumerationTextOutsideItsValuesIsKept) {
  EntityDB t;
  t.db.Exec(
      "INSERT INTO bolagsverket.arsredovisning_files (org_nr, fiscal_year, pdf_filename, "
      "storage_path, has_text, parse_status, created_at, updated_at) VALUES ('1', '2023', 'f', "
      "'p', false, 'archived', now(), now())");
  auto f = t.client.bv_arsredovisning_file.Query().Only(Context());
  ASSERT_TRUE(f.ok()) << f.error().Message();
  EXPECT_EQ(f->parse_status.String(), "archived");
  EXPECT_FALSE(f->parse_status.Valid());
  EXPECT_NE(f->String().find("parse_status=archived,"), std::string::npos);
}

// Assigns a hand-written SELECT to a record. Columns that match the record's fields fill them, the
// foreign key included, and the rest are kept by name for Value.
TEST(RecordScan, OtherColumnsAreSelectedValues) {
  EntityDB t;
  Context ctx;
  BvArsredovisningFile rec;
  const RecordType& type = RecordTypeOf(schema::EntityId::kBvArsredovisningFile);
  // The casts fix the column types the scan sees. An int column such as n is still read as a
  // 64-bit integer.
  Status st = t.pg->Query(
      ctx,
      "SELECT 7::bigint AS id, 'x' AS org_nr, 2::int AS n, 1.5::float8 AS f, true AS b, "
      "'2024-01-02 03:04:05+00'::timestamptz AS ts, 'txt' AS s, NULL::int AS gone, "
      "12::bigint AS bv_arsredovisning_download_files",
      {}, [&](const sql::Row& row) { return AssignRow(type, &rec, row); });
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(rec.id, 7);
  EXPECT_EQ(rec.org_nr, "x");
  EXPECT_EQ(rec.bv_arsredovisning_download_files, std::optional<std::int64_t>(12));
  EXPECT_EQ(std::get<std::int64_t>(rec.Value("n")->value), 2);
  EXPECT_EQ(std::get<double>(rec.Value("f")->value), 1.5);
  EXPECT_EQ(std::get<bool>(rec.Value("b")->value), true);
  // The clock time equals that of the literal only while the session's zone has no offset from
  // UTC, since times keep the zone of the session.
  EXPECT_EQ(common::FormatDatetime(std::get<common::Timestamp>(rec.Value("ts")->value)),
            "2024-01-02 03:04:05");
  EXPECT_EQ(std::get<std::string>(rec.Value("s")->value), "txt");
  // A selected NULL is a value that is null, while a name that was not in the query, such as m
  // below, is an error.
  EXPECT_TRUE(rec.Value("gone")->Null());
  EXPECT_EQ(rec.Value("m").error().Message(), "m value was not selected");
  // Extra columns are not printed.
  EXPECT_EQ(rec.String().find("n="), std::string::npos);
}

}  // namespace
}  // namespace dv::entity
