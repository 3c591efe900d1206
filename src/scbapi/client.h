// The client of the statistics office's enterprise-register API: HTTPS with a client
// certificate, every operation an HTTP POST of a JSON body answered with JSON.
//
// Every request waits at the client's rate limiter, then is sent with up to 3 retries:
// transport failures (but for a server certificate that fails verification, an unsupported
// scheme or the redirect limit), 429, 5xx other than 501, and 400 answers whose body says
// "oväntat fel" are tried again after 2, 4 and 8 seconds, or after the "Retry-After" of a 429
// or 503. Answers of 400 and above that are not retried become errors of kind Auth (401, 403)
// or API (the others), with the status as payload. The headers of successful answers feed the
// rate limiter.
//
// As a debugging aid every successful body can be saved to disk and a later run can replay
// the saved bodies instead of calling the API (responses.h).
//
// Diagnostic lines ("[HH:MM:SS.mmm] [SCB API] ...") go through the log (common/log): with
// `verbose` each request, its result and the retry log; always the warnings about responses
// that could not be saved.
//
// A client may be used from several threads; in the program one thread sends all requests of
// a client.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/duration.h"
#include "common/error.h"
#include "common/log/log.h"
#include "common/retry/retry.h"
#include "scbapi/decode.h"
#include "scbapi/log.h"
#include "scbapi/query.h"

namespace dv::scbapi {

using namespace std::chrono_literals;

// The statistics office's production API.
inline constexpr std::string_view kDefaultBaseURL = "https://privateapi.scb.se/nv0101/v1/sokpavar";
// The limit of one attempt: connecting, the handshake, sending and reading the whole answer.
inline constexpr common::Duration kDefaultTimeout = 120s;
// The largest answer accepted; a fetch of 2000 companies is a few megabytes.
inline constexpr std::size_t kMaxResponseBytes = 64u << 20;
// How much of an error answer's body goes into the error's message.
inline constexpr std::size_t kMaxErrorMessageBytes = 4096;
// The messages of the two authentication errors.
inline constexpr std::string_view kAuthFailedMessage =
    "authentication failed - check certificate configuration";
inline constexpr std::string_view kAccessDeniedMessage = "access denied - insufficient permissions";
// The text of a 400 answer that means a passing failure of the server.
inline constexpr std::string_view kUnexpectedErrorText = "oväntat fel";

// 3 retries after 2, 4 and 8 seconds, never more than 16 seconds unless the server asks.
common::retry::Policy DefaultRetryPolicy();

struct ClientConfig {
  std::string base_url;         // empty: kDefaultBaseURL; request paths are appended as they are
  std::string cert_file;        // client certificate (PEM); given together with key_file
  std::string key_file;         // its private key (PEM)
  std::string ca_file;          // authorities that replace the system's roots; empty: system roots
  common::Duration timeout{0};  // one attempt; 0 or less: kDefaultTimeout
  common::Duration rate_limit{0};  // between request starts; 0 or less: 1.01 seconds
  bool verbose = false;
  std::string save_response_dir;  // save every successful body under it; empty: no saving
  std::string replay_dir;         // serve saved bodies instead of calling the API
  // Not set by the commands; tests shorten the waits.
  common::retry::Policy retry = DefaultRetryPolicy();
  std::size_t max_response_bytes = kMaxResponseBytes;
};

class Client {
 public:
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Sends the JSON text to the path and returns the answer's body.
  Result<std::string> Post(const Context& ctx, std::string_view path, std::string json_body);

  // Post of EncodeJSON(request) (query.h), then DecodeJSON(body, result) (decode.h); a body
  // that does not decode gives "parsing JSON response: ...".
  template <typename Request, typename Response>
  Status PostJSON(const Context& ctx, std::string_view path, const Request& request,
                  Response& result) {
    DV_ASSIGN(const std::string body, Post(ctx, path, EncodeJSON(request)));
    DV_TRY_WRAP(DecodeJSON(body, result), "parsing JSON response");
    return {};
  }

  bool Verbose() const;
  // Verbose as the client is; its lines carry their own stamp and tag.
  const common::log::Logger& Log() const;
  const std::string& BaseURL() const;

 private:
  struct State;
  friend Result<Client> NewClient(ClientConfig cfg);
  explicit Client(std::unique_ptr<State> s);

  Result<std::string> DoRequest(const Context& ctx, std::string_view method, std::string_view path,
                                std::string body);
  Result<std::string> ReplayResponse(std::string_view path);
  void SaveResponse(std::string_view path, std::string_view body);
  void Logf(std::string_view line) const;

  std::unique_ptr<State> state_;
};

// Checks the TLS files and builds the client. Fails only on the TLS material:
// "building TLS config: ...".
Result<Client> NewClient(ClientConfig cfg);

// The errors of answers of 400 and above: kind Auth for 401 and 403 (fixed messages), API for
// the others (the body's first 4096 bytes, control characters escaped); the status as payload.
// "SCB API auth error (HTTP %d) %s %s: %s" and "SCB API error (HTTP %d) %s %s: %s".
Error HandleErrorResponse(int status, std::string_view body, std::string_view method,
                          std::string_view url);

}  // namespace dv::scbapi
