// A land-survey STAC catalogue and archive host on a loopback address, for tests: collections
// with items served page by page (absolute "next" links), and each item's ZIP archive behind
// HTTP basic authentication. Tests add collections before start(); the server's request log
// shows what the program asked for.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace dv::testsupport {

struct CatalogueItem {
  std::string id;
  std::string title;    // "Byggnader för Ale kommun"
  std::string archive;  // the archive's bytes
  // "file:size" in the catalogue; the archive's length when absent.
  std::optional<std::int64_t> size;
  std::string updated = "2024-06-01T12:00:00Z";  // omitted when empty
  std::string href;  // the archive's address; the host's own download path when empty
};

struct CatalogueCollection {
  std::string id;
  std::string title;
  std::vector<CatalogueItem> items;
};

class StacCatalogue {
 public:
  explicit StacCatalogue(HttpServerOptions opts = {});

  void Add(CatalogueCollection c);
  // The most items one page holds (the request's limit may ask for fewer).
  void SetPageSize(int n) { page_size_ = n; }
  // Archives answer 401 unless the request carries these credentials.
  void SetCredentials(std::string user, std::string password);

  void Start();
  // The catalogue's base address: "http://127.0.0.1:<port>/stac-vektor/v1".
  std::string BaseUrl() const;
  // The host's own address of an item's archive.
  std::string ArchiveUrl(const std::string& collection, const std::string& id) const;
  HttpServer& Server() { return server_; }
  // Requests for archives, in order.
  std::vector<LoggedRequest> ArchiveRequests() const;

 private:
  HttpServer server_;
  std::map<std::string, CatalogueCollection> collections_;
  std::vector<std::string> order_;
  int page_size_ = 100;
  std::string user_;
  std::string password_;
};

// An archive holding one entry of the given name and content.
std::string ZipWith(const std::string& name, const std::string& content);

}  // namespace dv::testsupport
