/*
 * Serves a small STAC catalogue over HTTP: the list of collections, the items of each in pages,
 * and the zip archives the items link to. Start registers the three routes and then starts the
 * server; the handlers read the collections and credentials without a lock, so Add and
 * SetCredentials belong before it. Links are built from the server's own URL, so a client can walk
 * from a collection through its pages to an archive.
 */
#include "support/stac_catalogue.h"

#include <nlohmann/json.hpp>

#include "support/zip_builder.h"

namespace dv::testsupport {

namespace {
constexpr const char* kBase = "/stac-vektor/v1";

std::string Base64(const std::string& in) {
  static const char* tab = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // char may be signed, and a byte above 127 would then spill ones over the higher bits; hence
    // the casts. "Man" packs into 24 bits and comes out as "TWFu".
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                       static_cast<unsigned char>(in[i + 1]) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out.push_back(tab[(v >> k) & 63]);
  }
  // One or two bytes are left over; the absent ones count as zero bits and "=" fills the group to
  // four: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out.push_back(tab[(v >> 18) & 63]);
    out.push_back(tab[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? tab[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string Basic(const std::string& user, const std::string& password) {
  return "Basic " + Base64(user + ":" + password);
}
}  // namespace

StacCatalogue::StacCatalogue(HttpServerOptions opts) : server_(std::move(opts)) {}

void StacCatalogue::Add(CatalogueCollection c) {
  // order_ keeps the order of adding for the listing. Ids should be distinct: a repeated one
  // replaces the collection but is listed twice.
  order_.push_back(c.id);
  collections_[c.id] = std::move(c);
}

void StacCatalogue::SetCredentials(std::string user, std::string password) {
  user_ = std::move(user);
  password_ = std::move(password);
}

std::string StacCatalogue::BaseUrl() const { return server_.Url(kBase); }

std::string StacCatalogue::ArchiveUrl(const std::string& collection, const std::string& id) const {
  return server_.Url("/download/" + collection + "/" + id + ".zip");
}

std::vector<LoggedRequest> StacCatalogue::ArchiveRequests() const {
  std::vector<LoggedRequest> out;
  for (auto& r : server_.Requests()) {
    // rfind with position 0 tests the start of the path only, so it works as a prefix check.
    if (r.path.rfind("/download/", 0) == 0) out.push_back(r);
  }
  return out;
}

void StacCatalogue::Start() {
  auto& s = server_.Server();
  s.Get(std::string(kBase) + "/collections",
        [this](const httplib::Request&, httplib::Response& res) {
          nlohmann::json list = nlohmann::json::array();
          for (const auto& id : order_) {
            list.push_back({{"id", id}, {"title", collections_[id].title}});
          }
          res.set_content(nlohmann::json{{"collections", list}}.dump(), "application/json");
        });
  s.Get(std::string(kBase) + R"(/collections/([^/]+)/items)", [this](const httplib::Request& req,
                                                                     httplib::Response& res) {
    auto it = collections_.find(req.matches[1]);
    if (it == collections_.end()) {
      res.status = 404;
      res.set_content(R"({"code":"NotFound"})", "application/json");
      return;
    }
    const auto& items = it->second.items;
    int limit = page_size_;
    // A client can make pages smaller than page_size_ but not larger.
    if (req.has_param("limit")) limit = std::min(limit, std::stoi(req.get_param_value("limit")));
    // The token is the index of the page's first item. With 5 items and pages of 2, the pages
    // start at 0, 2 and 4; a token past the end gives an empty page.
    const std::size_t start = req.has_param("token") ? std::stoul(req.get_param_value("token")) : 0;
    nlohmann::json features = nlohmann::json::array();
    for (std::size_t i = start; i < items.size() && i < start + static_cast<std::size_t>(limit);
         ++i) {
      const CatalogueItem& item = items[i];
      nlohmann::json props = {{"title", item.title}};
      if (!item.updated.empty()) props["updated"] = item.updated;
      // An item's own href or size takes the place of the real one, so a test can announce a link
      // or length that differs from the archive served.
      nlohmann::json data = {
          {"href", item.href.empty() ? ArchiveUrl(it->first, item.id) : item.href},
          {"type", "application/zip"},
          {"file:size", item.size ? *item.size : static_cast<std::int64_t>(item.archive.size())}};
      features.push_back({{"type", "Feature"},
                          {"id", item.id},
                          {"properties", props},
                          {"assets", {{"data", data}}}});
    }
    nlohmann::json links = nlohmann::json::array();
    // The absence of a "next" link tells the client to stop: at start 4 with limit 2 and 5 items,
    // 6 < 5 fails. The link repeats the limit so that the page size holds.
    if (start + static_cast<std::size_t>(limit) < items.size()) {
      links.push_back({{"rel", "next"},
                       {"href", server_.Url(std::string(kBase) + "/collections/" + it->first +
                                            "/items?limit=" + std::to_string(limit) +
                                            "&token=" + std::to_string(start + limit))}});
    }
    res.set_content(
        nlohmann::json{{"type", "FeatureCollection"}, {"features", features}, {"links", links}}
            .dump(),
        "application/json");
  });
  s.Get(R"(/download/([^/]+)/([^/]+)\.zip)",
        [this](const httplib::Request& req, httplib::Response& res) {
          // An empty user turns the check off. It covers downloads only, the catalogue routes
          // being open, and comes before the lookup, so a request without credentials gets 401 for
          // an unknown archive too.
          if (!user_.empty() && req.get_header_value("Authorization") != Basic(user_, password_)) {
            res.status = 401;
            return;
          }
          auto it = collections_.find(req.matches[1]);
          if (it != collections_.end()) {
            for (const auto& item : it->second.items) {
              if (item.id == req.matches[2]) {
                res.set_content(item.archive, "application/zip");
                return;
              }
            }
          }
          // Reached for an unknown collection as well as an unknown item.
          res.status = 404;
        });
  // Started last, so that no request arrives before its route exists.
  server_.Start();
}

std::string ZipWith(const std::string& name, const std::string& content) {
  return ZipBytes({{name, content}});
}

}  // namespace dv::testsupport
