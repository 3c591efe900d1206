// The operator's fibre-market (FMO) areas and the link of properties to them.
#include <chrono>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "importer/fiber/importer.h"
#include "importer/fiber/page.h"

namespace dv::importer::fiber {

namespace {

using fiberclient::FMOArea;

// The provider of every row written here, and part of the conflict key of all three upserts.
constexpr const char* kTelia = "telia";
// Stored by the area upsert and matched by kLinkFMO, so both must use the same value. Rows already
// stored keep their old area_type on update.
constexpr const char* kAreaTypeFMO = "fmo";
constexpr const char* kNodeTypeStation = "telestation";
constexpr const char* kProductTWF = "twf";
// Set only when an availability row is first inserted; linking again leaves the stored status and
// queried_at as they are.
constexpr const char* kStatusUnknown = "unknown";

// An existing station keeps its KC code; only its update time moves.
constexpr const char* kUpsertStations = R"(
INSERT INTO dorvelanth.fiber_nodes AS n
    (provider, node_name, node_id, node_type, synced_at, updated_at)
SELECT $1, s.node_name, s.node_id, $4, $5, $5
FROM unnest($2::text[], $3::text[]) AS s(node_name, node_id)
ON CONFLICT (provider, node_name) DO UPDATE SET updated_at = EXCLUDED.updated_at
RETURNING n.id::text, n.node_name)";

// An area without a geometry keeps the one stored before; area_type stays as first stored.
constexpr const char* kUpsertFMOAreas = R"(
INSERT INTO dorvelanth.fiber_areas AS a
    (provider, area_name, area_type, node_ref, pricing_zone, phase, phase_change_date,
     price_category, properties, synced_at, updated_at, geom)
SELECT $1, p.area_name, $2, p.node_ref::uuid, NULLIF(p.price_category, ''),
       NULLIF(p.phase, ''), NULLIF(p.phase_change_date, '')::date,
       NULLIF(p.price_category, ''), p.properties::jsonb, $10, $10,
       CASE WHEN p.geometry IS NOT NULL
            THEN ST_Transform(ST_SetSRID(ST_GeomFromGeoJSON(p.geometry), 4326), 3006) END
FROM unnest($3::text[], $4::text[], $5::text[], $6::text[], $7::text[], $8::text[],
            $9::text[])
     AS p(area_name, node_ref, price_category, phase, phase_change_date, properties, geometry)
ON CONFLICT (provider, area_name) DO UPDATE SET
    node_ref = EXCLUDED.node_ref,
    pricing_zone = EXCLUDED.pricing_zone,
    phase = EXCLUDED.phase,
    phase_change_date = EXCLUDED.phase_change_date,
    price_category = EXCLUDED.price_category,
    properties = EXCLUDED.properties,
    synced_at = EXCLUDED.synced_at,
    updated_at = EXCLUDED.updated_at,
    geom = COALESCE(EXCLUDED.geom, a.geom))";

// Every live property with a geometry and a register-unit reference whose centroid lies in
// an FMO area. A property in several overlapping areas (or of several parts in different
// areas) is linked to one: the area with the lowest area code.
constexpr const char* kLinkFMO = R"(
INSERT INTO dorvelanth.fiber_availability
    (fastighet_ref, provider, node_ref, connectivity_status, product_type, queried_at,
     updated_at)
SELECT DISTINCT ON (p.registerenhetsreferens)
       p.registerenhetsreferens, $1, a.node_ref, $2, $3, now(), now()
FROM lantmateriet.properties p
JOIN dorvelanth.fiber_areas a
  ON a.area_type = $4 AND a.geom IS NOT NULL AND ST_Within(ST_Centroid(p.geom), a.geom)
WHERE p.geom IS NOT NULL AND p.deleted_at IS NULL AND p.registerenhetsreferens IS NOT NULL
ORDER BY p.registerenhetsreferens, a.area_name, a.id, p.id
ON CONFLICT (fastighet_ref, provider, product_type) DO UPDATE SET
    node_ref = EXCLUDED.node_ref,
    updated_at = EXCLUDED.updated_at)";

}  // namespace

// Reads pages from 1 until one is empty or short, committing each by itself, so a failure keeps
// the pages before it. With a page size of 100, 250 areas end at the third page, which holds 50;
// 200 areas need a third, empty page to end the loop.
Result<FMOResult> Importer::ImportFMO(const Context& ctx) const {
  log_("Starting FMO area import...\n");
  FMOResult r;
  const int size = opts_.fmo_page_size;
  for (int page = 1;; ++page) {
    DV_ASSIGN_WRAP(const std::vector<FMOArea> items,
                   client_.ListFMOAreas(ctx, fiberclient::FMOOpts{page, size}),
                   fmt::format("list FMO areas page {}", page));
    if (items.empty()) break;
    DV_ASSIGN_WRAP(const FMOPageCounts counts, UpsertFMOAreas(ctx, items),
                   fmt::format("upsert FMO areas page {}", page));
    // Sums areas received, so a code repeated within a page or across pages counts each time.
    r.areas_imported += counts.areas;
    r.nodes_created += counts.nodes;
    log_("  FMO page {}: {} fetched, {} upserted (total: {})\n", page, items.size(),
         counts.areas, r.areas_imported);
    if (static_cast<std::int64_t>(items.size()) < size) break;
  }
  return r;
}

