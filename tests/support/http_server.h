// A real HTTP(S) server on a loopback address for tests, built on cpp-httplib.
// Register handlers on server() before start(); every request is logged.
#pragma once

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dv::testsupport {

struct LoggedRequest {
  std::string method;
  std::string path;
  std::string target;  // path with query string
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::string body;
  std::string remote_addr;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpServerOptions {
  std::string host = "127.0.0.1";  // loopback only: 127.0.0.1, 127.0.0.2, ...
  bool tls = false;
  std::string cert_file;       // server certificate (PEM), with tls
  std::string key_file;        // server key (PEM), with tls
  std::string client_ca_file;  // when set, clients must present a certificate it signed
};

class HttpServer {
 public:
  explicit HttpServer(HttpServerOptions opts = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  httplib::Server& Server() { return *server_; }
  // Binds a free port and serves in the background.
  void Start();
  void Stop();
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" + path (https with tls).
  std::string Url(const std::string& path = "") const;

  std::vector<LoggedRequest> Requests() const;
  std::size_t RequestCount() const;
  void ClearLog();

 private:
  HttpServerOptions opts_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<LoggedRequest> log_;
};

}  // namespace dv::testsupport
