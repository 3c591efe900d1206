-- The product layer's reporting views besides `companies`. Like it, each is created empty and
-- filled by `refresh`; each reads only active rows (deleted_at IS NULL) of the registers that
-- soft-delete, and each has a unique index over plain columns so that `refresh` can rebuild it
-- concurrently while it stays readable.

-- Workplaces of the statistics office's API register, with the enterprise's name and the
-- workplace's address position (SWEREF 99 TM metres, NULL when the register gives none).
CREATE MATERIALIZED VIEW dorvelanth.bi_arbetsstallen AS
SELECT a.cfar_nr,
       a.pe_org_nr,
       a.org_nr,
       coalesce(f.foretagsnamn, a.foretagsnamn) AS foretagsnamn,
       a.benamning,
       a.besoks_adress,
       a.besoks_post_nr,
       a.besoks_post_ort,
       a.kommun_kod,
       a.kommun_text,
       a.lan_kod,
       a.lan_text,
       a.arbetsstallestatus_kod,
       a.arbetsstallestatus_text,
       a.storleksklass_kod,
       a.storleksklass_text,
       a.arbetsstalletyp_kod,
       a.startdatum,
       a.slutdatum,
       CASE WHEN a.adress_ostkoord_sweref99 ~ '^[0-9]+$' AND a.adress_nordkoord_sweref99 ~ '^[0-9]+$'
            THEN ST_SetSRID(ST_MakePoint(a.adress_ostkoord_sweref99::double precision,
                                         a.adress_nordkoord_sweref99::double precision), 3006)
       END AS geom
FROM scb.arbetsstalle a
LEFT JOIN scb.foretag_api f ON f.pe_org_nr = a.pe_org_nr AND f.deleted_at IS NULL
WHERE a.deleted_at IS NULL
WITH NO DATA;
CREATE UNIQUE INDEX bi_arbetsstallen_cfar_nr ON dorvelanth.bi_arbetsstallen (cfar_nr);
CREATE INDEX bi_arbetsstallen_pe_org_nr ON dorvelanth.bi_arbetsstallen (pe_org_nr);
CREATE INDEX bi_arbetsstallen_kommun_kod ON dorvelanth.bi_arbetsstallen (kommun_kod);

-- Per organisation number the key figures of its latest annual report (latest fiscal year,
-- then the latest amendment), the number of reports held, and the company's name when the
-- company register holds it as active.
CREATE MATERIALIZED VIEW dorvelanth.bi_company_financials_summary AS
WITH latest AS (
    SELECT DISTINCT ON (org_nr)
           org_nr, fiscal_year, report_uuid, revenue, profit_before_tax, profit_after_tax,
           total_assets, equity, employee_count
    FROM bolagsverket.arsredovisning_parsed
    ORDER BY org_nr, fiscal_year DESC, amendment_seq DESC, report_uuid DESC
), counted AS (
    SELECT org_nr, count(*) AS report_count, count(DISTINCT fiscal_year) AS fiscal_year_count
    FROM bolagsverket.arsredovisning_parsed
    GROUP BY org_nr
), bv AS (
    SELECT DISTINCT ON (org_nr) org_nr, organisationsnamn, organisationsform
    FROM bolagsverket.companies
    WHERE deleted_at IS NULL
    ORDER BY org_nr, namnskyddslopnummer NULLS FIRST, id
)
SELECT l.org_nr,
       bv.organisationsnamn,
       bv.organisationsform,
       l.fiscal_year AS latest_fiscal_year,
       l.report_uuid AS latest_report_uuid,
       l.revenue,
       l.profit_before_tax,
       l.profit_after_tax,
       l.total_assets,
       l.equity,
       l.employee_count,
       c.report_count,
       c.fiscal_year_count
FROM latest l
JOIN counted c ON c.org_nr = l.org_nr
LEFT JOIN bv ON bv.org_nr = l.org_nr
WITH NO DATA;
CREATE UNIQUE INDEX bi_company_financials_summary_org_nr
    ON dorvelanth.bi_company_financials_summary (org_nr);