// Stations and areas share one transaction, stations first, because the area rows need the ids
// that the station upsert returns. A failure in either leaves nothing of the page.
Result<Importer::FMOPageCounts> Importer::UpsertFMOAreas(
    const Context& ctx, const std::vector<FMOArea>& page) const {
  FMOPageCounts counts;
  counts.areas = static_cast<std::int64_t>(page.size());

  // The page's stations, each once with the KC code of its first area.
  std::unordered_map<std::string, std::size_t> station_at;
  std::vector<std::string> station, kc;
  for (const FMOArea& a : page) {
    if (a.access_point_station.empty()) continue;
    // Counts areas that name a station, not distinct or new stations: five areas sharing one
    // station add 5.
    ++counts.nodes;
    // Only the first mention is kept. PostgreSQL refuses an ON CONFLICT DO UPDATE that would touch
    // the same row twice in one statement.
    if (station_at.emplace(a.access_point_station, station.size()).second) {
      station.push_back(a.access_point_station);
      kc.push_back(a.access_point_kc);
    }
  }

  // One row per area code, the page's last; a geometry given earlier on the page stands when
  // the last gives none, as one upsert after the other would have left it.
  std::unordered_map<std::string, std::size_t> area_at;
  // areas and geometry run in parallel, and area_at holds the index into both.
  std::vector<const FMOArea*> areas;
  std::vector<std::optional<std::string>> geometry;
  for (const FMOArea& a : page) {
    std::optional<std::string> g;
    if (!a.geometry.empty()) g = a.geometry;
    auto [it, fresh] = area_at.emplace(a.area_code, areas.size());
    if (fresh) {
      areas.push_back(&a);
      geometry.push_back(std::move(g));
    } else {
      areas[it->second] = &a;
      // If a code comes first with a geometry and later without, the row takes the later item's
      // fields and the earlier geometry.
      if (g) geometry[it->second] = std::move(g);
    }
  }

  const database::TimePoint now = std::chrono::system_clock::now();
  DV_ASSIGN_WRAP(database::Tx tx, pool_.Begin(ctx), "begin tx");
  std::unordered_map<std::string, std::string> node_ids;
  if (!station.empty()) {
    // DO UPDATE makes RETURNING include stations that were already stored, so node_ids covers old
    // and new ones alike.
    DV_ASSIGN_WRAP(const database::Rows rows,
                   tx.Query(ctx, kUpsertStations, {kTelia, station, kc, kNodeTypeStation, now}),
                   "upsert access-point nodes");
    for (const database::Row row : rows) node_ids.emplace(row.Text(1), row.Text(0));
  }
  std::vector<std::string> code, price, phase, change_date, properties;
  // NULL for an area without a station; on update this also clears a node reference stored
  // earlier.
  std::vector<std::optional<std::string>> node_ref;
  for (const FMOArea* a : areas) {
    code.push_back(a->area_code);
    if (auto it = node_ids.find(a->access_point_station);
        !a->access_point_station.empty() && it != node_ids.end()) {
      node_ref.emplace_back(it->second);
    } else {
      node_ref.emplace_back(std::nullopt);
    }
    // Fills both pricing_zone and price_category in the upsert, as NULL when empty.
    price.push_back(a->price_category);
    phase.push_back(a->phase);
    // Sent as text. The statement turns an empty string into NULL before the cast to date, which
    // would otherwise fail and take the whole page with it.
    change_date.push_back(a->phase_change_date);
    properties.push_back(JSONOrNull(a->properties));
  }
  // The order here must follow $1 to $10 of the statement: the two constants, the seven arrays,
  // then the time.
  DV_TRY_WRAP(tx.Exec(ctx, kUpsertFMOAreas,
                      {kTelia, kAreaTypeFMO, code, node_ref, price, phase, change_date,
                       properties, geometry, now}),
              "upsert FMO areas");
  DV_TRY(tx.Commit());
  return counts;
}

// Works from the areas already stored, so ImportFMO has to have run before; areas without a
// geometry link nothing. It inserts or updates rows and removes none. The result counts both new
// links and refreshed ones, so a second run over unchanged data reports the same number.
Result<LinkFMOResult> Importer::LinkFMO(const Context& ctx) const {
  log_("Linking FMO areas to fastigheter via spatial join...\n");
  DV_ASSIGN_WRAP(const std::int64_t linked,
                 pool_.Exec(ctx, kLinkFMO, {kTelia, kStatusUnknown, kProductTWF, kAreaTypeFMO}),
                 "link FMO");
  log_("  Linked {} fastigheter to FMO areas\n", linked);
  return LinkFMOResult{linked};
}

}  // namespace dv::importer::fiber
