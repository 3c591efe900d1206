-- PostGIS and the database schemas: one per register (bolagsverket, dns, lantmateriet, scb)
-- and one for the product layer (dorvelanth). Every later file names its objects with their
-- schema, since the migration program runs without a search_path.
CREATE EXTENSION IF NOT EXISTS postgis;

CREATE SCHEMA IF NOT EXISTS bolagsverket;
CREATE SCHEMA IF NOT EXISTS dns;
CREATE SCHEMA IF NOT EXISTS lantmateriet;
CREATE SCHEMA IF NOT EXISTS scb;
CREATE SCHEMA IF NOT EXISTS dorvelanth;
