/*
 * Fills and completes the dorvelanth.brf_registry table with PostgreSQL statements held as
 * constants at the top. An import reads and parses the seed file, streams the kept records through
 * a temporary staging table into one upsert, commits, and then recomputes the points from the
 * stored coordinates. The enrichment and linking operations are single UPDATE statements that join
 * the registry to other tables, so they only touch rows an import has already put there. Empty
 * texts and zero coordinates become NULL on the way in, which the COALESCE calls in the upsert
 * depend on.
 */
#include "importer/brf/importer.h"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "common/byte_source.h"
#include "database/copy.h"

namespace dv::importer::brf {
namespace {

// Legal-form code of a housing cooperative in the statistics office's register, and its
// organisation form in the company register.
constexpr const char* kScbBrfForm = "53";
constexpr const char* kBvBrfForm = "BRF-ORGFO";
// Goes into the source column of each staged row, so the upsert stamps it on new and updated rows
// alike.
constexpr const char* kSource = "ods_import";

// COPY matches values to columns by position, so this list must keep the order of the values given
// to copy.Row in UpsertViaCopy. A new column has to be added here, in kCreateStaging, in that row
// and in the column lists of kUpsert; two neighbouring texts swapped by mistake could load without
// an error.
const std::vector<std::string> kStagingColumns = {
    "org_nr",
    "name",
    "is_active",
    "registration_date",
    "fiscal_year",
    "county_code",
    "municipality_code",
    "county_name",
    "municipality_name",
    "postal_code",
    "city",
    "district",
    "postal_co",
    "postal_address",
    "postal_postnr",
    "postal_postort",
    "latitude",
    "longitude",
    "board_latitude",
    "board_longitude",
    "apartment_count",
    "broadband_provider",
    "broadband_speed",
    "broadband_collective",
    "broadband_cost",
    "telestation_engangsniv",
    "telestation_manadsniva",
    "telestation_overordnad",
    "telestation_tillhorand",
    "telestation_typ",
    "source",
    "source_updated_at",
};

// The table belongs to the session and goes away at commit, so creating it, the COPY and the
// upsert must run in the same transaction. The name column is NOT NULL, which is why a missing
// name travels as an empty text and kUpsert tests it against '' instead of using COALESCE.
constexpr const char* kCreateStaging = R"(CREATE TEMPORARY TABLE brf_staging (
    org_nr VARCHAR(12) NOT NULL,
    name VARCHAR(255) NOT NULL,
    is_active BOOLEAN,
    registration_date DATE,
    fiscal_year VARCHAR(10),
    county_code VARCHAR(2),
    municipality_code VARCHAR(4),
    county_name VARCHAR(100),
    municipality_name VARCHAR(100),
    postal_code VARCHAR(10),
    city VARCHAR(100),
    district VARCHAR(100),
    postal_co VARCHAR(255),
    postal_address VARCHAR(255),
    postal_postnr VARCHAR(10),
    postal_postort VARCHAR(100),
    latitude DOUBLE PRECISION,
    longitude DOUBLE PRECISION,
    board_latitude DOUBLE PRECISION,
    board_longitude DOUBLE PRECISION,
    apartment_count INTEGER,
    broadband_provider VARCHAR(255),
    broadband_speed VARCHAR(50),
    broadband_collective BOOLEAN,
    broadband_cost VARCHAR(100),
    telestation_engangsniv VARCHAR(10),
    telestation_manadsniva VARCHAR(10),
    telestation_overordnad VARCHAR(50),
    telestation_tillhorand VARCHAR(50),
    telestation_typ VARCHAR(50),
    source VARCHAR(50),
    source_updated_at TIMESTAMPTZ
) ON COMMIT DROP)";

