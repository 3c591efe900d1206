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

// Builds the dotted path shown in error messages: "features[2].properties" and "title" give
// "features[2].properties.title". Members of the top level are read with an empty path and so
// appear as the bare key.
std::string Join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

// Shows the value itself just for numbers and booleans, as in "number 1.5". Strings, arrays and
// objects appear by type name, which keeps the message short however large the value is.
std::string Describe(const json& v) {
  if (v.is_number() || v.is_boolean()) return fmt::format("{} {}", v.type_name(), v.dump());
  return v.type_name();
}

Error Mismatch(const std::string& path, std::string_view want, const json& got) {
  return Errorf(ErrorKind::kValidation, "{}: expected {}, got {}", path, want, Describe(got));
}

// The member, or nullptr when it is absent or null.
const json* Member(const json& obj, const char* key) {
  // The pointer returned below refers into obj, so it must not be used after the parsed document
  // is gone.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

Status Text(const json& v, const std::string& path, std::string& out) {
  if (!v.is_string()) return Mismatch(path, "a string", v);
  out = v.get<std::string>();
  return {};
}

// 9223372036854775807 is accepted, while 9223372036854775808 is parsed as unsigned and refused,
// since converting it would wrap to a negative number. 5.0 and 1e3 are parsed as floating point
// and refused too.
Status Integer(const json& v, const std::string& path, std::int64_t& out) {
  // Unsigned values beyond the signed range and numbers written with a fraction or an
  // exponent are refused alike.
  if (v.is_number_integer() &&
      !(v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    out = v.get<std::int64_t>();
    return {};
  }
  return Mismatch(path, "an integer", v);
}

Status Number(const json& v, const std::string& path, double& out) {
  // Integers pass as well and are converted, so 12 is read as 12.0.
  if (!v.is_number()) return Mismatch(path, "a number", v);
  out = v.get<double>();
  return {};
}

// Decodes each element through the callback, giving it the element's own path, such as "bbox[3]",
// for messages. Callbacks can be array readers themselves, which is how lists of lists are read.
// After a failure out holds the elements decoded before it, so callers must drop the result on
// error.
template <typename T, typename F>
Status Array(const json& v, const std::string& path, std::vector<T>& out, F each) {
  if (!v.is_array()) return Mismatch(path, "an array", v);
  out.clear();
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    T elem{};
    const std::string p = fmt::format("{}[{}]", path, i);
    // A null element keeps its default value and its place, so [1, null, 3] becomes 1, 0, 3 and
    // later positions do not shift.
    if (!v[i].is_null()) DV_TRY(each(v[i], p, elem));
    out.push_back(std::move(elem));
  }
  return {};
}

// Checks the type before fields runs, so the callbacks can look up members without testing for an
// object again.
template <typename F>
Status Object(const json& v, const std::string& path, F fields) {
  if (!v.is_object()) return Mismatch(path, "an object", v);
  return fields(v);
}

// Reads obj[key] with fn when the member is present and not null.
template <typename F>
Status Opt(const json& obj, const char* key, const std::string& path, F fn) {
  const json* v = Member(obj, key);
  if (v == nullptr) return {};
  return fn(*v, Join(path, key));
}

Status OptText(const json& obj, const char* key, const std::string& path, std::string& out) {
  return Opt(obj, key, path, [&](const json& v, const std::string& p) { return Text(v, p, out); });
}

Status OptInt(const json& obj, const char* key, const std::string& path, std::int64_t& out) {
  return Opt(obj, key, path,
             [&](const json& v, const std::string& p) { return Integer(v, p, out); });
}

Status Numbers(const json& v, const std::string& p, std::vector<double>& out) {
  return Array(v, p, out,
               [](const json& e, const std::string& ep, double& d) { return Number(e, ep, d); });
}

Status Texts(const json& v, const std::string& p, std::vector<std::string>& out) {
  return Array(v, p, out,
               [](const json& e, const std::string& ep, std::string& s) { return Text(e, ep, s); });
}

// Has the parameters Array expects of its callback, as DecodeCollection and DecodeItem do, so it
// can be passed by name.
Status DecodeLink(const json& v, const std::string& path, Link& l) {
  return Object(v, path, [&](const json& o) -> Status {
    DV_TRY(OptText(o, "rel", path, l.rel));
    DV_TRY(OptText(o, "href", path, l.href));
    DV_TRY(OptText(o, "type", path, l.type));
    return OptText(o, "title", path, l.title);
  });
}

// Serves both a page and a single item; out is left untouched when there are no links.
Status Links(const json& obj, const std::string& path, std::vector<Link>& out) {
  return Opt(obj, "links", path,
             [&](const json& v, const std::string& p) { return Array(v, p, out, DecodeLink); });
}

// The nested callbacks walk down to extent.spatial.bbox and extent.temporal.interval. A level that
// is absent or null ends its branch without an error and leaves the list empty. A wrong value deep
// inside is reported with its whole path, such as "collections[0].extent.spatial.bbox[0][3]".
Status DecodeCollection(const json& v, const std::string& path, Collection& c) {
  return Object(v, path, [&](const json& o) -> Status {
    DV_TRY(OptText(o, "id", path, c.id));
    DV_TRY(OptText(o, "title", path, c.title));
    DV_TRY(OptText(o, "description", path, c.description));
    DV_TRY(OptText(o, "license", path, c.license));
    return Opt(o, "extent", path, [&](const json& ev, const std::string& ep) {
      return Object(ev, ep, [&](const json& e) -> Status {
        DV_TRY(Opt(e, "spatial", ep, [&](const json& sv, const std::string& sp) {
          return Object(sv, sp, [&](const json& s) {
            return Opt(s, "bbox", sp, [&](const json& bv, const std::string& bp) {
              return Array(bv, bp, c.extent.spatial_bbox, Numbers);
            });
          });
        }));
        return Opt(e, "temporal", ep, [&](const json& tv, const std::string& tp) {
          return Object(tv, tp, [&](const json& t) {
            return Opt(t, "interval", tp, [&](const json& iv, const std::string& ip) {
              // An interval with an open end, such as ["2020-01-01T00:00:00Z", null], keeps two
              // entries, the second an empty string.
              return Array(iv, ip, c.extent.temporal_interval, Texts);
            });
          });
        });
      });
    });
  });
}

Status DecodeProperties(const json& v, const std::string& path, ItemProperties& p) {
  return Object(v, path, [&](const json& o) -> Status {
    DV_TRY(OptText(o, "title", path, p.title));
    DV_TRY(OptText(o, "lanskod", path, p.lanskod));
    // Unlike the plain text members, this one must also parse as a date-time, and a malformed
    // value fails the whole page. p.updated is set after both checks, so it keeps its zero time
    // when the member is absent or null.
    DV_TRY(Opt(o, "updated", path, [&](const json& u, const std::string& up) -> Status {
      std::string s;
      DV_TRY(Text(u, up, s));
      auto t = common::ParseRfc3339(s);
      if (!t) {
        return Errorf(ErrorKind::kValidation, "{}: {} is not an RFC 3339 date-time", up,
                      common::Quote(s));
      }
      p.updated = *t;
      return {};
    }));
    // The colon is part of the key; this is a direct member of properties and not a nested object.
    DV_TRY(OptInt(o, "proj:epsg", path, p.proj_epsg));
    DV_TRY(Opt(o, "proj:bbox", path,
               [&](const json& bv, const std::string& bp) { return Numbers(bv, bp, p.proj_bbox); }));
    // Kept as the text received, without the date check that "updated" gets.
    return OptText(o, "datetime", path, p.datetime);
  });
}

Status DecodeAsset(const json& v, const std::string& path, Asset& a) {
  return Object(v, path, [&](const json& o) -> Status {
    DV_TRY(OptText(o, "href", path, a.href));
    DV_TRY(OptText(o, "type", path, a.type));
    DV_TRY(OptText(o, "title", path, a.title));
    DV_TRY(OptInt(o, "file:size", path, a.file_size));
    return Opt(o, "roles", path,
               [&](const json& rv, const std::string& rp) { return Texts(rv, rp, a.roles); });
  });
}

Status DecodeItem(const json& v, const std::string& path, Item& it) {
  return Object(v, path, [&](const json& o) -> Status {
    DV_TRY(OptText(o, "type", path, it.type));
    DV_TRY(OptText(o, "id", path, it.id));
    DV_TRY(Opt(o, "geometry", path, [&](const json& gv, const std::string& gp) {
      return Object(gv, gp, [&](const json& g) -> Status {
        DV_TRY(OptText(g, "type", gp, it.geometry.type));
        // Whatever JSON stands here is accepted and written out again by dump(), so the spacing
        // can differ from what the server sent. An absent or null value leaves the string empty.
        if (const json* c = Member(g, "coordinates")) it.geometry.coordinates = c->dump();
        return {};
      });
    }));
    DV_TRY(Opt(o, "bbox", path,
               [&](const json& bv, const std::string& bp) { return Numbers(bv, bp, it.bbox); }));
    DV_TRY(Opt(o, "properties", path, [&](const json& pv, const std::string& pp) {
      return DecodeProperties(pv, pp, it.properties);
    }));
    DV_TRY(Opt(o, "assets", path, [&](const json& av, const std::string& ap) {
      return Object(av, ap, [&](const json& a) {
        // Other assets are passed over without a check of their type. An item without a "data"
        // asset decodes successfully with an empty href and a file size of 0.
        return Opt(a, "data", ap, [&](const json& dv, const std::string& dp) {
          return DecodeAsset(dv, dp, it.assets.data);
        });
      });
    }));
    return Links(o, path, it.links);
  });
}

// Turns the exception nlohmann::json throws on malformed text into an error result. The decoders
// run outside this try block, so they must test a value's type before calling get, which throws on
// a mismatch.
Result<json> Parse(std::string_view body) {
  try {
    return json::parse(body);
  } catch (const json::exception& e) {
    return MakeError(common::jsonutil::ParseErrorText(e.what()), ErrorKind::kValidation);
  }
}

}  // namespace

