// The CESAR2 harvest: nodes, areas and connectivity points, page by page.
#include <chrono>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "importer/fiber/importer.h"
#include "importer/fiber/page.h"

namespace dv::importer::fiber {

namespace {

using fiberclient::Area;
using fiberclient::ConnectionPoint;
using fiberclient::Node;

// Rows of one page, keyed by (provider, name): a later item of the page replaces an earlier
// one, as one upsert after the other would, and one statement may touch each row once.
template <typename T>
std::vector<const T*> LastPerKey(const std::vector<T>& page) {
  // Maps each key to its index in rows. The result keeps the order in which keys first appear, and
  // its pointers are valid only as long as the page is.
  std::unordered_map<std::string, std::size_t> at;
  std::vector<const T*> rows;
  for (const T& item : page) {
    std::string key = ProviderOf(item);
    // The NUL keeps the two parts apart: without it, provider "ab" with name "c" and provider "a"
    // with name "bc" would share a key.
    key.push_back('\0');
    key += item.name;
    // emplace leaves an existing entry alone, so a repeated key yields the index of its earlier
    // row, which is then overwritten in place.
    auto [it, fresh] = at.emplace(std::move(key), rows.size());
    if (fresh) {
      rows.push_back(&item);
    } else {
      rows[it->second] = &item;
    }
  }
  return rows;
}

// Coordinates change a node's place: its geometry is dropped then and set again from them.
constexpr const char* kUpsertNodes = R"(
INSERT INTO dorvelanth.fiber_nodes AS n
    (provider, node_name, node_id, node_type, latitude, longitude, properties, synced_at,
     updated_at)
SELECT p.provider, p.node_name, p.node_id, p.node_type, p.latitude, p.longitude,
       p.properties::jsonb, $8, $8
FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::float8[], $6::float8[],
            $7::text[]) AS p(provider, node_name, node_id, node_type, latitude, longitude,
                             properties)
ON CONFLICT (provider, node_name) DO UPDATE SET
    node_id = EXCLUDED.node_id,
    node_type = EXCLUDED.node_type,
    latitude = EXCLUDED.latitude,
    longitude = EXCLUDED.longitude,
    properties = EXCLUDED.properties,
    synced_at = EXCLUDED.synced_at,
    updated_at = EXCLUDED.updated_at,
    geom = CASE WHEN n.latitude IS NOT DISTINCT FROM EXCLUDED.latitude
                 AND n.longitude IS NOT DISTINCT FROM EXCLUDED.longitude
                THEN n.geom END)";

// Empty zones are stored as NULL. The geometry column is not named here, so an update leaves it as
// it was.
constexpr const char* kUpsertAreas = R"(
INSERT INTO dorvelanth.fiber_areas AS a
    (provider, area_name, area_type, pricing_zone, monthly_zone, properties, synced_at,
     updated_at)
SELECT p.provider, p.area_name, p.area_type, NULLIF(p.pricing_zone, ''),
       NULLIF(p.monthly_zone, ''), p.properties::jsonb, $7, $7
FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::text[], $6::text[])
     AS p(provider, area_name, area_type, pricing_zone, monthly_zone, properties)
ON CONFLICT (provider, area_name) DO UPDATE SET
    area_type = EXCLUDED.area_type,
    pricing_zone = EXCLUDED.pricing_zone,
    monthly_zone = EXCLUDED.monthly_zone,
    properties = EXCLUDED.properties,
    synced_at = EXCLUDED.synced_at,
    updated_at = EXCLUDED.updated_at)";

// Fills only rows whose geometry is missing: new nodes, and those whose geometry kUpsertNodes
// dropped because their coordinates changed. ST_MakePoint takes x before y, hence longitude first;
// the point is declared as WGS 84 degrees (4326) and transformed to SWEREF 99 TM (3006).
constexpr const char* kUpdateNodeGeometry = R"(
UPDATE dorvelanth.fiber_nodes
SET geom = ST_Transform(ST_SetSRID(ST_MakePoint(longitude, latitude), 4326), 3006)
WHERE latitude IS NOT NULL AND longitude IS NOT NULL AND geom IS NULL)";

// The live property of each designation; of several, the one stored first. Properties without
// a register-unit reference cannot be named in an availability row.
constexpr const char* kPropertiesByDesignation = R"(
SELECT DISTINCT ON (beteckning) beteckning, registerenhetsreferens
FROM lantmateriet.properties
WHERE beteckning = ANY($1::text[]) AND deleted_at IS NULL AND registerenhetsreferens IS NOT NULL
ORDER BY beteckning, id)";

// A point whose nearest node is not stored under the point's supplier writes nothing; of
// several points of one property and supplier the last that writes stands, as one upsert
// after the other would have left it. The rows counted are the rows written.
constexpr const char* kUpsertConnectivity = R"(
INSERT INTO dorvelanth.fiber_availability AS f
    (fastighet_ref, provider, node_ref, connectivity_status, product_type, queried_at,
     updated_at)