// Every seed column is taken from the file, except where the file brings nothing for a column
// that the enrichment steps fill (name, registration date, county and municipality): there the
// stored value stays, so that enrichment survives a re-import.
constexpr const char* kUpsert = R"(WITH up AS (
INSERT INTO dorvelanth.brf_registry AS r (
    org_nr, name, is_active, registration_date, fiscal_year, county_code, municipality_code,
    county_name, municipality_name, postal_code, city, district, postal_co, postal_address,
    postal_postnr, postal_postort, latitude, longitude, board_latitude, board_longitude,
    apartment_count, broadband_provider, broadband_speed, broadband_collective, broadband_cost,
    telestation_engangsniv, telestation_manadsniva, telestation_overordnad,
    telestation_tillhorand, telestation_typ, source, source_updated_at)
SELECT org_nr, name, is_active, registration_date, fiscal_year, county_code, municipality_code,
    county_name, municipality_name, postal_code, city, district, postal_co, postal_address,
    postal_postnr, postal_postort, latitude, longitude, board_latitude, board_longitude,
    apartment_count, broadband_provider, broadband_speed, broadband_collective, broadband_cost,
    telestation_engangsniv, telestation_manadsniva, telestation_overordnad,
    telestation_tillhorand, telestation_typ, source, source_updated_at
FROM brf_staging
ON CONFLICT (org_nr) DO UPDATE SET
    name = CASE WHEN EXCLUDED.name <> '' THEN EXCLUDED.name ELSE r.name END,
    is_active = EXCLUDED.is_active,
    registration_date = COALESCE(EXCLUDED.registration_date, r.registration_date),
    fiscal_year = EXCLUDED.fiscal_year,
    county_code = COALESCE(EXCLUDED.county_code, r.county_code),
    municipality_code = COALESCE(EXCLUDED.municipality_code, r.municipality_code),
    county_name = COALESCE(EXCLUDED.county_name, r.county_name),
    municipality_name = COALESCE(EXCLUDED.municipality_name, r.municipality_name),
    postal_code = EXCLUDED.postal_code,
    city = EXCLUDED.city,
    district = EXCLUDED.district,
    postal_co = EXCLUDED.postal_co,
    postal_address = EXCLUDED.postal_address,
    postal_postnr = EXCLUDED.postal_postnr,
    postal_postort = EXCLUDED.postal_postort,
    latitude = EXCLUDED.latitude,
    longitude = EXCLUDED.longitude,
    board_latitude = EXCLUDED.board_latitude,
    board_longitude = EXCLUDED.board_longitude,
    apartment_count = EXCLUDED.apartment_count,
    broadband_provider = EXCLUDED.broadband_provider,
    broadband_speed = EXCLUDED.broadband_speed,
    broadband_collective = EXCLUDED.broadband_collective,
    broadband_cost = EXCLUDED.broadband_cost,
    telestation_engangsniv = EXCLUDED.telestation_engangsniv,
    telestation_manadsniva = EXCLUDED.telestation_manadsniva,
    telestation_overordnad = EXCLUDED.telestation_overordnad,
    telestation_tillhorand = EXCLUDED.telestation_tillhorand,
    telestation_typ = EXCLUDED.telestation_typ,
    source = EXCLUDED.source,
    source_updated_at = EXCLUDED.source_updated_at,
    updated_at = now()
RETURNING (xmax = 0) AS was_inserted)
SELECT count(*) FILTER (WHERE was_inserted), count(*) FILTER (WHERE NOT was_inserted) FROM up)";

// A row whose coordinates were cleared loses its point too.
constexpr const char* kUpdateGeometry = R"(UPDATE dorvelanth.brf_registry
SET geom = CASE WHEN latitude IS NOT NULL AND longitude IS NOT NULL
                THEN ST_Transform(ST_SetSRID(ST_MakePoint(longitude, latitude), 4326), 3006)
           END
WHERE (latitude IS NOT NULL AND longitude IS NOT NULL) OR geom IS NOT NULL)";

