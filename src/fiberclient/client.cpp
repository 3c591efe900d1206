/*
 * Sends the client's GET requests and turns each answer into the body of a 2xx or an error. Get
 * joins base URL, path and query, checks the URL, then where the key would go, and only then adds
 * the headers and sends. A collector local to the call gathers status and body, and Get judges
 * them once the transport has returned.
 */
#include "fiberclient/client.h"

#include <fmt/format.h>

#include "common/http/client.h"
#include "common/http/query.h"
#include "fiberclient/decode.h"

namespace dv::fiberclient {

namespace http = common::http;

namespace {

// A page of 10000 nodes with their properties is a few tens of megabytes.
constexpr std::size_t kMaxBody = 512u << 20;

// Collects the body and remembers whether the answer's head arrived, so that a failure while
// the body is read can be told from one before any answer.
class BodyCollector : public http::ResponseHandler {
 public:
  // Accepts whatever status arrives, so that the body of a failure answer is collected too; Get
  // needs it for the service's error entries.
  Status OnResponse(const http::Response& resp) override {
    head_arrived = true;
    status = resp.status;
    return {};
  }
  Status OnBody(std::string_view chunk) override {
    // Tested before the append, so the buffer never grows past the limit; a body of exactly
    // kMaxBody bytes still passes.
    if (body.size() + chunk.size() > kMaxBody) {
      return Errorf("response body exceeds {} bytes", kMaxBody);
    }
    body.append(chunk);
    return {};
  }
  bool head_arrived = false;
  int status = 0;
  std::string body;
};

}  // namespace

Option WithAPIKey(std::string key) {
  // The key is copied out of the closure, not moved, so one Option can be applied to several
  // Settings.
  return [key = std::move(key)](Settings& s) { s.api_key = key; };
}

Option WithTimeout(common::Duration timeout) {
  return [timeout](Settings& s) { s.timeout = timeout; };
}

Client::Client(std::string base_url, Settings settings)
    : base_url_(std::move(base_url)), settings_(std::move(settings)) {
  // Reads settings_ because the parameter has already been moved from.
  http::ClientOptions h;
  h.timeout = settings_.timeout;
  // No User-Agent of our own, and no redirects: the key must not follow one elsewhere.
  h.follow_redirects = false;
  http_ = std::make_unique<http::Client>(h);
}

// Defined here, where http::Client is a complete type: the header only declares it, and the
// unique_ptr needs the full type to delete it.
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Client NewClient(std::string base_url, const std::vector<Option>& opts) {
  Settings s;
  // A later option overrides an earlier one: of two WithTimeout the last stands.
  for (const Option& o : opts) o(s);
  return Client(std::move(base_url), std::move(s));
}

Error APIError(int status, const std::vector<ServiceError>& errors) {
  if (errors.empty()) {
    return Errorf(ErrorKind::kAPI, "fiber API {}", status).WithStatus(status);
  }
  return Errorf(ErrorKind::kAPI, "fiber API {}: {} \u2014 {}", status, errors[0].code,
                errors[0].message)
      .WithStatus(status)
      .WithCode(errors[0].code);
}

Status Client::CheckKeyTarget(std::string_view url) const {
  if (settings_.api_key.empty()) return {};
  DV_ASSIGN(const http::URLParts parts, http::SplitURL(url));
  if (parts.scheme == "https" || http::IsLoopbackHost(parts.host)) return {};
  return Errorf(ErrorKind::kNonRetryable,
                "refusing to send the fiber API key over plain HTTP to {}: use https, or a "
                "loopback address for a local middleware",
                parts.host);
}

Result<std::string> Client::Get(
    const Context& ctx, std::string_view path,
    const std::vector<std::pair<std::string, std::string>>& query) const {
  http::Request req;
  req.url = base_url_ + std::string(path);
  // Plain concatenation: paths begin with a slash, so the base URL is expected without one at its
  // end.
  if (!query.empty()) req.url += "?" + http::EncodeQuery(query);
  if (auto st = http::ValidateURL(req.url); !st.ok()) {
    return std::move(st).error().Wrap("build request");
  }
  DV_TRY_WRAP(CheckKeyTarget(req.url), "build request");
  if (!settings_.api_key.empty()) req.headers.emplace_back("X-API-Key", settings_.api_key);
  req.headers.emplace_back("Accept", "application/json");

  BodyCollector c;
  auto sent = http_->Do(ctx, req, c);
  if (!sent.ok()) {
    if (c.head_arrived) return std::move(sent).error().Wrap("read response");
    return std::move(sent).error().Wrap(fmt::format("request GET {}", path));
  }
  // Redirects are not followed, so a 302 ends here as "fiber API 302". A body without readable
  // error entries still gives an error with its status.
  if (c.status < 200 || c.status > 299) return APIError(c.status, decode::ErrorsOf(c.body));
  // The move is explicit because a member of a local object is not moved implicitly on return.
  return std::move(c.body);
}

}  // namespace dv::fiberclient