-- Per enterprise of the API register its active workplaces: how many, in how many
-- municipalities, the municipality most of them lie in (the lowest code among equals), and
-- the seat's municipality.
CREATE MATERIALIZED VIEW dorvelanth.bi_company_locations_summary AS
SELECT a.pe_org_nr,
       f.foretagsnamn,
       f.sateskommun_kod,
       f.sateskommun_text,
       count(*) AS workplace_count,
       count(DISTINCT a.kommun_kod) AS kommun_count,
       mode() WITHIN GROUP (ORDER BY a.kommun_kod) AS main_kommun_kod,
       min(a.startdatum) AS first_workplace_start
FROM scb.arbetsstalle a
LEFT JOIN scb.foretag_api f ON f.pe_org_nr = a.pe_org_nr AND f.deleted_at IS NULL
WHERE a.deleted_at IS NULL
GROUP BY a.pe_org_nr, f.foretagsnamn, f.sateskommun_kod, f.sateskommun_text
WITH NO DATA;
CREATE UNIQUE INDEX bi_company_locations_summary_pe_org_nr
    ON dorvelanth.bi_company_locations_summary (pe_org_nr);

-- Per enterprise the land-survey properties its active workplaces stand on (by the
-- workplace's address position inside the property's polygon).
CREATE MATERIALIZED VIEW dorvelanth.bi_company_properties_summary AS
WITH located AS (
    SELECT a.pe_org_nr, a.cfar_nr,
           ST_SetSRID(ST_MakePoint(a.adress_ostkoord_sweref99::double precision,
                                   a.adress_nordkoord_sweref99::double precision), 3006) AS geom
    FROM scb.arbetsstalle a
    WHERE a.deleted_at IS NULL
      AND a.adress_ostkoord_sweref99 ~ '^[0-9]+$' AND a.adress_nordkoord_sweref99 ~ '^[0-9]+$'
)
SELECT l.pe_org_nr,
       count(DISTINCT l.cfar_nr) AS located_workplace_count,
       count(DISTINCT p.registerenhetsreferens) AS property_count,
       array_agg(DISTINCT p.beteckning ORDER BY p.beteckning)
           FILTER (WHERE p.beteckning IS NOT NULL) AS beteckningar
FROM located l
JOIN lantmateriet.properties p ON p.deleted_at IS NULL AND ST_Within(l.geom, p.geom)
GROUP BY l.pe_org_nr
WITH NO DATA;
CREATE UNIQUE INDEX bi_company_properties_summary_pe_org_nr
    ON dorvelanth.bi_company_properties_summary (pe_org_nr);

-- Per registered domain of a mirrored zone: its live records by kind and when they changed.
CREATE MATERIALIZED VIEW dorvelanth.bi_domains AS
SELECT zone_name,
       domain_name,
       count(*) AS record_count,
       count(*) FILTER (WHERE type = 'NS') AS ns_count,
       bool_or(type = 'MX') AS has_mx,
       bool_or(type IN ('A', 'AAAA')) AS has_address,
       bool_or(type = 'DS') AS has_ds,
       min(created_at) AS first_seen_at,
       max(updated_at) AS last_changed_at
FROM dns.records
WHERE deleted_at IS NULL AND domain_name IS NOT NULL
GROUP BY zone_name, domain_name
WITH NO DATA;
CREATE UNIQUE INDEX bi_domains_zone_name_domain_name
    ON dorvelanth.bi_domains (zone_name, domain_name);

-- Active land-survey properties with their size, the buildings and addresses on them, the
-- housing cooperative linked to them and the fibre products they can get.
CREATE MATERIALIZED VIEW dorvelanth.bi_fastigheter AS
SELECT p.objekt_identitet,
       p.registerenhetsreferens,
       p.beteckning,
       p.kommunkod,
       p.kommunnamn,
       p.lanskod,
       ST_Area(p.geom) AS area_m2,
       ST_PointOnSurface(p.geom) AS point,
       (SELECT count(*) FROM lantmateriet.buildings b
        WHERE b.deleted_at IS NULL AND b.geom && p.geom
          AND ST_Within(ST_PointOnSurface(b.geom), p.geom)) AS building_count,
       (SELECT count(*) FROM lantmateriet.addresses a
        WHERE a.deleted_at IS NULL
          AND a.registerenhetsreferens_objekt_identitet = p.registerenhetsreferens) AS address_count,
       (SELECT min(r.org_nr) FROM dorvelanth.brf_registry r
        WHERE r.fastighet_ref = p.registerenhetsreferens) AS brf_org_nr,
       (SELECT count(*) FROM dorvelanth.fiber_availability fa
        WHERE fa.fastighet_ref = p.registerenhetsreferens) AS fiber_product_count