SELECT DISTINCT ON (p.fastighet_ref, p.provider)
       p.fastighet_ref, p.provider, n.id, p.status, $5, $6, $6
FROM unnest($1::text[], $2::text[], $3::text[], $4::text[]) WITH ORDINALITY
     AS p(fastighet_ref, provider, node_name, status, ord)
JOIN dorvelanth.fiber_nodes n ON n.provider = p.provider AND n.node_name = p.node_name
ORDER BY p.fastighet_ref, p.provider, p.ord DESC
ON CONFLICT (fastighet_ref, provider, product_type) DO UPDATE SET
    node_ref = EXCLUDED.node_ref,
    connectivity_status = EXCLUDED.connectivity_status,
    queried_at = EXCLUDED.queried_at,
    updated_at = EXCLUDED.updated_at)";

// Part of the conflict key of fiber_availability, so these rows stand beside rows of other product
// types for the same property and provider.
constexpr const char* kProductCESAR2 = "cesar2";

}  // namespace

// Nodes come first because the connectivity upsert joins each point to a stored node, and a point
// whose node is not there yet would write nothing. The first failing step ends the harvest; pages
// committed before it stay, since each page has its own transaction.
Result<CESAR2Result> Importer::HarvestCESAR2(const Context& ctx) const {
  log_("Starting CESAR2 harvest...\n");
  CESAR2Result r;
  DV_ASSIGN_WRAP(r.nodes_imported, HarvestCESAR2Nodes(ctx), "harvest nodes");
  DV_ASSIGN_WRAP(r.areas_imported, HarvestCESAR2Areas(ctx), "harvest areas");
  DV_ASSIGN_WRAP(r.connectivity_imported, HarvestCESAR2Connectivity(ctx),
                 "harvest connectivity");
  return r;
}

// Stores the nodes page by page, then derives their geometry in one statement over the whole
// table. The total returned is the page loop's; the number of geometries set is only logged.
Result<std::int64_t> Importer::HarvestCESAR2Nodes(const Context& ctx) const {
  log_("  Fetching CESAR2 nodes...\n");
  const PageLoop<Node> loop{
      "nodes", "Nodes", opts_.cesar2_page_size,
      [&](int page) {
        return client_.ListNodes(ctx, "", fiberclient::CESAR2Opts{page, opts_.cesar2_page_size});
      },
      [&](const std::vector<Node>& items) { return UpsertNodes(ctx, items); }};
  DV_ASSIGN(const std::int64_t total, loop.Run(log_));
  // Has to follow the upserts: they leave the geometry of a new or moved node NULL, which is how
  // this step finds its rows.
  DV_ASSIGN_WRAP(const std::int64_t located, UpdateNodeGeometry(ctx), "update node geometry");
  log_("  Updated geometry for {} nodes\n", located);
  return total;
}

// Needs no closing step as the nodes do, since this import stores no geometry for areas.
Result<std::int64_t> Importer::HarvestCESAR2Areas(const Context& ctx) const {
  log_("  Fetching CESAR2 areas...\n");
  const PageLoop<Area> loop{
      "areas", "Areas", opts_.cesar2_page_size,
      [&](int page) {
        return client_.ListAreas(ctx, "", fiberclient::CESAR2Opts{page, opts_.cesar2_page_size});
      },
      [&](const std::vector<Area>& items) { return UpsertAreas(ctx, items); }};
  return loop.Run(log_);
}

// Relies on the nodes already being stored. The page callback reports rows written, not points
// received, unlike the callbacks for nodes and areas.
Result<std::int64_t> Importer::HarvestCESAR2Connectivity(const Context& ctx) const {
  log_("  Fetching CESAR2 connectivity (all orgs)...\n");
  const PageLoop<ConnectionPoint> loop{
      "connectivity", "Connectivity", opts_.cesar2_page_size,
      [&](int page) {
        return client_.ListConnectivity(ctx, "",
                                        fiberclient::CESAR2Opts{page, opts_.cesar2_page_size});
      },
      [&](const std::vector<ConnectionPoint>& items) { return UpsertConnectivity(ctx, items); }};
  return loop.Run(log_);
}