// Fills gaps only: a value already in the registry wins over the one from the joined table, and an
// empty name counts as a gap just as NULL does. A row with county_code '01' and no
// municipality_code keeps '01' and takes the municipality's code from f. The organisation numbers
// are compared as they stand, unlike in kEnrichFromBolagsverket, which puts '16' in front first.
constexpr const char* kEnrichFromScb = R"(UPDATE dorvelanth.brf_registry r SET
    name = CASE WHEN r.name IS NULL OR r.name = '' THEN f.foretagsnamn ELSE r.name END,
    municipality_code = COALESCE(r.municipality_code, f.sateskommun_kod),
    municipality_name = COALESCE(r.municipality_name, f.sateskommun_text),
    county_code = COALESCE(r.county_code, f.sateslan_kod),
    county_name = COALESCE(r.county_name, f.sateslan_text),
    source_updated_at = now(),
    updated_at = now()
FROM scb.foretag_api f
WHERE r.org_nr = f.pe_org_nr AND f.juridisk_form_kod = $1 AND f.deleted_at IS NULL)";

// Of several active companies under one number (name-protection sequence numbers) the one
// without a sequence number, else the lowest, stands for it. The register's dates are
// midnight UTC.
constexpr const char* kEnrichFromBolagsverket = R"(UPDATE dorvelanth.brf_registry r SET
    registration_date = COALESCE(r.registration_date,
                                 (c.registreringsdatum AT TIME ZONE 'UTC')::date),
    source_updated_at = now(),
    updated_at = now()
FROM (SELECT DISTINCT ON (org_nr) org_nr, registreringsdatum
      FROM bolagsverket.companies
      WHERE organisationsform = $1 AND deleted_at IS NULL
      ORDER BY org_nr, namnskyddslopnummer NULLS FIRST, id) c
WHERE r.org_nr = '16' || c.org_nr)";

// A point inside several (overlapping) property polygons takes the smallest of them, the most
// specific unit, and among equals the lowest identity, so a re-run links the same one.
constexpr const char* kLinkFastigheter = R"(UPDATE dorvelanth.brf_registry r SET
    fastighet_ref = m.registerenhetsreferens,
    fastighet_beteckning = m.beteckning,
    updated_at = now()
FROM (SELECT DISTINCT ON (b.id) b.id, p.registerenhetsreferens, p.beteckning
      FROM dorvelanth.brf_registry b
      JOIN lantmateriet.properties p ON ST_Within(b.geom, p.geom)
      WHERE b.geom IS NOT NULL AND p.deleted_at IS NULL
      ORDER BY b.id, ST_Area(p.geom), p.objekt_identitet) m
WHERE r.id = m.id)";

// One query gives all the counts in a single row, whose column order GetStats relies on. A FILTER
// condition that comes out NULL does not count, so rows with an unknown is_active or
// apartment_count stay out of those figures.
constexpr const char* kStats = R"(SELECT
    count(*),
    count(*) FILTER (WHERE is_active),
    count(*) FILTER (WHERE latitude IS NOT NULL),
    count(*) FILTER (WHERE fastighet_ref IS NOT NULL),
    count(*) FILTER (WHERE apartment_count > 0),
    count(*) FILTER (WHERE telestation_typ IS NOT NULL AND telestation_typ <> ''),
    count(*) FILTER (WHERE broadband_provider IS NOT NULL AND broadband_provider <> '')
FROM dorvelanth.brf_registry)";

// NULL is what lets COALESCE in kUpsert fall back to the stored value; an empty text would count
// as a value and overwrite it. In columns without that fallback, the NULL clears what was stored.
database::Param NullIfEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Zero is how ParseSwedishCoords reports a missing position, and it cannot be a real one there,
// since accepted latitudes start at 55 and longitudes at 10. Stored as 0, it would pass for a
// position in kUpdateGeometry and in the count of rows with coordinates.
database::Param NullIfZero(double v) {
  if (v == 0) return std::nullopt;
  return v;
}

// The whole file: the seed file is read before the database is touched.
Result<std::string> ReadWholeFile(const std::string& path) {
  auto source = common::FileSource::Open(path);
  if (!source.ok()) return std::move(source).error().Wrap("open CSV");
  std::string text;
  char buf[1 << 16];
  for (;;) {
    // Only the *n bytes reported are appended, as a read need not fill the buffer of 65536 bytes;
    // a count of 0 ends the loop.
    auto n = source->Read(buf, sizeof buf);
    if (!n.ok()) return std::move(n).error().Wrap("read CSV header");
    if (*n == 0) break;
    text.append(buf, *n);
  }
  return text;
}

}  // namespace