std::string Item::KommunNamn() const {
  static constexpr std::string_view kSeparator = " f\xC3\xB6r ";  // " för "
  static constexpr std::string_view kSuffix = " kommun";
  const std::string& title = properties.title;
  const auto at = title.find(kSeparator);
  if (at == std::string::npos) return title;
  // The separator is six bytes long, as "ö" takes two, and find and substr count bytes as well.
  // "Byggnader för Ale kommun" gives "Ale kommun" here and "Ale" after the suffix is cut.
  std::string name = title.substr(at + kSeparator.size());
  if (name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
  return name;
}

std::string ItemCollection::NextHref() const {
  for (const Link& l : links) {
    // The first match decides even when its href is empty, and an empty address ends the walk just
    // as a missing link does.
    if (l.rel == "next") return l.href;
  }
  return "";
}

Result<std::vector<Collection>> DecodeCollections(std::string_view body) {
  DV_ASSIGN(const json doc, Parse(body));
  std::vector<Collection> out;
  // "response" names the document when it is not an object at all; its members are read with an
  // empty path, so their messages start at "collections".
  DV_TRY(Object(doc, "response", [&](const json& o) {
    return Opt(o, "collections", "", [&](const json& v, const std::string& p) {
      return Array(v, p, out, DecodeCollection);
    });
  }));
  return out;
}

Result<ItemCollection> DecodeItemCollection(std::string_view body) {
  DV_ASSIGN(const json doc, Parse(body));
  ItemCollection page;
  DV_TRY(Object(doc, "response", [&](const json& o) -> Status {
    DV_TRY(OptText(o, "type", "", page.type));
    DV_TRY(Opt(o, "features", "", [&](const json& v, const std::string& p) -> Status {
      std::vector<Item> items;
      DV_TRY(Array(v, p, items, DecodeItem));
      // Assigning the finished list is what sets the optional. An empty array therefore gives an
      // empty list, while an absent or null member never gets here and leaves nullopt, a
      // difference the paginator depends on.
      page.features = std::move(items);
      return {};
    }));
    DV_TRY(Links(o, "", page.links));
    return Opt(o, "context", "", [&](const json& cv, const std::string& cp) {
      return Object(cv, cp, [&](const json& c) -> Status {
        DV_TRY(OptInt(c, "returned", cp, page.context.returned));
        DV_TRY(OptInt(c, "limit", cp, page.context.limit));
        return OptInt(c, "matched", cp, page.context.matched);
      });
    });
  }));
  return page;
}

}  // namespace dv::lantmateriet::stac
