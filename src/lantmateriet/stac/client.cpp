/*
 * Fetches catalogue pages as JSON over HTTP and passes the bodies to the decoders. The public
 * calls build an address and go through DoRequest, which repeats DoRequestOnce under the retry
 * settings, while BodyReader gathers the answer of one attempt. A Paginator drives the same calls
 * page by page: the first page is asked for by collection id, later ones by the link the previous
 * page named. It carries that link, the page count and the links already followed from one call to
 * the next.
 */
#include "lantmateriet/stac/client.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/http/client.h"
#include "common/http/query.h"
#include "common/http/user_agent.h"
#include "common/retry/retry.h"
#include "common/retry/verdict.h"
#include "common/text.h"
#include "lantmateriet/stac/ids.h"

namespace dv::lantmateriet::stac {

namespace http = common::http;

namespace {

// Keeps a 200 body up to the cap (more fails the request) and the start of any other body.
class BodyReader : public http::ResponseHandler {
 public:
  Status OnResponse(const http::Response& resp) override {
    // Just 200 counts as success; another 2xx status, such as 204, ends as an error in
    // DoRequestOnce too.
    ok = resp.status == 200;
    status = resp.status;
    return {};
  }
  Status OnBody(std::string_view chunk) override {
    if (!ok) {
      // With 4000 bytes held, a chunk of 200 adds 96 and the rest is dropped. Returning success
      // here lets the transfer go on, so the caller hears of the HTTP status and not of a size
      // limit.
      if (body.size() < kMaxErrorBodyBytes) {
        body.append(chunk.substr(0, kMaxErrorBodyBytes - body.size()));
      }
      return {};
    }
    // Tested before appending, so body stays within the cap; a body of exactly kMaxResponseBytes
    // is accepted.
    if (body.size() + chunk.size() > kMaxResponseBytes) {
      return Errorf("response body exceeds {} bytes", kMaxResponseBytes);
    }
    body.append(chunk);
    return {};
  }
  bool ok = false;
  int status = 0;
  std::string body;
};

}  // namespace

// These are defaulted here and not in the header because http::Client is only declared there, and
// unique_ptr needs the complete type to destroy it.
Client::Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Option WithBaseURL(std::string url) {
  return [url = std::move(url)](Client& c) { c.base_url_ = url; };
}
Option WithVerbose(bool verbose) {
  return [verbose](Client& c) { c.log_ = common::log::Logger(verbose); };
}
Option WithRetryConfig(RetryConfig cfg) {
  // A negative count would make no attempt at all.
  cfg.max_retries = std::max(0, cfg.max_retries);
  return [cfg](Client& c) { c.retry_config_ = cfg; };
}

Client NewClient(const std::vector<Option>& opts) {
  Client c;
  for (const auto& o : opts) {
    // Options run in order, so the later of two that set the same field wins. An empty
    // std::function is skipped, as calling it would throw.
    if (o) o(c);
  }
  http::ClientOptions co;
  co.timeout = kRequestTimeout;
  co.user_agent = http::kUserAgent;
  c.http_client_ = std::make_unique<http::Client>(std::move(co));
  return c;
}

bool IsRetryableError(const Error& err) { return common::retry::Transient(err); }

// Makes one attempt. A transport failure and an answer other than 200 both come back as errors,
// the second with its status attached so that IsRetryableError can judge it.
Result<std::string> Client::DoRequestOnce(const Context& ctx, const std::string& url) {
  http::Request req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}};
  DV_TRY_WRAP(http::ValidateURL(url), "creating request");
  log_("STAC request: {} {}\n", req.method, http::RedactURL(url));
  BodyReader reader;
  auto resp = http_client_->Do(ctx, req, reader);
  if (!resp.ok()) return std::move(resp).error().Wrap("executing request");
  if (!reader.ok) {
    // The peer's text goes into a message printed on a terminal.
    return Errorf(ErrorKind::kAPI, "HTTP {}: {}", reader.status,
                  common::EscapeControls(reader.body))
        .WithStatus(reader.status);
  }
  return std::move(reader.body);
}

Result<std::string> Client::DoRequest(const Context& ctx, const std::string& url) {
  const RetryConfig& rc = retry_config_;
  // The catalogue's own back-off: the initial wait, doubled after each retry up to the maximum.
  auto doubling = [&rc](int retry) {
    common::Duration wait = rc.initial_backoff;
    // With the default 1s and 30s this yields 1, 2, 4, 8, 16, 30, 30 seconds. For the first retry
    // the loop does not run, so initial_backoff is returned without being held to max_backoff.
    for (int k = 1; k < retry; ++k) wait = std::min(wait * 2, rc.max_backoff);
    return wait;
  };
  const common::retry::Policy policy{.max_retries = rc.max_retries, .schedule = doubling};
  using Outcome = common::retry::Outcome<std::string>;
  auto attempt = [&](int n) -> Outcome {
    // n counts attempts from 1, so n - 1 is the retry: the third attempt logs 2/3 with the default
    // settings.
    if (n > 1) {
      log_("[STAC] Retry attempt {}/{} for {}\n", n - 1, rc.max_retries, http::RedactURL(url));
    }
    auto body = DoRequestOnce(ctx, url);
    if (body.ok()) return Outcome::Done(std::move(body));
    Error err = std::move(body).error();
    // A refusal by status (4xx other than 429), and any failure once the caller's context has
    // ended, is final.
    if (ctx.Done() || !IsRetryableError(err)) return Outcome::Done(std::move(err));
    log_("[STAC] Attempt {} failed: {}\n", n, err);
    return Outcome::Retry(std::move(err));
  };
  return common::retry::Run<std::string>(
      ctx, policy, attempt, [](int attempts, const std::optional<Error>& cause) {
        // The cause is read without a test, which relies on attempt passing an error with its
        // Retry outcome. Keep that so if another retry case is added.
        return cause->Wrap(fmt::format("request failed after {} attempts", attempts));
      });
}

