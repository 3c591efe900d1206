// The product layer's materialized views on a migrated database: each created empty with the
// unique index a concurrent refresh needs, and each, once refreshed over seeded registers,
// built from the active rows only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pg.h"

namespace dv::entity::migrate {
namespace {

using testsupport::PgDatabase;
using Rows = std::vector<std::vector<std::string>>;

// Checks the views in two states, each test on its own PgDatabase. The first test looks at them as
// the migrations leave them. The second calls Seed, refreshes each view plainly and then
// concurrently, and compares the contents with exact rows. The seeded rows are linked by company
// number, property reference and coordinates, and soft-deleted rows are placed where they would
// change a count or add a row if a view let them in. A change in Seed therefore usually changes
// several expectations. Both loops take the view names from this list.
const std::vector<std::string> kViews = {
    "bi_arbetsstallen",      "bi_company_financials_summary", "bi_company_locations_summary",
    "bi_company_properties_summary", "bi_domains",          "bi_fastighet_neighbor_summary",
    "bi_fastigheter",        "bi_prospects",                  "companies"};

TEST(ProductViews, EachIsEmptyUntilRefreshedAndHasAPlainUniqueIndex) {
  PgDatabase db;
  for (const auto& v : kViews) {
    // concat_ws writes a boolean as a single letter, so "m|f" reads as a materialized view that is
    // not populated.
    EXPECT_EQ(db.Value("SELECT concat_ws('|', relkind, relispopulated) FROM pg_class WHERE oid = "
                       "'dorvelanth." + v + "'::regclass"),
              "m|f")
        << v;
    // A unique index over plain columns, without a predicate: what CONCURRENTLY requires.
    EXPECT_NE(db.Value("SELECT count(*) FROM pg_index WHERE indrelid = 'dorvelanth." + v +
                       "'::regclass AND indisunique AND indpred IS NULL AND indexprs IS NULL"),
              "0")
        << v;
  }
}

void Seed(const PgDatabase& db) {
  // The second company is soft-deleted, but a live workplace below still carries its number.
  db.Exec(
      "INSERT INTO scb.foretag_api (pe_org_nr, foretagsnamn, sateskommun_kod, content_hash, "
      "deleted_at) VALUES ('165560000001', 'Acme AB', '0180', 'h', NULL), "
      "('165560000002', 'Borta AB', '0114', 'h', now())");
  // The first unit has a point inside property p1. The next two have no usable point, one through
  // NULL and one through empty strings. The fourth repeats the first point but is soft-deleted,
  // and the fifth belongs to the deleted company and has its own name.
  db.Exec(
      "INSERT INTO scb.arbetsstalle (cfar_nr, pe_org_nr, foretagsnamn, kommun_kod, startdatum, "
      "adress_ostkoord_sweref99, adress_nordkoord_sweref99, content_hash, deleted_at) VALUES "
      "('10000001', '165560000001', 'x', '0180', '2001-01-01', '674572', '6580743', 'h', NULL), "
      "('10000002', '165560000001', 'x', '0180', '2002-01-01', NULL, NULL, 'h', NULL), "
      "('10000003', '165560000001', 'x', '0114', '2003-01-01', '', '', 'h', NULL), "
      "('10000004', '165560000001', 'x', '1480', '2000-01-01', '674572', '6580743', 'h', now()), "
      "('10000005', '165560000002', 'Eget namn', '0114', NULL, NULL, NULL, 'h', NULL)");
  // Each square is 100 by 100 metres, hence 10000 in the area column. p1 and p2 share the edge at
  // 674600, the soft-deleted p3 overlaps both, and p4 lies far from the rest.
  db.Exec(
      "INSERT INTO lantmateriet.properties (objekt_identitet, registerenhetsreferens, kommunkod, "
      "trakt, block, enhet, content_hash, deleted_at, geom) VALUES "
      "('p1', 'r1', '0180', 'STORA', '1', 1, 'h', NULL, "
      " ST_MakeEnvelope(674500, 6580700, 674600, 6580800, 3006)), "
      "('p2', 'r2', '0180', 'STORA', '1', 2, 'h', NULL, "
      " ST_MakeEnvelope(674600, 6580700, 674700, 6580800, 3006)), "
      "('p3', 'r3', '0180', 'BORTA', '1', 1, 'h', now(), "
      " ST_MakeEnvelope(674550, 6580700, 674650, 6580800, 3006)), "
      "('p4', 'r4', '1480', 'LANGT', '9', 9, 'h', NULL, "
      " ST_MakeEnvelope(100000, 6400000, 100100, 6400100, 3006))");
  // Both buildings stand inside p1, but only b1 is live, so p1 must count one.
  db.Exec(
      "INSERT INTO lantmateriet.buildings (objekt_identitet, kommunkod, content_hash, deleted_at, "
      "geom) VALUES "
      "('b1', '0180', 'h', NULL, ST_Multi(ST_MakeEnvelope(674510, 6580710, 674520, 6580720, 3006))), "
      "('b2', '0180', 'h', now(), ST_Multi(ST_MakeEnvelope(674530, 6580730, 674540, 6580740, 3006)))");
  db.Exec(
      "INSERT INTO lantmateriet.addresses (objekt_identitet, kommunkod, "
      "registerenhetsreferens_objekt_identitet, content_hash, deleted_at) VALUES "
      "('a1', '0180', 'r1', 'h', NULL), ('a2', '0180', 'r1', 'h', NULL), "
      "('a3', '0180', 'r1', 'h', now())");
  db.Exec(
      "INSERT INTO bolagsverket.companies (org_nr, organisationsnamn, content_hash) VALUES "
      "('5560000001', 'Acme AB', 'h')");
  // Fiscal year 2023 has an original with revenue 200 and an amendment with 250. The last number
  // has no row in companies, which tests a report without a known name.
  db.Exec(
      "INSERT INTO bolagsverket.arsredovisning_parsed (org_nr, fiscal_year, report_uuid, "
      "amendment_seq, revenue) VALUES ('5560000001', '2022', 'u1', 0, 100), "
      "('5560000001', '2023', 'u2', 0, 200), ('5560000001', '2023', 'u3', 1, 250), "
      "('5560000009', '2021', 'u4', 0, 7)");
  db.Exec(
      "INSERT INTO dns.records (zone_id, zone_name, name, ttl, type, rdata, domain_name, "
      "content_hash, rdata_hash, deleted_at) SELECT 1, 'se', n, 3600, t, r, d, 'h', 'h', del "
      "FROM (VALUES ('acme.se.', 'NS', 'ns1.', 'acme.se', NULL::timestamptz), "
      "('acme.se.', 'NS', 'ns2.', 'acme.se', NULL), ('acme.se.', 'MX', '10 mx.', 'acme.se', NULL), "
      "('www.acme.se.', 'A', '192.0.2.1', 'acme.se', NULL), "
      "('acme.se.', 'A', '192.0.2.2', 'acme.se', now()), "
      "('gone.se.', 'NS', 'ns1.', 'gone.se', now()), "
      "('se.', 'SOA', 'soa', NULL, NULL)) AS v(n, t, r, d, del)");
  // Two associations refer to r1, but only the first is active, so the property must show that
  // one.
  db.Exec(
      "INSERT INTO dorvelanth.brf_registry (org_nr, name, is_active, fastighet_ref) VALUES "
      "('167696000001', 'Brf Ett', true, 'r1'), ('167696000002', 'Brf Tv\xC3\xA5', false, 'r1'), "
      "('167696000003', 'Brf Tre', true, 'r2')");
  db.Exec(
      "INSERT INTO dorvelanth.fiber_availability (fastighet_ref, provider, product_type) VALUES "
      "('r1', 'telia', 'fiber'), ('r1', 'ip-only', 'fiber')");
}

TEST(ProductViews, RefreshedFromActiveRowsAndRefreshableConcurrently) {
  PgDatabase db;
  Seed(db);
  for (const auto& v : kViews) {
    db.Exec("REFRESH MATERIALIZED VIEW dorvelanth." + v);
    // Works only after the plain refresh on the line above, since a concurrent refresh needs a
    // populated view.
    db.Exec("REFRESH MATERIALIZED VIEW CONCURRENTLY dorvelanth." + v);
  }

  // The units were seeded with the name 'x', yet show "Acme AB": the live company's name wins.
  // 10000005 falls back on its own name because its company is deleted.
  EXPECT_EQ(db.Rows("SELECT cfar_nr, foretagsnamn, (geom IS NOT NULL)::text FROM "
                    "dorvelanth.bi_arbetsstallen ORDER BY cfar_nr"),
            (Rows{{"10000001", "Acme AB", "true"},
                  {"10000002", "Acme AB", "false"},
                  {"10000003", "Acme AB", "false"},
                  {"10000005", "Eget namn", "false"}}));
  // Three live units lie in two municipalities, two of them in 0180, which becomes the main one.
  // The second company is still counted through its unit, but its name is missing.
  EXPECT_EQ(db.Rows("SELECT pe_org_nr, coalesce(foretagsnamn, '-'), workplace_count::text, "
                    "kommun_count::text, main_kommun_kod FROM "
                    "dorvelanth.bi_company_locations_summary ORDER BY pe_org_nr"),
            (Rows{{"165560000001", "Acme AB", "3", "2", "0180"},
                  {"165560000002", "-", "1", "1", "0114"}}));
  // The soft-deleted unit under the same point is not counted.
  EXPECT_EQ(db.Rows("SELECT pe_org_nr, located_workplace_count::text, property_count::text, "
                    "beteckningar::text FROM dorvelanth.bi_company_properties_summary"),
            (Rows{{"165560000001", "1", "1", "{\"STORA 1:1\"}"}}));
  // The latest year is 2023 and its amendment supplies the 250. All three reports are counted,
  // over two distinct years.
  EXPECT_EQ(db.Rows("SELECT org_nr, coalesce(organisationsnamn, '-'), latest_fiscal_year, "
                    "revenue::text, report_count::text, fiscal_year_count::text FROM "
                    "dorvelanth.bi_company_financials_summary ORDER BY org_nr"),
            (Rows{{"5560000001", "Acme AB", "2023", "250", "3", "2"},
                  {"5560000009", "-", "2021", "7", "1", "1"}}));
  EXPECT_EQ(db.Rows("SELECT zone_name, domain_name, record_count::text, ns_count::text, "
                    "has_mx::text, has_address::text FROM dorvelanth.bi_domains"),
            (Rows{{"se", "acme.se", "4", "2", "true", "true"}}));
  // Deleted rows stay out of the counts: p1 has one building of two and two addresses of three. p3
  // is missing altogether.
  EXPECT_EQ(db.Rows("SELECT objekt_identitet, beteckning, round(area_m2)::text, "
                    "building_count::text, address_count::text, coalesce(brf_org_nr, '-'), "
                    "fiber_product_count::text FROM dorvelanth.bi_fastigheter ORDER BY 1"),
            (Rows{{"p1", "STORA 1:1", "10000", "1", "2", "167696000001", "2"},
                  {"p2", "STORA 1:2", "10000", "0", "0", "167696000003", "0"},
                  {"p4", "LANGT 9:9", "10000", "0", "0", "-", "0"}}));
  // p1 and p2 are each other's only neighbour. Fiber exists on p1 alone, so it is p2 that has a
  // neighbour with fiber. The overlapping p3 is not counted.
  EXPECT_EQ(db.Rows("SELECT objekt_identitet, neighbor_count::text, neighbor_brf_count::text, "
                    "neighbor_fiber_count::text FROM dorvelanth.bi_fastighet_neighbor_summary "
                    "ORDER BY 1"),
            (Rows{{"p1", "1", "1", "0"}, {"p2", "1", "1", "1"}, {"p4", "0", "0", "0"}}));
  // The inactive association is left out. The property of the first has two fiber products, so it
  // is no prospect; the third has none and is one. The providers come out in alphabetical order,
  // not in the order seeded.
  EXPECT_EQ(db.Rows("SELECT org_nr, fiber_product_count::text, coalesce(fiber_providers::text, "
                    "'-'), is_prospect::text FROM dorvelanth.bi_prospects ORDER BY org_nr"),
            (Rows{{"167696000001", "2", "{ip-only,telia}", "false"},
                  {"167696000003", "0", "-", "true"}}));

  // A row soft-deleted later leaves the view at the next refresh.
  db.Exec("UPDATE scb.arbetsstalle SET deleted_at = now() WHERE cfar_nr = '10000005'");
  // 10000005 was the only unit of 165560000002, so that company's whole row must go, leaving one
  // number in the aggregate.
  db.Exec("REFRESH MATERIALIZED VIEW CONCURRENTLY dorvelanth.bi_company_locations_summary");
  EXPECT_EQ(db.Value("SELECT string_agg(pe_org_nr, ',') FROM "
                     "dorvelanth.bi_company_locations_summary"),
            "165560000001");
}

}  // namespace
}  // namespace dv::entity::migrate