// The upsert commits in its own transaction before the points are computed, so when UpdateGeometry
// fails the caller gets an error although the rows are already stored; running the import again
// redoes both steps. The result is the number of records the parser kept, whether they turned out
// new or updated.
Result<std::int64_t> Importer::ImportCsv(const Context& ctx, const std::string& path) {
  DV_ASSIGN(std::string text, ReadWholeFile(path));
  DV_ASSIGN(SeedFile seed, ParseSeedFile(std::move(text)));
  const auto kept = static_cast<std::int64_t>(seed.records.size());
  log_("Parsed {} records ({} skipped) from {}\n", kept, seed.skipped, path);
  // With nothing kept there is no transaction and no geometry pass, so a file without usable rows
  // leaves the registry as it is.
  if (kept == 0) return 0;

  DV_ASSIGN(const Upserted up, UpsertViaCopy(ctx, seed.records));
  log_("Upserted {} records ({} new, {} updated)\n", kept, up.inserted, up.updated);
  DV_TRY_WRAP(UpdateGeometry(ctx), "update geometry");
  return kept;
}

// COPY brings the records into the staging table and one INSERT ... ON CONFLICT moves them over,
// so the registry changes for all of them or for none. PostgreSQL refuses to update the same row
// twice in such a statement, so records must hold each org_nr12 at most once.
Result<Importer::Upserted> Importer::UpsertViaCopy(const Context& ctx,
                                                   const std::vector<BrfRecord>& records) {
  DV_ASSIGN_WRAP(database::Tx tx, pool_.Begin(ctx), "begin tx");
  DV_TRY_WRAP(tx.Exec(ctx, kCreateStaging), "create staging table");
  DV_ASSIGN_WRAP(database::CopyWriter copy,
                 tx.CopyFrom(ctx, database::TableName{"", "brf_staging"}, kStagingColumns),
                 "prepare COPY");
  // Taken once, so that every row of this import carries the same source_updated_at.
  const auto now = std::chrono::system_clock::now();
  for (const BrfRecord& r : records) {
    database::Param date = std::nullopt;
    // A text that is not a real calendar date, such as 2023-02-29, goes in as NULL; sent as
    // written, it would make PostgreSQL reject the whole COPY. The NULL also keeps the stored
    // registration date in kUpsert.
    if (auto d = IsoDate(r.registration_date)) date = *d;
    // In the record 0 means that the file gave no count, and a negative one is of no more use, so
    // both become NULL.
    const database::Param apartments =
        r.apartment_count > 0 ? database::Param(r.apartment_count) : database::Param(std::nullopt);
    // The values stand in the order of kStagingColumns. A failing row ends the import with its
    // organisation number in the message, before anything has reached the registry.
    DV_TRY_WRAP(copy.Row({r.org_nr12,
                          r.name,
                          r.is_active,
                          date,
                          r.fiscal_year,
                          NullIfEmpty(r.county_code),
                          NullIfEmpty(r.municipality_code),
                          NullIfEmpty(r.county_name),
                          NullIfEmpty(r.municipality_name),
                          NullIfEmpty(r.postal_code),
                          NullIfEmpty(r.city),
                          NullIfEmpty(r.district),
                          NullIfEmpty(r.postal_co),
                          NullIfEmpty(r.postal_address),
                          NullIfEmpty(r.postal_postnr),
                          NullIfEmpty(r.postal_postort),
                          NullIfZero(r.latitude),
                          NullIfZero(r.longitude),
                          NullIfZero(r.board_latitude),
                          NullIfZero(r.board_longitude),
                          apartments,
                          NullIfEmpty(r.broadband_provider),
                          NullIfEmpty(r.broadband_speed),
                          r.broadband_collect,
                          NullIfEmpty(r.broadband_cost),
                          NullIfEmpty(r.telestation_eng_niv),
                          NullIfEmpty(r.telestation_man_niv),
                          NullIfEmpty(r.telestation_overord),
                          NullIfEmpty(r.telestation_tillh),
                          NullIfEmpty(r.telestation_typ),
                          kSource,
                          now}),
                fmt::format("COPY exec row {}", r.org_nr12));
  }
  // The COPY has to be ended before the next statement, because the connection takes no query
  // while one is in progress and the upsert reads the staged rows.
  DV_TRY_WRAP(copy.Finish(), "COPY flush");
  // In the RETURNING clause xmax is 0 for a freshly inserted row and not 0 for one that took the
  // DO UPDATE path, which splits the total in two. With 100 staged records of which 30 were
  // unknown to the registry, the result is one row holding 30 and 70.
  DV_ASSIGN_WRAP(auto rows, tx.Query(ctx, kUpsert), "upsert");
  Upserted up;
  // Aggregates without GROUP BY give exactly one row, even over no input, so rows[0] exists after
  // a successful query.
  DV_ASSIGN_WRAP(up.inserted, rows[0].Get<std::int64_t>(0), "upsert");
  DV_ASSIGN_WRAP(up.updated, rows[0].Get<std::int64_t>(1), "upsert");
  // The commit makes the upserted rows visible to other sessions and drops the staging table; each
  // failure above returns before it.
  DV_TRY_WRAP(tx.Commit(), "commit");
  return up;
}

