/*
 * Runs a TLS server that offers a login, a list of download links and zone archives. The login
 * gives out a fixed token, which the other handlers look for in the Authorization header. Zones,
 * link paths and login bodies are shared between the test and the handlers under mu_, so a test
 * can change what is served while the server runs.
 */
#include "support/czds_service.h"

#include <zlib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/certs.h"

namespace dv::testsupport {

namespace {

HttpServerOptions Tls() {
  HttpServerOptions o;
  o.tls = true;
  o.cert_file = SharedTestPki().server_cert;
  o.key_file = SharedTestPki().server_key;
  return o;
}

bool Authorized(const httplib::Request& req) {
  return req.get_header_value("Authorization") == std::string("Bearer ") + CzdsService::kToken;
}

}  // namespace

// Compresses data into one complete gzip member in a single call. The length is passed to zlib as
// a uInt, so the input must fit in that type.
std::string GzipMember(std::string_view data) {
  z_stream zs{};
  // Adding 16 to the window bits selects the gzip wrapper instead of the zlib one.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // The buffer is sized from the worst case so that one Z_FINISH call can complete, and is later
  // cut to the bytes written.
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  // The stream is released before the result is checked, so the throw does not leak it.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

CzdsService::CzdsService() : server_(Tls()) {
  auto& s = server_.Server();
  s.Post("/api/authenticate", [this](const httplib::Request& req, httplib::Response& res) {
    {
      // Logged before the credentials are checked, so refused logins are recorded too.
      std::lock_guard lock(mu_);
      login_bodies_.push_back(req.body);
    }
    // With exceptions off, malformed JSON gives a value that is not an object and so ends in the
    // 401 below.
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_object() && body.value("username", "") == kUser &&
        body.value("password", "") == kPassword) {
      res.set_content(nlohmann::json{{"accessToken", kToken}, {"message", "ok"}}.dump(),
                      "application/json");
      return;
    }
    res.status = 401;
    res.set_content("{\"message\":\"Invalid credentials\"}", "application/json");
  });
  s.Get("/czds/downloads/links", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req)) {
      res.status = 401;
      return;
    }
    std::lock_guard lock(mu_);
    nlohmann::json links = nlohmann::json::array();
    // A flag decides, not the list's size, so an empty list set by the test is served as empty.
    if (links_set_) {
      for (const auto& p : link_paths_) links.push_back(server_.Url(p));
    } else {
      for (const auto& [name, zone] : zones_) links.push_back(ZoneURL(name));
    }
    res.set_content(links.dump(), "application/json");
  });
  // The special names are handled before the zone lookup, so a zone stored under redirect,
  // forbidden, limited, slow or broken is not served.
  auto file = [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    if (name == "redirect") {
      // Same server, another host name: the token must not follow.
      res.status = 302;
      // The target is the zone org, which must have been set, or the redirect ends in a 404.
      res.set_header("Location",
                     "https://localhost:" + std::to_string(server_.Port()) + "/czds/downloads/org.zone");
      return;
    }
    // A client that drops the token on the redirect arrives here without one, so requests
    // addressed to localhost skip the check.
    const bool via_localhost = req.get_header_value("Host").starts_with("localhost");
    if (!via_localhost && !Authorized(req)) {
      res.status = 401;
      return;
    }
    if (name == "forbidden") {
      res.status = 403;
      return;
    }
    if (name == "limited") {
      res.status = 429;
      res.set_content("slow down", "text/plain");
      return;
    }
    if (name == "slow") {
      // Half of a large archive, then nothing more until the client gives up.
      res.set_content_provider(
          1 << 20, "application/octet-stream",
          [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // The first call sends 524288 of the 1048576 announced bytes. Later calls have a
            // non-zero offset and only wait, until the sink stops being writable and the false
            // result ends the transfer.
            if (offset == 0) {
              const std::string half(1 << 19, 'x');
              sink.write(half.data(), half.size());
              return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return sink.is_writable();
          });
      return;
    }
    if (name == "broken") {
      res.status = 500;
      res.set_content("internal trouble", "text/plain");
      return;
    }
    std::lock_guard lock(mu_);
    auto it = zones_.find(name);
    if (it == zones_.end()) {
      res.status = 404;
      return;
    }
    // A zone with an empty last_modified is served without the header.
    if (!it->second.last_modified.empty()) res.set_header("Last-Modified", it->second.last_modified);
    res.set_header("Content-Disposition", "attachment; filename=\"" + name + ".txt.gz\"");
    res.set_content(it->second.body, "application/octet-stream");
  };
  s.Get(R"(/czds/downloads/([^/]+)\.zone)", file);
  // Started last, so all routes are in place before the first request.
  server_.Start();
}

void CzdsService::SetZone(const std::string& name, CzdsZone zone) {
  std::lock_guard lock(mu_);
  zones_[name] = std::move(zone);
}

void CzdsService::SetLinkPaths(std::vector<std::string> paths) {
  std::lock_guard lock(mu_);
  link_paths_ = std::move(paths);
  links_set_ = true;
}

std::vector<std::string> CzdsService::LoginBodies() const {
  std::lock_guard lock(mu_);
  return login_bodies_;
}

std::string CzdsService::CaFile() const { return SharedTestPki().ca_cert; }

std::vector<LoggedRequest> CzdsService::Requests(const std::string& method,
                                                 const std::string& path) const {
  std::vector<LoggedRequest> out;
  // Both method and path must match exactly; the server's order is kept.
  for (auto& r : server_.Requests()) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

}  // namespace dv::testsupport
