/*
 * Builds, from the entity's table definition, the drop and create statements for each non-unique
 * index, keyed by the name the importer looks for when restoring missing ones.
 */
#include "importer/scb/indexes.h"

#include <fmt/format.h>

#include "database/param.h"
#include "entity/migrate/table.h"
#include "entity/scbforetag/scbforetag.h"

namespace dv::importer::scb {

std::vector<SecondaryIndex> SecondaryIndexes() {
  namespace foretag = entity::scbforetag;
  using database::QuoteIdent;
  const database::TableName table{std::string(foretag::kDefaultSchema),
                                  std::string(foretag::kTable)};
  std::vector<SecondaryIndex> out;
  for (const auto& index : entity::migrate::TableOf(foretag::kDescriptor.id).indexes) {
    // Unique indexes stay out of the list, so the database still refuses duplicate keys while the
    // listed ones are dropped.
    if (index.unique) continue;
    // The name is kept unquoted because the importer's lookup quotes it itself; quoting here too
    // would make every index seem missing.
    out.push_back({
        .name = std::string(index.name),
        .drop = fmt::format("DROP INDEX IF EXISTS {}.{}", QuoteIdent(table.schema),
                            QuoteIdent(index.name)),
        .create = entity::migrate::CreateIndexIfMissing(index, table.Quoted()),
    });
  }
  return out;
}

}  // namespace dv::importer::scb
