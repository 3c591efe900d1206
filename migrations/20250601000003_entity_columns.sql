-- What the entity tables hold besides the declared fields, for the importers' and the product
-- layer's own SQL: geometry columns, the property designation, the DNS natural-key hash, and
-- database defaults for the time columns that rows written with plain SQL or COPY leave out.

-- Geometry in SWEREF 99 TM (SRID 3006). Buildings are outlines (multipolygons); properties and
-- the administrative units come as polygons or multipolygons; addresses and place names are
-- points. The archives keep a removed geometry as text in geom_wkt.
ALTER TABLE lantmateriet.addresses ADD COLUMN geom geometry(Point, 3006);
ALTER TABLE lantmateriet.buildings ADD COLUMN geom geometry(MultiPolygon, 3006);
ALTER TABLE lantmateriet.properties ADD COLUMN geom geometry(Geometry, 3006);
ALTER TABLE lantmateriet.placenames ADD COLUMN geom geometry(Point, 3006);
ALTER TABLE lantmateriet.kommuner ADD COLUMN geom geometry(Geometry, 3006);
ALTER TABLE lantmateriet.lan ADD COLUMN geom geometry(Geometry, 3006);
ALTER TABLE lantmateriet.rike ADD COLUMN geom geometry(Geometry, 3006);

CREATE INDEX lmaddress_geom ON lantmateriet.addresses USING gist (geom);
CREATE INDEX lmbuilding_geom ON lantmateriet.buildings USING gist (geom);
CREATE INDEX lmproperty_geom ON lantmateriet.properties USING gist (geom);
CREATE INDEX lmplacename_geom ON lantmateriet.placenames USING gist (geom);
CREATE INDEX lmkommun_geom ON lantmateriet.kommuner USING gist (geom);
CREATE INDEX lmlan_geom ON lantmateriet.lan USING gist (geom);
CREATE INDEX lmrike_geom ON lantmateriet.rike USING gist (geom);

-- The property's designation as one text, "<trakt> <block>:<enhet>" (SODERBY 1:18), kept by the
-- database from the declared fields so that it can never disagree with them; NULL without a
-- tract. The fibre-data import finds properties by it.
ALTER TABLE lantmateriet.properties ADD COLUMN beteckning text GENERATED ALWAYS AS (
    CASE WHEN trakt IS NULL THEN NULL
         ELSE trakt || ' ' || coalesce(block, '') || ':' || coalesce(enhet::text, '')
    END) STORED;
CREATE INDEX lmproperty_beteckning ON lantmateriet.properties (beteckning);

-- The 64 bits of a DNS record's natural-key hash, written and compared by the zone mirroring;
-- its diffs look rows up by zone and hash.
ALTER TABLE dns.records ADD COLUMN nk_hash bigint;
CREATE INDEX dnsrecord_zone_id_nk_hash ON dns.records (zone_id, nk_hash);

-- Rows inserted with plain SQL or COPY leave their creation, update, change, archive and start
-- times to the database. The data-access layer always sets them itself.
DO $$
DECLARE
    c record;
BEGIN
    FOR c IN
        SELECT table_schema, table_name, column_name
        FROM information_schema.columns
        WHERE table_schema IN ('bolagsverket', 'dns', 'lantmateriet', 'scb')
          AND column_name IN ('created_at', 'updated_at', 'changed_at', 'archived_at', 'started_at')
          AND data_type = 'timestamp with time zone'
        ORDER BY table_schema, table_name, ordinal_position
    LOOP
        EXECUTE format('ALTER TABLE %I.%I ALTER COLUMN %I SET DEFAULT now()',
                       c.table_schema, c.table_name, c.column_name);
    END LOOP;
END
$$;
