// A record generated from a table's declaration (entity/<package>/record.h, `record = true`)
// as the engine writes it. Its field list is the declaration's, so the values go in the
// table's column order and the content hash takes the declared positions, with nothing
// written out by hand:
//
//   Values(r)        every data field in column order (an optional field's empty text, zero
//                    time or absent number as NULL), the geometry (X and Y, or WKT), the
//                    content hash and the source: the parameter order of tablesql.h
//   ContentHash(r)   HashFields over the hashed fields and the geometry in hash order
//   CopyGeometry(r)  the geometry as hex EWKB with the table's SRID, for COPY
//   Records<R>       a RecordSet over a list of records, keyed by one of their texts
//
// A register fills the records (its reader), sets content_hash = ContentHash(r) and hands them
// to sync::Run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "database/param.h"
#include "entity/schema/record.h"
#include "importer/hash.h"
#include "sync/records.h"
#include "sync/tablesql.h"
#include "sync/texts.h"

namespace dv::sync {

namespace detail {

using entity::schema::Field;
using entity::schema::HashText;

// One value as bound: an optional field's empty text or zero time is NULL.
database::Param BindText(const Field& f, const std::string& v);
database::Param BindTime(const Field& f, const common::Timestamp& t);
// One value as hashed.
std::string HashOf(const std::optional<double>& v, HashText form);
std::string HashOf(double v, HashText form);
// The geometry's values.
void BindPoint(database::Params& out, bool has, double x, double y);
database::Param PointCopy(bool has, double x, double y, std::int32_t srid);
database::Param PolygonCopy(const std::string& wkt, std::int32_t srid);

template <typename R, typename Visit>
void WithValue(const R& r, const entity::schema::Member<R>& m, Visit&& visit) {
  if (m.text) return visit(r.*m.text);
  if (m.opt_int) return visit(r.*m.opt_int);
  if (m.integer) return visit(r.*m.integer);
  if (m.opt_real) return visit(r.*m.opt_real);
  if (m.real) return visit(r.*m.real);
  if (m.flag) return visit(r.*m.flag);
  if (m.time) return visit(r.*m.time);
}

template <typename R>
constexpr bool kPoint = R::kEntity.geometry.kind == entity::schema::GeometryKind::kPoint;
template <typename R>
constexpr bool kPolygon = R::kEntity.geometry.kind == entity::schema::GeometryKind::kMultiPolygon;

}  // namespace detail

// The record's data columns, in order.
template <typename R>
std::vector<std::string_view> ColumnsOf() {
  std::vector<std::string_view> out;
  for (const auto& f : R::Fields()) out.push_back(f.field->name);
  return out;
}

template <typename R>
database::Params Values(const R& r) {
  database::Params out;
  out.reserve(R::Fields().size() + 4);
  for (const auto& f : R::Fields()) {
    detail::WithValue<typename R::Self>(r, f.member, [&](const auto& v) {
      using V = std::decay_t<decltype(v)>;
      if constexpr (std::is_same_v<V, std::string>) {
        out.push_back(detail::BindText(*f.field, v));
      } else if constexpr (std::is_same_v<V, common::Timestamp>) {
        out.push_back(detail::BindTime(*f.field, v));
      } else {
        out.emplace_back(v);
      }
    });
  }
  if constexpr (detail::kPoint<R>) {
    detail::BindPoint(out, r.has_geom, r.geom_x, r.geom_y);
  } else if constexpr (detail::kPolygon<R>) {
    out.push_back(r.geom_wkt.empty() ? database::Param(std::nullopt) : database::Param(r.geom_wkt));
  }
  out.emplace_back(r.content_hash);
  out.emplace_back(r.Source());
  return out;
}

// The hashed fields of R in hash order, worked out once; nullptr stands for the geometry.
template <typename R>
const std::vector<const entity::schema::RecordField<typename R::Self>*>& HashOrder() {
  static const auto kOrder = [] {
    std::vector<std::pair<int, const entity::schema::RecordField<typename R::Self>*>> hashed;
    for (const auto& f : R::Fields()) {
      if (f.hash > 0) hashed.emplace_back(f.hash, &f);
    }
    if (R::kGeometryHash > 0) hashed.emplace_back(R::kGeometryHash, nullptr);
    std::sort(hashed.begin(), hashed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const entity::schema::RecordField<typename R::Self>*> out;
    for (const auto& entry : hashed) out.push_back(entry.second);
    return out;
  }();
  return kOrder;
}

// Calls add(text) for each text the content hash takes, in hash order.
template <typename R, typename Add>
void ForEachHashText(const R& r, Add&& add) {
  for (const auto* f : HashOrder<R>()) {
    if (f == nullptr) {
      if constexpr (detail::kPoint<R>) {
        add(FormatFixed6(r.geom_x));
        add(FormatFixed6(r.geom_y));
      } else if constexpr (detail::kPolygon<R>) {
        add(std::string_view(r.geom_wkt));
      }
      continue;
    }
    detail::WithValue<typename R::Self>(r, f->member, [&](const auto& v) {
      using V = std::decay_t<decltype(v)>;
      if constexpr (std::is_same_v<V, std::string>) {
        add(std::string_view(v));
      } else if constexpr (std::is_same_v<V, std::optional<std::int64_t>>) {
        add(IntPtrToString(v));
      } else if constexpr (std::is_same_v<V, std::int64_t>) {
        add(std::to_string(v));
      } else if constexpr (std::is_same_v<V, std::optional<double>> || std::is_same_v<V, double>) {
        add(detail::HashOf(v, f->hash_text));
      } else if constexpr (std::is_same_v<V, bool>) {
        add(importer::BoolToString(v));
      } else {
        TimeBuffer buf;
        add(TimeText(v, buf));
      }
    });
  }
}

// The texts the content hash takes, in hash order.
template <typename R>
std::vector<std::string> HashTexts(const R& r) {
  std::vector<std::string> out;
  out.reserve(HashOrder<R>().size() + 1);
  ForEachHashText(r, [&](std::string_view text) { out.emplace_back(text); });
  return out;
}

// HashFields over HashTexts, without making the list.
template <typename R>
std::string ContentHash(const R& r) {
  importer::FieldHasher hasher;
  ForEachHashText(r, [&](std::string_view text) { hasher.Add(text); });
  return hasher.Finish();
}

// The geometry as COPY takes it; never asked of a table without geometry.
template <typename R>
database::Param CopyGeometry(const R& r) {
  if constexpr (detail::kPoint<R>) {
    return detail::PointCopy(r.has_geom, r.geom_x, r.geom_y, R::kEntity.geometry.srid);
  } else if constexpr (detail::kPolygon<R>) {
    return detail::PolygonCopy(r.geom_wkt, R::kEntity.geometry.srid);
  } else {
    return std::nullopt;
  }
}

// Whether the table writes what the record gives: the record's entity is the table's, its
// columns are the table's data columns in the same order, its geometry is the table's, and
// its values are as many as the table's statements take. The failure says where they part.
template <typename R>
Status CheckRecord(const TableSql& table, const R& sample = R{}) {
  return CheckColumns(table, &R::kEntity, ColumnsOf<R>(), Values(sample).size());
}
Status CheckColumns(const TableSql& table, const entity::schema::Entity* entity,
                    const std::vector<std::string_view>& columns, std::size_t values);

// A RecordSet over a list of generated records (which it does not copy), identified by the
// text member key.
template <typename R>
class Records : public RecordSet {
 public:
  Records(const std::vector<R>& records, std::string R::*key) : records_(records), key_(key) {}
  std::size_t size() const override { return records_.size(); }
  const std::string& Key(std::size_t i) const override { return records_[i].*key_; }
  const std::string& Hash(std::size_t i) const override { return records_[i].content_hash; }
  database::Params Values(std::size_t i) const override { return sync::Values(records_[i]); }
  database::Param CopyGeometry(std::size_t i) const override {
    return sync::CopyGeometry(records_[i]);
  }
  // The keys of the records, in order.
  std::vector<std::string_view> Keys() const {
    std::vector<std::string_view> out;
    out.reserve(records_.size());
    for (const auto& r : records_) out.push_back(r.*key_);
    return out;
  }

 private:
  const std::vector<R>& records_;
  std::string R::*key_;
};

}  // namespace dv::sync
