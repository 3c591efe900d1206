// The client of the fibre-data middleware: a small read-only HTTP client, one GET per call,
// answers in a fixed JSON envelope ({"data": [...], "meta": {...}, "errors": [...]}) decoded
// into typed records. It pages nothing and retries nothing: the caller asks page by page.
//
// An answer outside 2xx fails with an Error of kind kAPI carrying the HTTP status (and the
// first service error's code as the error's code), reading "fiber API <status>" or "fiber API
// <status>: <code> — <message>"; transport failures read "request GET <path>: <cause>" and
// keep the transport's kinds (kDeadlineExceeded for the time limit, kUnavailable for a peer
// that cannot be reached).
//
// The API key travels in the "X-API-Key" header, only over HTTPS or over plain HTTP to a
// loopback address (where the middleware runs beside the program); any other target is
// refused before a request is sent. Redirects are not followed, so the key never goes to a
// host it was not configured for. The key appears in no message.
#pragma once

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
#include "fiberclient/records.h"

namespace dv::common::http {
class Client;
}

namespace dv::fiberclient {

using namespace std::chrono_literals;

// The limit of one request, the whole answer included.
inline constexpr common::Duration kDefaultTimeout = 30s;

struct Settings {
  std::string api_key;  // empty: no "X-API-Key" header
  common::Duration timeout = kDefaultTimeout;
};

// Applied to a new client's settings in the order given.
using Option = std::function<void(Settings&)>;
Option WithAPIKey(std::string key);
Option WithTimeout(common::Duration timeout);

class Client {
 public:
  Client(std::string base_url, Settings settings);
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  const std::string& BaseURL() const { return base_url_; }
  common::Duration Timeout() const { return settings_.timeout; }
  bool HasAPIKey() const { return !settings_.api_key.empty(); }

  // GET /api/v1/cesar2/nodes, /areas, /connectivity; org_id empty for every organisation.
  Result<std::vector<Node>> ListNodes(const Context& ctx, std::string_view org_id,
                                      std::optional<CESAR2Opts> opts = std::nullopt) const;
  Result<std::vector<Area>> ListAreas(const Context& ctx, std::string_view org_id,
                                      std::optional<CESAR2Opts> opts = std::nullopt) const;
  Result<std::vector<ConnectionPoint>> ListConnectivity(
      const Context& ctx, std::string_view org_id,
      std::optional<CESAR2Opts> opts = std::nullopt) const;
  // GET /api/v1/fmo/areas.
  Result<std::vector<FMOArea>> ListFMOAreas(const Context& ctx,
                                            std::optional<FMOOpts> opts = std::nullopt) const;

  // The body of a 2xx answer to GET base_url + path (+ "?" + the query in name order).
  Result<std::string> Get(const Context& ctx, std::string_view path,
                          const std::vector<std::pair<std::string, std::string>>& query) const;

 private:
  // Refuses to send the key anywhere but over HTTPS or to a loopback address.
  Status CheckKeyTarget(std::string_view url) const;

  std::string base_url_;
  Settings settings_;
  std::unique_ptr<common::http::Client> http_;
};

Client NewClient(std::string base_url, const std::vector<Option>& opts = {});

// The failure of a non-2xx answer: kind kAPI, the status as payload, the first entry's code
// as the error's code.
Error APIError(int status, const std::vector<ServiceError>& errors);

}  // namespace dv::fiberclient