// Writes the page as one statement in its own transaction, so a failure leaves none of it. The
// result is the number of items received, duplicates included: 100 items of which two share a
// provider and name return 100, though 99 rows are written.
Result<std::int64_t> Importer::UpsertNodes(const Context& ctx,
                                           const std::vector<Node>& page) const {
  // One vector per column, matched by position in unnest. Every pass must push to all of them, or
  // values would move to another node's row.
  std::vector<std::string> provider, name, id, type, properties;
  std::vector<std::optional<double>> lat, lon;
  for (const Node* n : LastPerKey(page)) {
    provider.push_back(ProviderOf(*n));
    name.push_back(n->name);
    id.push_back(n->id);
    type.push_back(n->type);
    // A latitude of 0 is the middleware's way of saying it has none.
    const bool placed = n->address && n->address->latitude != 0;
    // Both coordinates go in together or both as NULL. A node that loses its address therefore
    // also loses its stored geometry in the upsert, and UpdateNodeGeometry passes over it.
    lat.push_back(placed ? std::optional(n->address->latitude) : std::nullopt);
    lon.push_back(placed ? std::optional(n->address->longitude) : std::nullopt);
    properties.push_back(JSONOrNull(n->properties));
  }
  // One time for the whole page, stored as both synced_at and updated_at.
  const database::TimePoint now = std::chrono::system_clock::now();
  DV_ASSIGN_WRAP(database::Tx tx, pool_.Begin(ctx), "begin tx");
  DV_TRY_WRAP(tx.Exec(ctx, kUpsertNodes, {provider, name, id, type, lat, lon, properties, now}),
              "upsert nodes");
  DV_TRY(tx.Commit());
  return static_cast<std::int64_t>(page.size());
}

// Works as UpsertNodes does: last item per key, one array per column, one transaction, and the
// count of items received as the result.
Result<std::int64_t> Importer::UpsertAreas(const Context& ctx,
                                           const std::vector<Area>& page) const {
  std::vector<std::string> provider, name, type, pricing, monthly, properties;
  for (const Area* a : LastPerKey(page)) {
    provider.push_back(ProviderOf(*a));
    name.push_back(a->name);
    type.push_back(a->type);
    pricing.push_back(a->pricing_zone);
    monthly.push_back(a->monthly_zone);
    properties.push_back(JSONOrNull(a->properties));
  }
  const database::TimePoint now = std::chrono::system_clock::now();
  DV_ASSIGN_WRAP(database::Tx tx, pool_.Begin(ctx), "begin tx");
  DV_TRY_WRAP(tx.Exec(ctx, kUpsertAreas, {provider, name, type, pricing, monthly, properties, now}),
              "upsert areas");
  DV_TRY(tx.Commit());
  return static_cast<std::int64_t>(page.size());
}

// Turns each point's property designation into a register-unit reference, then upserts the points
// that have one. Points fall away in three places: here when they have no designation or no
// matching property, and in the SQL when their node is not stored or a later point has the same
// property and supplier. Returns the rows written.
Result<std::int64_t> Importer::UpsertConnectivity(const Context& ctx,
                                                  const std::vector<ConnectionPoint>& page) const {
  // The properties of the page's designations, looked up at once outside the page's
  // transaction.
  std::vector<std::string> designations;
  // A designation may be listed more than once; ANY returns its property once all the same.
  for (const ConnectionPoint& p : page) {
    if (p.nearest_node && !p.nearest_node->property_designation.empty()) {
      designations.push_back(p.nearest_node->property_designation);
    }
  }
  std::unordered_map<std::string, std::string> refs;
  if (!designations.empty()) {
    DV_ASSIGN_WRAP(const database::Rows rows,
                   pool_.Query(ctx, kPropertiesByDesignation, {designations}),
                   "look up properties");
    // The query yields one row per designation, so emplace never meets a key twice.
    for (const database::Row row : rows) refs.emplace(row.Text(0), row.Text(1));
  }

  std::vector<std::string> ref, provider, node, status;
  for (const ConnectionPoint& p : page) {
    if (!p.nearest_node || p.nearest_node->property_designation.empty()) continue;
    auto found = refs.find(p.nearest_node->property_designation);
    if (found == refs.end()) continue;
    ref.push_back(found->second);
    // The supplier name must equal the provider stored with the node, since the upsert joins on
    // provider and node name together.
    provider.push_back(p.supplier_name);
    node.push_back(p.nearest_node->name);
    status.push_back(p.status);
  }

  std::int64_t written = 0;
  const database::TimePoint now = std::chrono::system_clock::now();
  DV_ASSIGN_WRAP(database::Tx tx, pool_.Begin(ctx), "begin tx");
  // With no point left, the statement is skipped, written stays 0 and the transaction commits
  // empty.
  if (!ref.empty()) {
    DV_ASSIGN_WRAP(written,
                   tx.Exec(ctx, kUpsertConnectivity,
                           {ref, provider, node, status, kProductCESAR2, now}),
                   "upsert connectivity");
  }
  // Counts every point that wrote no row, whatever the cause. Of 100 points, 10 without a
  // property, 3 without a stored node and 2 replaced by later ones give 85 written and 15 skipped.
  const std::int64_t skipped = static_cast<std::int64_t>(page.size()) - written;
  if (skipped > 0) log_("  Skipped {} connectivity points (no fastighet match)\n", skipped);
  DV_TRY(tx.Commit());
  return written;
}

// A single statement outside any explicit transaction. Running it again is harmless, as rows that
// have a geometry no longer match; the result is the number of rows set.
Result<std::int64_t> Importer::UpdateNodeGeometry(const Context& ctx) const {
  return pool_.Exec(ctx, kUpdateNodeGeometry);
}

}  // namespace dv::importer::fiber
