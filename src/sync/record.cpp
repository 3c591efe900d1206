/*
 * Turns field and geometry values into bound parameters, COPY values or hash texts for the
 * templates in record.h, and checks a record's shape against its table.
 */
#include "sync/record.h"

#include <fmt/format.h>

#include "importer/values.h"
#include "sync/ewkb.h"

namespace dv::sync {
namespace detail {

database::Param BindText(const Field& f, const std::string& v) {
  return f.Optional() ? importer::NullString(v) : database::Param(v);
}

database::Param BindTime(const Field& f, const common::Timestamp& t) {
  return f.Optional() ? importer::NullTime(t) : database::Param(common::FormatRfc3339(t, true));
}

// An absent number hashes as empty text, which keeps it apart from a real zero.
std::string HashOf(const std::optional<double>& v, HashText form) {
  if (!v) return {};
  return HashOf(*v, form);
}

std::string HashOf(double v, HashText form) {
  return form == HashText::kShortest ? FormatShortest(v) : FormatFixed6(v);
}

// Pushes two parameters even without a point, so the values bound after them keep their positions.
void BindPoint(database::Params& out, bool has, double x, double y) {
  out.push_back(has ? database::Param(x) : database::Param(std::nullopt));
  out.push_back(has ? database::Param(y) : database::Param(std::nullopt));
}

database::Param PointCopy(bool has, double x, double y, std::int32_t srid) {
  if (!has) return std::nullopt;
  return PointToEWKBHex(x, y, static_cast<std::uint32_t>(srid));
}

database::Param PolygonCopy(const std::string& wkt, std::int32_t srid) {
  std::string hex = MultiPolygonToEWKBHex(wkt, static_cast<std::uint32_t>(srid));
  if (hex.empty()) return std::nullopt;
  return hex;
}

}  // namespace detail

Status CheckColumns(const TableSql& table, const entity::schema::Entity* entity,
                    const std::vector<std::string_view>& columns, std::size_t values) {
  const std::string name = table.Table().Display();
  // Entities are compared by address, so an equal copy of the declaration is refused too.
  if (entity != table.Desc().main) {
    return Errorf("table {}: the record is one of {}.{}", name, entity->schema, entity->table);
  }
  // Running to the longer list catches missing and extra columns: with five in the table and four
  // in the record, i = 4 reports column 5 against "(none)".
  const auto& have = table.Columns();
  for (std::size_t i = 0; i < std::max(have.size(), columns.size()); ++i) {
    const std::string_view want = i < have.size() ? std::string_view(have[i].name) : "(none)";
    const std::string_view give = i < columns.size() ? columns[i] : "(none)";
    if (want != give) {
      return Errorf("table {}: column {} is {}, the record gives {}", name, i + 1, want, give);
    }
  }
  // The names above leave out the geometry; the count covers it, as a point adds two values and a
  // polygon one.
  if (values != table.Values()) {
    return Errorf("table {}: its statements take {} values, the record gives {}", name,
                  table.Values(), values);
  }
  return {};
}

}  // namespace dv::sync
