// A fake of the zone-data service over HTTPS on 127.0.0.1 (test CA: SharedTestPki): login,
// the link list, and HEAD/GET of zone files with Last-Modified and Content-Length. Zones are
// set per test; special links answer 403, 404 and 429, stall half-way ("slow") or redirect to
// another host name of the same server ("localhost"), so a test can see where the token went.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace dv::testsupport {

// The gzip form of `data` as one member.
std::string GzipMember(std::string_view data);

struct CzdsZone {
  std::string body;           // the file served (usually gzip)
  std::string last_modified;  // the Last-Modified header; empty: none sent
};

class CzdsService {
 public:
  static constexpr const char* kUser = "czds-user";
  static constexpr const char* kPassword = "czds-secret-pw";
  static constexpr const char* kToken = "tok-4711";

  CzdsService();

  // Zones listed and served under /czds/downloads/<name>.zone.
  void SetZone(const std::string& name, CzdsZone zone);
  // Links listed in this order (default: every zone set, in name order). Paths are made
  // into URLs of this server.
  void SetLinkPaths(std::vector<std::string> paths);

  std::string AuthURL() const { return server_.Url("/api/authenticate"); }
  std::string LinksURL() const { return server_.Url("/czds/downloads/links"); }
  std::string ZoneURL(const std::string& name) const {
    return server_.Url("/czds/downloads/" + name + ".zone");
  }
  std::string CaFile() const;

  HttpServer& Server() { return server_; }
  // The bodies of the login requests, in order.
  std::vector<std::string> LoginBodies() const;
  // Requests whose method and path match.
  std::vector<LoggedRequest> Requests(const std::string& method, const std::string& path) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, CzdsZone> zones_;
  std::vector<std::string> link_paths_;
  bool links_set_ = false;
  std::vector<std::string> login_bodies_;
  HttpServer server_;
};

}  // namespace dv::testsupport