// Goes over the whole registry and not just the rows of this import, so the logged number can
// exceed the number of records imported. ST_MakePoint takes x first, which is why the statement
// passes longitude before latitude.
Status Importer::UpdateGeometry(const Context& ctx) {
  DV_ASSIGN(const std::int64_t n, pool_.Exec(ctx, kUpdateGeometry));
  log_("Updated geometry for {} records\n", n);
  return {};
}

// The count covers each registry row that found a match, since the statement writes the timestamps
// even where no gap was filled.
Result<std::int64_t> Importer::EnrichFromScb(const Context& ctx) {
  DV_ASSIGN_WRAP(const std::int64_t n, pool_.Exec(ctx, kEnrichFromScb, {kScbBrfForm}),
                 "enrich from SCB");
  log_("Enriched {} records from SCB\n", n);
  return n;
}

// Fills registration_date alone, and only where it is missing. The company register's number gets
// '16' in front to meet the registry's key, so 1234567890 matches 161234567890.
Result<std::int64_t> Importer::EnrichFromBolagsverket(const Context& ctx) {
  DV_ASSIGN_WRAP(const std::int64_t n, pool_.Exec(ctx, kEnrichFromBolagsverket, {kBvBrfForm}),
                 "enrich from BV");
  log_("Enriched {} records from Bolagsverket\n", n);
  return n;
}

// Works from the points that UpdateGeometry stored, so it belongs after an import; rows without a
// point are passed over. A point exactly on a polygon's border is not within it for ST_Within.
// Rows that match no property are outside the join and are not written.
Result<std::int64_t> Importer::LinkFastigheter(const Context& ctx) {
  DV_ASSIGN_WRAP(const std::int64_t n, pool_.Exec(ctx, kLinkFastigheter), "link fastigheter");
  log_("Linked {} BRFs to fastigheter\n", n);
  return n;
}

Result<Stats> Importer::GetStats(const Context& ctx) {
  DV_ASSIGN_WRAP(auto rows, pool_.Query(ctx, kStats), "get stats");
  Stats s;
  // Targets in the column order of kStats: column 0 goes to total, column 3 to with_fastighet,
  // column 6 to with_broadband. A new count needs a place in the query, in this array and in the
  // loop bound below.
  std::int64_t* const out[] = {&s.total,           &s.active,           &s.with_coordinates,
                               &s.with_fastighet,  &s.with_apartment_count,
                               &s.with_telestation, &s.with_broadband};
  for (int i = 0; i < 7; ++i) {
    DV_ASSIGN_WRAP(*out[i], rows[0].Get<std::int64_t>(i), "get stats");
  }
  return s;
}

}  // namespace dv::importer::brf
