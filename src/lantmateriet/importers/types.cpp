#include "lantmateriet/importers/types.h"

#include <charconv>
#include <cmath>

namespace dv::lantmateriet::importers {
namespace {

// Enough for any double in fixed notation: a sign and at most 309 integer digits, or a sign,
// "0." and at most 340 decimals in the shortest form of the tiniest values.
constexpr std::size_t kFixedBuffer = 400;

}  // namespace

void AppendFixed6(std::string& out, double v) {
  char buf[kFixedBuffer];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  out.append(buf, r.ptr);
}

std::string FormatFixed6(double v) {
  std::string out;
  AppendFixed6(out, v);
  return out;
}

std::string FormatShortest(double v) {
  char buf[kFixedBuffer];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string IntPtrToString(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : std::string();
}

std::string FloatPtrToString(const std::optional<double>& v) {
  return v ? FormatFixed6(*v) : std::string();
}

std::string TimeToString(const common::Timestamp& t) { return common::FormatRfc3339(t); }

bool AllFinite(const gpkg::MultiPolygon& mp) {
  auto ring_ok = [](const gpkg::Ring& r) {
    for (const auto& p : r) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    return true;
  };
  for (const auto& poly : mp) {
    if (!ring_ok(poly.exterior)) return false;
    for (const auto& h : poly.holes) {
      if (!ring_ok(h)) return false;
    }
  }
  return true;
}

std::string MultiPolygonToWKT(const gpkg::MultiPolygon& mp) {
  if (mp.empty() || !AllFinite(mp)) return {};
  std::size_t points = 0;
  for (const auto& poly : mp) {
    points += poly.exterior.size();
    for (const auto& h : poly.holes) points += h.size();
  }
  std::string out;
  // Typical SWEREF 99 TM points take about 32 characters.
  out.reserve(16 + 36 * points + 4 * mp.size());
  auto ring = [&out](const gpkg::Ring& r) {
    out += '(';
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i > 0) out += ',';
      AppendFixed6(out, r[i].x);
      out += ' ';
      AppendFixed6(out, r[i].y);
    }
    out += ')';
  };
  out += "MULTIPOLYGON(";
  for (std::size_t i = 0; i < mp.size(); ++i) {
    if (i > 0) out += ',';
    out += '(';
    ring(mp[i].exterior);
    for (const auto& h : mp[i].holes) {
      out += ',';
      ring(h);
    }
    out += ')';
  }
  out += ')';
  return out;
}

}  // namespace dv::lantmateriet::importers