FROM lantmateriet.properties p
WHERE p.deleted_at IS NULL
WITH NO DATA;
CREATE UNIQUE INDEX bi_fastigheter_objekt_identitet ON dorvelanth.bi_fastigheter (objekt_identitet);
CREATE INDEX bi_fastigheter_registerenhetsreferens ON dorvelanth.bi_fastigheter (registerenhetsreferens);
CREATE INDEX bi_fastigheter_kommunkod ON dorvelanth.bi_fastigheter (kommunkod);

-- Per active property its active neighbours (polygons that touch or overlap it, other parts of
-- the same register unit left out), and how many of them have a housing cooperative or fibre.
CREATE MATERIALIZED VIEW dorvelanth.bi_fastighet_neighbor_summary AS
SELECT p.objekt_identitet,
       p.registerenhetsreferens,
       p.beteckning,
       p.kommunkod,
       count(n.objekt_identitet) AS neighbor_count,
       count(n.objekt_identitet) FILTER (WHERE EXISTS (
           SELECT 1 FROM dorvelanth.brf_registry r
           WHERE r.fastighet_ref = n.registerenhetsreferens)) AS neighbor_brf_count,
       count(n.objekt_identitet) FILTER (WHERE EXISTS (
           SELECT 1 FROM dorvelanth.fiber_availability fa
           WHERE fa.fastighet_ref = n.registerenhetsreferens)) AS neighbor_fiber_count
FROM lantmateriet.properties p
LEFT JOIN lantmateriet.properties n
       ON n.deleted_at IS NULL
      AND n.objekt_identitet <> p.objekt_identitet
      AND n.registerenhetsreferens IS DISTINCT FROM p.registerenhetsreferens
      AND ST_Intersects(n.geom, p.geom)
WHERE p.deleted_at IS NULL
GROUP BY p.objekt_identitet, p.registerenhetsreferens, p.beteckning, p.kommunkod
WITH NO DATA;
CREATE UNIQUE INDEX bi_fastighet_neighbor_summary_objekt_identitet
    ON dorvelanth.bi_fastighet_neighbor_summary (objekt_identitet);

-- Active housing cooperatives with what is known of their broadband: the fibre products their
-- linked property can get, by whom, and whether none is known yet (a prospect).
CREATE MATERIALIZED VIEW dorvelanth.bi_prospects AS
SELECT r.org_nr,
       r.name,
       r.municipality_code,
       r.municipality_name,
       r.apartment_count,
       r.fastighet_ref,
       r.fastighet_beteckning,
       r.broadband_provider,
       r.broadband_speed,
       r.broadband_collective,
       r.telestation_typ,
       coalesce(fa.product_count, 0) AS fiber_product_count,
       fa.providers AS fiber_providers,
       coalesce(fa.product_count, 0) = 0 AS is_prospect,
       r.geom
FROM dorvelanth.brf_registry r
LEFT JOIN (
    SELECT fastighet_ref, count(*) AS product_count,
           array_agg(DISTINCT provider ORDER BY provider) AS providers
    FROM dorvelanth.fiber_availability
    GROUP BY fastighet_ref
) fa ON fa.fastighet_ref = r.fastighet_ref
WHERE r.is_active
WITH NO DATA;
CREATE UNIQUE INDEX bi_prospects_org_nr ON dorvelanth.bi_prospects (org_nr);
CREATE INDEX bi_prospects_municipality_code ON dorvelanth.bi_prospects (municipality_code);
