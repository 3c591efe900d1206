/*
 * Sends requests to a web API with a rate limit, retries and a cap on body size, or answers them
 * from saved files. DoRequest is the common path: in replay mode it returns from ReplayResponse
 * before the limiter or the network is touched. Otherwise it waits for the limiter, runs attempts
 * that each fill a Collector, and sorts the final answer into error status, broken body or
 * success. State holds the settings, the limiter and the counters that number both saved and
 * replayed responses.
 */
#include "scbapi/client.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/fsutil/path.h"
#include "common/http/client.h"
#include "common/http/retry_after.h"
#include "common/http/user_agent.h"
#include "common/retry/verdict.h"
#include "common/text.h"
#include "scbapi/rate_limiter.h"
#include "scbapi/responses.h"
#include "scbapi/tls.h"

namespace dv::scbapi {

namespace http = common::http;
namespace retry = common::retry;
using common::Duration;

namespace {

// How much of an error answer is kept: enough to find kUnexpectedErrorText and to quote the
// start of it; the rest is read and dropped.
constexpr std::size_t kMaxErrorBodyBytes = 64u << 10;

// One answer as an attempt received it.
struct Reply {
  http::Response head;
  std::string body;
  std::optional<Error> body_error;  // the body could not be read to its end
};

// Collects the answer; bodies of successful answers up to the client's limit (a longer one
// ends the transfer), those of error answers up to kMaxErrorBodyBytes (the rest dropped).
class Collector : public http::ResponseHandler {
 public:
  explicit Collector(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  Status OnResponse(const http::Response& r) override {
    head = r;
    have_head = true;
    return {};
  }
  Status OnBody(std::string_view chunk) override {
    if (head.status >= 400) {
      // The inner min keeps the subtraction from wrapping below zero. With 65000 bytes held up to
      // 536 more are taken, and with 65536 held none.
      body.append(chunk.substr(0, kMaxErrorBodyBytes - std::min(kMaxErrorBodyBytes, body.size())));
      return {};
    }
    if (body.size() + chunk.size() > max_bytes_) {
      // The head has arrived by the time this can happen, so DoRequest keeps the failure as the
      // reply's body_error and does not treat it as a missing answer.
      return Errorf(ErrorKind::kNonRetryable, "response body exceeds {} bytes", max_bytes_);
    }
    body.append(chunk);
    return {};
  }

  http::Response head;
  // Tells an answer whose body broke off from no answer at all; DoRequest handles the two
  // differently.
  bool have_head = false;
  std::string body;

 private:
  std::size_t max_bytes_;
};

// 501 says the server lacks the operation, which no later attempt changes.
bool RetriedStatus(int status) { return status != 501 && retry::TransientStatus(status); }

std::string StatusText(const http::Response& h) {
  return h.reason.empty() ? std::to_string(h.status) : fmt::format("{} {}", h.status, h.reason);
}

// The wait a 429 or 503 answer asks for.
std::optional<Duration> PeerWait(const http::Response& h) {
  if (h.status != 429 && h.status != 503) return std::nullopt;
  // Retry-After can hold a number of seconds or a date, and a date needs the current time to
  // become a wait.
  return http::ParseRetryAfter(h.header.Get("Retry-After"), std::chrono::system_clock::now());
}

std::string ElapsedText(std::chrono::steady_clock::time_point since) {
  return common::FormatDurationMs(std::chrono::steady_clock::now() - since);
}

}  // namespace

retry::Policy DefaultRetryPolicy() {
  retry::Policy p;
  // Three retries after the first attempt, so at most four requests for one call.
  p.max_retries = 3;
  p.min_wait = 1s;
  p.max_wait = 16s;
  p.max_peer_wait = http::kMaxPeerWait;
  return p;
}

struct Client::State {
  explicit State(Duration interval) : limiter(interval) {}
  std::unique_ptr<http::Client> http;
  std::string base_url;
  RateLimiter limiter;
  std::string user_agent{http::kUserAgent};
  bool verbose = false;
  std::string save_dir;
  std::string replay_dir;
  ResponseCounters counters;
  common::log::Logger log;
  retry::Policy policy;
  std::size_t max_bytes = kMaxResponseBytes;
};

Client::Client(std::unique_ptr<State> s) : state_(std::move(s)) {}
// Moving hands over the State and leaves the source without one. The methods use state_ without a
// test, so a moved-from client may only be assigned to or destroyed.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

bool Client::Verbose() const { return state_->verbose; }
const common::log::Logger& Client::Log() const { return state_->log; }
const std::string& Client::BaseURL() const { return state_->base_url; }

void Client::Logf(std::string_view line) const {
  // The callers decide which lines need verbose; a warning is written also when quiet.
  state_->log.Warn("[{}] [SCB API] {}\n", TimeOfDay(), line);
}

Result<Client> NewClient(ClientConfig cfg) {
  if (cfg.base_url.empty()) cfg.base_url = std::string(kDefaultBaseURL);
  // A zero or negative timeout selects the default; it does not mean waiting without a limit.
  if (cfg.timeout <= Duration::zero()) cfg.timeout = kDefaultTimeout;
  // Checked while the client is being built, so a problem with the certificate files is reported
  // here and not by the first request.
  DV_TRY_WRAP(CheckTLSFiles({cfg.cert_file, cfg.key_file, cfg.ca_file}), "building TLS config");

  http::ClientOptions o;
  o.timeout = cfg.timeout;
  o.user_agent = std::string(http::kUserAgent);
  o.cert_file = cfg.cert_file;
  o.key_file = cfg.key_file;
  o.ca_file = cfg.ca_file;
  o.min_tls12 = true;
  o.no_proxy = true;

  auto s = std::make_unique<Client::State>(cfg.rate_limit);
  s->http = std::make_unique<http::Client>(std::move(o));
  s->base_url = std::move(cfg.base_url);
  s->verbose = cfg.verbose;
  s->save_dir = std::move(cfg.save_response_dir);
  s->replay_dir = std::move(cfg.replay_dir);
  s->log = common::log::Logger(cfg.verbose);
  s->policy = cfg.retry;
  // Handed to Collector for live answers and to Replay for saved ones, so one setting covers both.
  s->max_bytes = cfg.max_response_bytes;
  return Client(std::move(s));
}

Result<std::string> Client::Post(const Context& ctx, std::string_view path, std::string json_body) {
  return DoRequest(ctx, "POST", path, std::move(json_body));
}

Result<std::string> Client::DoRequest(const Context& ctx, std::string_view method,
                                      std::string_view path, std::string body) {
  State& s = *state_;
  if (!s.replay_dir.empty()) return ReplayResponse(path);

  // Waits once per call and not per attempt; the pauses between retries come from the retry
  // policy.
  DV_TRY_WRAP(s.limiter.Wait(ctx), "rate limiter");

  const std::string url = s.base_url + std::string(path);
  const std::string shown = http::RedactURL(url);
  DV_TRY_WRAP(http::ValidateURL(url), "creating request");

  http::Request req;
  req.method = std::string(method);
  req.url = url;
  req.headers = {{"Accept", "application/json"}};
  if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
  req.body = std::move(body);

  const auto start = std::chrono::steady_clock::now();
  if (s.verbose) Logf(fmt::format("{} {} ...", method, shown));

  // Written by attempt and read by give_up, which needs to know whether the final attempt got an
  // answer.
  int last_status = 0;  // of the last attempt; 0 when it got no answer
  auto attempt = [&](int) -> retry::Outcome<Reply> {
    Collector c(s.max_bytes);
    auto r = s.http->Do(ctx, req, c);
    last_status = c.have_head ? c.head.status : 0;
    if (!r.ok() && !c.have_head) {
      // No answer at all.
      if (s.verbose) {
        Logf(fmt::format("ERROR: request failed [error {} method {} url {}]", r.error(), method,
                         shown));
      }
      // Once the caller's context has ended, its own error is returned in place of the transport
      // error that followed from it.
      if (ctx.Done()) return retry::Outcome<Reply>::GiveUp(ctx.Err().error());
      const Error& e = r.error();
      // Failures marked as final and invalid requests would end the same way again, so no retry is
      // spent on them.
      if (retry::Final(e) || e.Is(ErrorKind::kValidation)) {
        return retry::Outcome<Reply>::GiveUp(e);
      }
      return retry::Outcome<Reply>::Retry(e);
    }
    Reply reply{std::move(c.head), std::move(c.body), std::nullopt};
    if (!r.ok()) reply.body_error = std::move(r).error();
    const int status = reply.head.status;
    // Tested before body_error is acted on: the status alone justifies a retry, so a broken body
    // does not matter here.
    if (RetriedStatus(status)) {
      if (reply.body_error && s.verbose) {
        Logf(fmt::format("ERROR: error reading response body [error {}]", *reply.body_error));
      }
      std::optional<Error> cause;
      // A 429 carries no cause, so the final message is just the "giving up after" text, and
      // give_up marks it as a rate limit.
      if (status != 429) cause = Errorf("unexpected HTTP status {}", StatusText(reply.head));
      return retry::Outcome<Reply>::Retry(std::move(cause), PeerWait(reply.head));
    }
    // A 400 is normally final, but one whose body holds kUnexpectedErrorText is tried again. The
    // body must have been read without error, and the search covers just the part Collector kept.
    if (status == 400 && !reply.body_error &&
        reply.body.find(kUnexpectedErrorText) != std::string::npos) {
      return retry::Outcome<Reply>::Retry();
    }
    // Done means that no further attempt is made, not that the request succeeded: a 404 or a
    // broken body also leaves this way and is sorted out after the run.
    return retry::Outcome<Reply>::Done(std::move(reply));
  };
  auto give_up = [&](int attempts, const std::optional<Error>& cause) {
    const std::string what =
        fmt::format("{} {} giving up after {} attempt(s)", method, shown, attempts);
    // A retry without a cause has no error to wrap, so the text stands alone.
    Error e = cause ? cause->Wrap(what) : MakeError(what);
    // The server kept answering with a passing failure: say so to callers that test kinds.
    if (last_status != 0 && !(cause && cause->Is(ErrorKind::kCanceled))) {
      // Repeated 503 answers end as kUnavailable with status 503, and so does a retried 400 with
      // status 400, while a 429 becomes kRateLimit. If the last attempt got no answer, or the
      // cause is a cancellation, the error keeps its own kind.
      e = e.WithStatus(last_status)
              .WithKind(last_status == 429 ? ErrorKind::kRateLimit : ErrorKind::kUnavailable);
    }
    return e;
  };

  auto sent = retry::Run<Reply>(ctx, s.policy, attempt, give_up);
  if (!sent.ok()) {
    if (s.verbose) {
      Logf(fmt::format("{} {} FAILED in {}: {}", method, shown, ElapsedText(start), sent.error()));
    }
    return std::move(sent).error().Wrap("executing request");
  }
  Reply& reply = *sent;
  const int status = reply.head.status;
  // Comes before the body_error test, so a 404 whose body broke off is still reported as a 404,
  // with whatever text arrived.
  if (status >= 400) return HandleErrorResponse(status, reply.body, method, shown);
  if (reply.body_error) {
    if (s.verbose) {
      Logf(fmt::format("{} {} -> {} but body read FAILED in {}: {}", method, shown, status,
                       ElapsedText(start), *reply.body_error));
    }
    return reply.body_error->Wrap("reading response body");
  }
  // Reached just by answers below 400 with a complete body; failed and retried ones do not change
  // the limiter.
  s.limiter.UpdateFromHeaders(reply.head.header.Get("X-RateLimit-Remaining"),
                              reply.head.header.Get("Retry-After"));
  if (s.verbose) {
    Logf(fmt::format("{} {} -> {} ({} bytes) in {}", method, shown, status, reply.body.size(),
                     ElapsedText(start)));
  }
  // Saving is a side effect: SaveResponse logs its failures and returns nothing, so the caller
  // gets the body either way.
  if (!s.save_dir.empty()) SaveResponse(path, reply.body);
  return std::move(reply.body);
}

void Client::SaveResponse(std::string_view path, std::string_view body) {
  State& s = *state_;
  const std::string endpoint = EndpointName(path);
  // The number is taken before the directory and file are written, so a failed save still uses it
  // up. The warnings below are logged without verbose as well.
  const int n = s.counters.Next(endpoint);
  auto dir = PrepareResponseDir(s.save_dir, endpoint);
  if (!dir.ok()) {
    Logf(fmt::format("WARN: failed to create response dir {}: {}",
                     common::fsutil::Join(s.save_dir, endpoint), dir.error()));
    return;
  }
  auto file = WriteResponseFile(*dir, n, body);
  if (!file.ok()) {
    Logf(fmt::format("WARN: failed to save response to {}: {}",
                     common::fsutil::Join(*dir, BatchFileName(n)), file.error()));
    return;
  }
  if (s.verbose) {
    Logf(fmt::format("Saved {} #{} to {} ({} bytes)", endpoint, n, *file, body.size()));
  }
}

// Chooses the saved response by endpoint and by the counters, without looking at the method or the
// request body. Calls to an endpoint therefore have to come in the order in which the responses
// were saved.
Result<std::string> Client::ReplayResponse(std::string_view path) {
  State& s = *state_;
  const std::string endpoint = EndpointName(path);
  DV_ASSIGN(auto r, s.counters.Replay(s.replay_dir, endpoint, s.max_bytes));
  if (s.verbose) {
    Logf(
        fmt::format("REPLAY {} #{} from {} ({} bytes)", endpoint, r.number, r.path, r.body.size()));
  }
  return std::move(r.body);
}

Error HandleErrorResponse(int status, std::string_view body, std::string_view method,
                          std::string_view url) {
  // Both statuses get a fixed message and leave the server's body out.
  if (status == 401 || status == 403) {
    return Errorf(ErrorKind::kAuth, "SCB API auth error (HTTP {}) {} {}: {}", status, method, url,
                  status == 401 ? kAuthFailedMessage : kAccessDeniedMessage)
        .WithStatus(status);
  }
  // The server's text ends up on a terminal: cut it, and show control characters as escapes.
  const std::string message =
      common::EscapeControls(common::Utf8Prefix(body, kMaxErrorMessageBytes));
  // Takes the remaining statuses, including a 501, which RetriedStatus refuses to retry. The text
  // was cut before it was escaped, so no escape is split, though the result can be longer than
  // kMaxErrorMessageBytes.
  return Errorf(ErrorKind::kAPI, "SCB API error (HTTP {}) {} {}: {}", status, method, url, message)
      .WithStatus(status);
}

}  // namespace dv::scbapi
