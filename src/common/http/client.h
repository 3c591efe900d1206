// The program's HTTP client, on libcurl (whose headers stay in client.cpp).
//
// Every request is restricted to http and https, also when following redirects. The body is
// streamed to a handler chunk by chunk, so multi-gigabyte downloads never sit in memory. A
// request ends early when its Context is cancelled or runs out of time; the transfer is woken
// at once rather than at its next progress tick. Optional per client: a time limit for the
// whole exchange, a connect time limit, a User-Agent, a client certificate and key, and an
// extra certificate-authority bundle. Optional per request: method, body, headers and basic
// authentication.
//
// Basic-authentication credentials go only to the first URL of a request: a redirect to
// another host, another port or another scheme (https to http, say) is followed without them.
// Transport failures that a later attempt may cure (refused or reset connections, names that
// do not resolve, broken-off transfers) carry ErrorKind::kUnavailable; a time limit gives
// kDeadlineExceeded; failures that no later attempt can cure (a server certificate that fails
// verification, an unusable client certificate, too many redirects, an unsupported scheme)
// carry kNonRetryable. URLs in error texts show their user information as "***".
//
// A Client may be used by several threads at once; finished transfers leave their connection
// to be reused by the next request of the same client.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/duration.h"
#include "common/error.h"

namespace dv::common::http {

// Response header fields in the order received; names compare without regard to case.
class Headers {
 public:
  void Add(std::string name, std::string value);
  // The first value of the field, or "" when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }
  void Clear() { fields_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Response {
  int status = 0;                    // the final response's status code
  std::string reason;                // its reason phrase ("Service Unavailable"); may be empty
  Headers header;                    // the final response's header fields
  std::int64_t content_length = -1;  // as announced; -1 when the server announced none
  std::string url;                   // the URL that answered (after redirects)
};

struct BasicAuth {
  std::string username;
  std::string password;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<BasicAuth> auth;
  std::string body;  // sent when not empty (or when Method is POST/PUT/PATCH)
};

struct ClientOptions {
  // The whole exchange, reading of the body included; 0 = no limit of the client's own.
  Duration timeout{0};
  // Establishing the connection; 0 = libcurl's default.
  Duration connect_timeout{0};
  // Sent as "User-Agent" when not empty; otherwise no User-Agent field is sent.
  std::string user_agent;
  // Client certificate and key (PEM) for servers that require one.
  std::string cert_file;
  std::string key_file;
  // A certificate-authority bundle (PEM) that server certificates must chain to. When set it
  // replaces the system's trusted roots: only these authorities are trusted.
  std::string ca_file;
  bool follow_redirects = true;
  int max_redirects = 10;
  // Refuse TLS versions below 1.2.
  bool min_tls12 = false;
  // Give up when not a single byte (headers or body) arrives for this long; 0 = never.
  Duration stall_timeout{0};
  // Connect directly even when the environment names a proxy (http_proxy, https_proxy, ...).
  bool no_proxy = false;
};

// Receives one response. OnResponse is called once with the final status and header fields
// before the first body byte (also when the body is empty); OnBody with each chunk. An error
// returned by either ends the transfer, and Do returns that error unchanged.
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  virtual Status OnResponse(const Response& resp) = 0;
  virtual Status OnBody(std::string_view chunk) = 0;
};

// A response read whole, for small answers (API replies, listings).
struct FullResponse {
  Response head;
  std::string body;
};

// Checks that the URL parses and names the http or https scheme.
Status ValidateURL(std::string_view url);

// The parts of an http(s) URL that decide where a request goes.
struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets for IPv6 literals
  int port = 0;        // the given port, else the scheme's default
  bool has_user_info = false;
};
Result<URLParts> SplitURL(std::string_view url);

// "localhost", 127.0.0.0/8 and ::1.
bool IsLoopbackHost(std::string_view host);

// The URL for messages: user information replaced by "***:***" and every query value by
// "***" (keys stay); the text unchanged when it holds neither.
std::string RedactURL(std::string_view url);

class Client {
 public:
  explicit Client(ClientOptions opts = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& Options() const;

  // Sends the request and streams the response into the handler. A failure before or during
  // the transfer reads `GET "<url>": <reason>`; a cancelled or expired context gives the
  // context's own error (kinds Canceled / kDeadlineExceeded), the client's time limit gives
  // kDeadlineExceeded.
  Result<Response> Do(const Context& ctx, const Request& req, ResponseHandler& handler);

  // Do, collecting the body; a body longer than max_body bytes fails.
  Result<FullResponse> Fetch(const Context& ctx, const Request& req,
                             std::size_t max_body = 64u << 20);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dv::common::http
