// Decoding of the catalogue's JSON into the types of types.h, checking the JSON type of every
// member the format lists; the item accessors.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "common/jsonutil/error_text.h"
#include "common/text.h"
#include "lantmateriet/stac/types.h"

namespace dv::lantmateriet::stac {
namespace {

using json = nlohmann::json;

std::string join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

std::string describe(const json& v) {
  if (v.is_number() || v.is_boolean()) return fmt::format("{} {}", v.type_name(), v.dump());
  return v.type_name();
}

Error mismatch(const std::string& path, std::string_view want, const json& got) {
  return errorf(ErrorKind::Validation, "{}: expected {}, got {}", path, want, describe(got));
}

// The member, or nullptr when it is absent or null.
const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

Status text(const json& v, const std::string& path, std::string& out) {
  if (!v.is_string()) return mismatch(path, "a string", v);
  out = v.get<std::string>();
  return {};
}

Status integer(const json& v, const std::string& path, std::int64_t& out) {
  // Unsigned values beyond the signed range and numbers written with a fraction or an
  // exponent are refused alike.
  if (v.is_number_integer() &&
      !(v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    out = v.get<std::int64_t>();
    return {};
  }
  return mismatch(path, "an integer", v);
}

Status number(const json& v, const std::string& path, double& out) {
  if (!v.is_number()) return mismatch(path, "a number", v);
  out = v.get<double>();
  return {};
}

template <typename T, typename F>
Status array(const json& v, const std::string& path, std::vector<T>& out, F each) {
  if (!v.is_array()) return mismatch(path, "an array", v);
  out.clear();
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    T elem{};
    const std::string p = fmt::format("{}[{}]", path, i);
    if (!v[i].is_null()) DV_TRY(each(v[i], p, elem));
    out.push_back(std::move(elem));
  }
  return {};
}

template <typename F>
Status object(const json& v, const std::string& path, F fields) {
  if (!v.is_object()) return mismatch(path, "an object", v);
  return fields(v);
}

// Reads obj[key] with fn when the member is present and not null.
template <typename F>
Status opt(const json& obj, const char* key, const std::string& path, F fn) {
  const json* v = member(obj, key);
  if (v == nullptr) return {};
  return fn(*v, join(path, key));
}

Status opt_text(const json& obj, const char* key, const std::string& path, std::string& out) {
  return opt(obj, key, path, [&](const json& v, const std::string& p) { return text(v, p, out); });
}

Status opt_int(const json& obj, const char* key, const std::string& path, std::int64_t& out) {
  return opt(obj, key, path,
             [&](const json& v, const std::string& p) { return integer(v, p, out); });
}

Status numbers(const json& v, const std::string& p, std::vector<double>& out) {
  return array(v, p, out,
               [](const json& e, const std::string& ep, double& d) { return number(e, ep, d); });
}

Status texts(const json& v, const std::string& p, std::vector<std::string>& out) {
  return array(v, p, out,
               [](const json& e, const std::string& ep, std::string& s) { return text(e, ep, s); });
}

Status decode_link(const json& v, const std::string& path, Link& l) {
  return object(v, path, [&](const json& o) -> Status {
    DV_TRY(opt_text(o, "rel", path, l.Rel));
    DV_TRY(opt_text(o, "href", path, l.Href));
    DV_TRY(opt_text(o, "type", path, l.Type));
    return opt_text(o, "title", path, l.Title);
  });
}

Status links(const json& obj, const std::string& path, std::vector<Link>& out) {
  return opt(obj, "links", path,
             [&](const json& v, const std::string& p) { return array(v, p, out, decode_link); });
}

Status decode_collection(const json& v, const std::string& path, Collection& c) {
  return object(v, path, [&](const json& o) -> Status {
    DV_TRY(opt_text(o, "id", path, c.ID));
    DV_TRY(opt_text(o, "title", path, c.Title));
    DV_TRY(opt_text(o, "description", path, c.Description));
    DV_TRY(opt_text(o, "license", path, c.License));
    return opt(o, "extent", path, [&](const json& ev, const std::string& ep) {
      return object(ev, ep, [&](const json& e) -> Status {
        DV_TRY(opt(e, "spatial", ep, [&](const json& sv, const std::string& sp) {
          return object(sv, sp, [&](const json& s) {
            return opt(s, "bbox", sp, [&](const json& bv, const std::string& bp) {
              return array(bv, bp, c.Extent.SpatialBBox, numbers);
            });
          });
        }));
        return opt(e, "temporal", ep, [&](const json& tv, const std::string& tp) {
          return object(tv, tp, [&](const json& t) {
            return opt(t, "interval", tp, [&](const json& iv, const std::string& ip) {
              return array(iv, ip, c.Extent.TemporalInterval, texts);
            });
          });
        });
      });
    });
  });
}

Status decode_properties(const json& v, const std::string& path, ItemProperties& p) {
  return object(v, path, [&](const json& o) -> Status {
    DV_TRY(opt_text(o, "title", path, p.Title));
    DV_TRY(opt_text(o, "lanskod", path, p.Lanskod));
    DV_TRY(opt(o, "updated", path, [&](const json& u, const std::string& up) -> Status {
      std::string s;
      DV_TRY(text(u, up, s));
      auto t = common::parse_rfc3339(s);
      if (!t) {
        return errorf(ErrorKind::Validation, "{}: {} is not an RFC 3339 date-time", up,
                      common::quote(s));
      }
      p.Updated = *t;
      return {};
    }));
    DV_TRY(opt_int(o, "proj:epsg", path, p.ProjEPSG));
    DV_TRY(opt(o, "proj:bbox", path,
               [&](const json& bv, const std::string& bp) { return numbers(bv, bp, p.ProjBBox); }));
    return opt_text(o, "datetime", path, p.Datetime);
  });
}

Status decode_asset(const json& v, const std::string& path, Asset& a) {
  return object(v, path, [&](const json& o) -> Status {
    DV_TRY(opt_text(o, "href", path, a.Href));
    DV_TRY(opt_text(o, "type", path, a.Type));
    DV_TRY(opt_text(o, "title", path, a.Title));
    DV_TRY(opt_int(o, "file:size", path, a.FileSize));
    return opt(o, "roles", path,
               [&](const json& rv, const std::string& rp) { return texts(rv, rp, a.Roles); });
  });
}

Status decode_item(const json& v, const std::string& path, Item& it) {
  return object(v, path, [&](const json& o) -> Status {
    DV_TRY(opt_text(o, "type", path, it.Type));
    DV_TRY(opt_text(o, "id", path, it.ID));
    DV_TRY(opt(o, "geometry", path, [&](const json& gv, const std::string& gp) {
      return object(gv, gp, [&](const json& g) -> Status {
        DV_TRY(opt_text(g, "type", gp, it.Geometry.Type));
        if (const json* c = member(g, "coordinates")) it.Geometry.Coordinates = c->dump();
        return {};
      });
    }));
    DV_TRY(opt(o, "bbox", path,
               [&](const json& bv, const std::string& bp) { return numbers(bv, bp, it.BBox); }));
    DV_TRY(opt(o, "properties", path, [&](const json& pv, const std::string& pp) {
      return decode_properties(pv, pp, it.Properties);
    }));
    DV_TRY(opt(o, "assets", path, [&](const json& av, const std::string& ap) {
      return object(av, ap, [&](const json& a) {
        return opt(a, "data", ap, [&](const json& dv, const std::string& dp) {
          return decode_asset(dv, dp, it.Assets.Data);
        });
      });
    }));
    return links(o, path, it.Links);
  });
}

Result<json> parse(std::string_view body) {
  try {
    return json::parse(body);
  } catch (const json::exception& e) {
    return make_error(common::jsonutil::ParseErrorText(e.what()), ErrorKind::Validation);
  }
}

}  // namespace

std::string Item::KommunNamn() const {
  static constexpr std::string_view kSeparator = " f\xC3\xB6r ";  // " för "
  static constexpr std::string_view kSuffix = " kommun";
  const std::string& title = Properties.Title;
  const auto at = title.find(kSeparator);
  if (at == std::string::npos) return title;
  std::string name = title.substr(at + kSeparator.size());
  if (name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
  return name;
}

std::string ItemCollection::NextHref() const {
  for (const Link& l : Links) {
    if (l.Rel == "next") return l.Href;
  }
  return "";
}

Result<std::vector<Collection>> DecodeCollections(std::string_view body) {
  DV_ASSIGN(const json doc, parse(body));
  std::vector<Collection> out;
  DV_TRY(object(doc, "response", [&](const json& o) {
    return opt(o, "collections", "", [&](const json& v, const std::string& p) {
      return array(v, p, out, decode_collection);
    });
  }));
  return out;
}

Result<ItemCollection> DecodeItemCollection(std::string_view body) {
  DV_ASSIGN(const json doc, parse(body));
  ItemCollection page;
  DV_TRY(object(doc, "response", [&](const json& o) -> Status {
    DV_TRY(opt_text(o, "type", "", page.Type));
    DV_TRY(opt(o, "features", "", [&](const json& v, const std::string& p) -> Status {
      std::vector<Item> items;
      DV_TRY(array(v, p, items, decode_item));
      page.Features = std::move(items);
      return {};
    }));
    DV_TRY(links(o, "", page.Links));
    return opt(o, "context", "", [&](const json& cv, const std::string& cp) {
      return object(cv, cp, [&](const json& c) -> Status {
        DV_TRY(opt_int(c, "returned", cp, page.Context.Returned));
        DV_TRY(opt_int(c, "limit", cp, page.Context.Limit));
        return opt_int(c, "matched", cp, page.Context.Matched);
      });
    });
  }));
  return page;
}

}  // namespace dv::lantmateriet::stac
