#include "support/http_server.h"

#include <chrono>
#include <stdexcept>

namespace dv::testsupport {

HttpServer::HttpServer(HttpServerOptions opts) : opts_(std::move(opts)) {
  if (opts_.host.rfind("127.", 0) != 0) {
    throw std::invalid_argument("test servers listen on loopback addresses only");
  }
  if (opts_.tls) {
    server_ = std::make_unique<httplib::SSLServer>(
        opts_.cert_file.c_str(), opts_.key_file.c_str(),
        opts_.client_ca_file.empty() ? nullptr : opts_.client_ca_file.c_str());
    if (!server_->is_valid()) throw std::runtime_error("TLS test server: bad certificate or key");
    // A client that resumes its TLS session on a new connection (libcurl does) meets an
    // "internal error" alert when the server checks client certificates without a session
    // context of its own.
    static constexpr unsigned char kSessionContext[] = "dorvelanth-test";
    SSL_CTX_set_session_id_context(static_cast<httplib::SSLServer*>(server_.get())->ssl_context(),
                                   kSessionContext, sizeof kSessionContext - 1);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Without it a response written in two parts waits for the peer's delayed ACK (~40 ms).
  server_->set_tcp_nodelay(true);
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    LoggedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    r.body = req.body;
    r.remote_addr = req.remote_addr;
    std::lock_guard lk(mu_);
    log_.push_back(std::move(r));
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Start() {
  port_ = server_->bind_to_any_port(opts_.host.c_str());
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind " + opts_.host);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void HttpServer::Stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string HttpServer::Url(const std::string& path) const {
  return std::string(opts_.tls ? "https://" : "http://") + opts_.host + ":" +
         std::to_string(port_) + path;
}

std::vector<LoggedRequest> HttpServer::Requests() const {
  std::lock_guard lk(mu_);
  return log_;
}

std::size_t HttpServer::RequestCount() const {
  std::lock_guard lk(mu_);
  return log_.size();
}

void HttpServer::ClearLog() {
  std::lock_guard lk(mu_);
  log_.clear();
}

}  // namespace dv::testsupport
