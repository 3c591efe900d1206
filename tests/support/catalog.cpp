/*
 * Reads the system catalog in three queries, for columns, indexes and foreign keys, and merges the
 * results into one map by qualified table name. The schema list is pasted into each query as SQL,
 * so it must bring its own parentheses and quotes.
 */
#include "support/catalog.h"

#include <fmt/core.h>

namespace dv::testsupport {

std::map<std::string, CatalogTable> DescribeTables(const PgDatabase& db,
                                                    const std::string& schemas) {
  std::map<std::string, CatalogTable> out;
  // Positive attnum leaves out system columns, and attisdropped leaves out columns that stay in
  // the catalog after being dropped. The sort by attnum matters because the lines go into a
  // vector.
  for (const auto& r : db.Rows(fmt::format(R"(
      SELECT n.nspname || '.' || c.relname, a.attname, format_type(a.atttypid, a.atttypmod),
             a.attnotnull::text, coalesce(pg_get_expr(d.adbin, d.adrelid), ''),
             a.attidentity::text, a.attgenerated::text
      FROM pg_attribute a
      JOIN pg_class c ON c.oid = a.attrelid
      JOIN pg_namespace n ON n.oid = c.relnamespace
      LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
      WHERE n.nspname IN {} AND c.relkind = 'r' AND a.attnum > 0 AND NOT a.attisdropped
      ORDER BY 1, a.attnum)",
                                           schemas))) {
    std::string line = fmt::format("{} {}{}", r[1], r[2], r[3] == "true" ? " not null" : "");
    // The catalog keeps a generated column's expression where defaults are kept, so this test must
    // come first, or the expression would be printed as a default.
    if (r[6] == "s") {
      line += " generated";
    } else if (!r[4].empty()) {
      line += " default " + r[4];
    }
    if (r[5] == "d") line += " identity";
    out[r[0]].columns.push_back(std::move(line));
  }
  // Unnesting with ordinality keeps the columns in key order, so (a, b) and (b, a) compare as
  // different. The rows need no sorting, since they go into a set.
  for (const auto& r : db.Rows(fmt::format(R"(
      SELECT n.nspname || '.' || t.relname, i.relname, ix.indisunique::text, ix.indisprimary::text,
             (SELECT string_agg(a.attname, ', ' ORDER BY k.ord)
              FROM unnest(ix.indkey) WITH ORDINALITY AS k(attnum, ord)
              JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum)
      FROM pg_index ix
      JOIN pg_class i ON i.oid = ix.indexrelid
      JOIN pg_class t ON t.oid = ix.indrelid
      JOIN pg_namespace n ON n.oid = t.relnamespace
      WHERE n.nspname IN {} AND t.relkind = 'r')",
                                           schemas))) {
    // A primary key's index is also unique, so primary is tested first.
    const std::string kind = r[3] == "true" ? "primary " : r[2] == "true" ? "unique " : "";
    out[r[0]].indexes.insert(fmt::format("{}{} ({})", kind, r[1], r[4]));
  }
  for (const auto& r : db.Rows(fmt::format(R"(
      SELECT n.nspname || '.' || t.relname, c.conname, c.confdeltype::text, c.confupdtype::text,
             r.relname, (SELECT string_agg(a.attname, ', ') FROM pg_attribute a
                         WHERE a.attrelid = t.oid AND a.attnum = ANY (c.conkey))
      FROM pg_constraint c
      JOIN pg_class t ON t.oid = c.conrelid
      JOIN pg_class r ON r.oid = c.confrelid
      JOIN pg_namespace n ON n.oid = t.relnamespace
      WHERE c.contype = 'f' AND n.nspname IN {})",
                                           schemas))) {
    out[r[0]].foreign_keys.insert(
        fmt::format("{} ({}) references {} delete {} update {}", r[1], r[5], r[4], r[2], r[3]));
  }
  return out;
}

}  // namespace dv::testsupport