Result<std::vector<Collection>> Client::GetCollections(const Context& ctx) {
  // Reads this one response; links to further pages are not followed.
  DV_ASSIGN(const std::string body, DoRequest(ctx, http::JoinPath(base_url_, "/collections")));
  DV_ASSIGN_WRAP(auto collections, DecodeCollections(body), "parsing collections");
  return collections;
}

Result<ItemCollection> Client::GetItems(const Context& ctx, std::string_view collection_id,
                                        int limit, std::string_view token) {
  // Runs before the id becomes part of an address, so a bad id fails without a request being sent.
  DV_TRY(ValidateID("collection", collection_id));
  // The base address may carry a query (an API key, say): the path goes before it.
  const std::string raw =
      http::JoinPath(base_url_, "/collections/" + http::PathEscape(collection_id) + "/items");
  DV_TRY_WRAP(http::SplitURL(raw), "parsing URL");
  http::QueryParams params;
  if (limit > 0) params.emplace_back("limit", std::to_string(limit));
  if (!token.empty()) params.emplace_back("token", std::string(token));
  DV_ASSIGN(const std::string body, DoRequest(ctx, http::WithQuery(raw, params)));
  DV_ASSIGN_WRAP(auto page, DecodeItemCollection(body), "parsing items");
  return page;
}

Result<ItemCollection> Client::GetItemsFromURL(const Context& ctx, std::string_view url) {
  // The link skips the id check and parameter building of GetItems; its address is checked by
  // ValidateURL in DoRequestOnce.
  DV_ASSIGN(const std::string body, DoRequest(ctx, std::string(url)));
  DV_ASSIGN_WRAP(auto page, DecodeItemCollection(body), "parsing items");
  return page;
}

Paginator Client::NewPaginator(std::string collection_id, int page_size) {
  // The paginator keeps this pointer, so the client must outlive it and must not be moved while
  // the walk is in use.
  Paginator p(this, std::move(collection_id), page_size);
  return p;
}

Result<std::optional<std::vector<Item>>> Paginator::Next(const Context& ctx) {
  if (done_) return std::optional<std::vector<Item>>();
  // pages_ counts pages fetched successfully. Once the limit is reached done_ stays false, so
  // further calls return this error again and not the end of the walk.
  if (pages_ >= kMaxPages) {
    return Errorf("stopped after {} pages: the catalogue keeps naming further pages", kMaxPages);
  }
  Result<ItemCollection> page = next_url_.empty()
                                    ? client_->GetItems(ctx, collection_id_, page_size_, "")
                                    : client_->GetItemsFromURL(ctx, next_url_);
  // Leaves before any member is changed, which is what lets the next call ask for the same page
  // again.
  if (!page.ok()) return std::move(page).error();
  ++pages_;
  // Recorded before the new link is tested, so a page that names itself is caught as well. If the
  // first page links to B, B to C and C back to B, the walk stops after C.
  if (!next_url_.empty()) visited_.insert(next_url_);
  next_url_ = page->NextHref();
  // A next link already followed would walk the same pages forever.
  if (!next_url_.empty() && visited_.count(next_url_) > 0) {
    client_->log_("STAC page: next link {} repeats, stopping\n",
                  common::Quote(common::http::RedactURL(next_url_)));
    next_url_.clear();
  }
  // The last page is still returned by this call; the end shows up as nullopt on the call after
  // it.
  if (next_url_.empty()) done_ = true;
  const std::size_t count = page->features ? page->features->size() : 0;
  client_->log_("STAC page: got {} items, hasNext={}\n", count, !next_url_.empty());
  // A page without features gives nullopt here even when it names a next link. All takes that as
  // the end, although done_ is then still false.
  return std::move(page->features);
}

Status Paginator::All(const Context& ctx, std::vector<Item>& items) {
  for (;;) {
    DV_ASSIGN(auto page, Next(ctx));
    if (!page) return {};
    // Pages already appended stay in items when a later one fails. Calling All again with the same
    // vector resumes at the failed page, so nothing is appended twice.
    items.insert(items.end(), std::make_move_iterator(page->begin()),
                 std::make_move_iterator(page->end()));
  }
}

}  // namespace dv::lantmateriet::stac
