#include "lantmateriet/stac/client.h"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "common/http/client.h"
#include "common/http/query.h"
#include "common/http/user_agent.h"
#include "common/text.h"
#include "lantmateriet/stac/ids.h"

namespace dv::lantmateriet::stac {

namespace http = common::http;

namespace {

// Keeps a 200 body up to the cap (more fails the request) and the start of any other body.
class BodyReader : public http::ResponseHandler {
 public:
  Status OnResponse(const http::Response& resp) override {
    ok = resp.Status == 200;
    status = resp.Status;
    return {};
  }
  Status OnBody(std::string_view chunk) override {
    if (!ok) {
      if (body.size() < kMaxErrorBodyBytes) {
        body.append(chunk.substr(0, kMaxErrorBodyBytes - body.size()));
      }
      return {};
    }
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

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

Client::Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Option WithBaseURL(std::string url) {
  return [url = std::move(url)](Client& c) { c.baseURL = url; };
}
Option WithVerbose(bool verbose) {
  return [verbose](Client& c) { c.verbose = verbose; };
}
Option WithRetryConfig(RetryConfig cfg) {
  // A negative count would make no attempt at all.
  cfg.MaxRetries = std::max(0, cfg.MaxRetries);
  return [cfg](Client& c) { c.retryConfig = cfg; };
}

Client NewClient(const std::vector<Option>& opts) {
  Client c;
  for (const auto& o : opts) {
    if (o) o(c);
  }
  http::ClientOptions co;
  co.Timeout = kRequestTimeout;
  co.UserAgent = http::kUserAgent;
  c.httpClient = std::make_unique<http::Client>(std::move(co));
  return c;
}

bool IsRetryableError(const Error& err) {
  if (err.Is(ErrorKind::kUnavailable)) return true;
  const std::string text = common::ToLowerAscii(err.Message());
  for (std::string_view phrase :
       {"connection refused", "connection reset", "i/o timeout", "temporary failure",
        "no such host", "network is unreachable", "eof", "http 5", "http 429"}) {
    if (Contains(text, phrase)) return true;
  }
  return false;
}

Result<std::string> Client::DoRequestOnce(const Context& ctx, const std::string& url) {
  http::Request req;
  req.URL = url;
  req.Headers = {{"Accept", "application/json"}};
  DV_TRY_WRAP(http::ValidateURL(url), "creating request");
  if (verbose) {
    std::cout << fmt::format("STAC request: {} {}\n", req.Method, http::RedactURL(url))
              << std::flush;
  }
  BodyReader reader;
  auto resp = httpClient->Do(ctx, req, reader);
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
  common::Duration backoff = retryConfig.InitialBackoff;
  std::optional<Error> last;
  for (int attempt = 0; attempt <= retryConfig.MaxRetries; ++attempt) {
    if (attempt > 0) {
      DV_TRY(ctx.SleepFor(backoff));
      backoff = std::min(backoff * 2, retryConfig.MaxBackoff);
      if (verbose) {
        std::cout << fmt::format("[STAC] Retry attempt {}/{} for {}\n", attempt,
                                 retryConfig.MaxRetries, http::RedactURL(url))
                  << std::flush;
      }
    }
    auto body = DoRequestOnce(ctx, url);
    if (body.ok()) return body;
    Error err = std::move(body).error();
    const std::string& text = err.Message();
    // A refusal by status (4xx other than 429) is final.
    if (Contains(text, "HTTP 4") && !Contains(text, "HTTP 429")) return err;
    if (!IsRetryableError(err)) return err;
    last = err;
    if (verbose) {
      std::cout << fmt::format("[STAC] Attempt {} failed: {}\n", attempt + 1, err) << std::flush;
    }
  }
  return last->Wrap(fmt::format("request failed after {} attempts", retryConfig.MaxRetries + 1));
}

Result<std::vector<Collection>> Client::GetCollections(const Context& ctx) {
  DV_ASSIGN(const std::string body, DoRequest(ctx, baseURL + "/collections"));
  DV_ASSIGN_WRAP(auto collections, DecodeCollections(body), "parsing collections");
  return collections;
}

Result<ItemCollection> Client::GetItems(const Context& ctx, std::string_view collectionID,
                                        int limit, std::string_view token) {
  DV_TRY(ValidateID("collection", collectionID));
  const std::string raw = baseURL + "/collections/" + http::PathEscape(collectionID) + "/items";
  DV_TRY_WRAP(http::SplitURL(raw), "parsing URL");
  http::QueryParams params;
  if (limit > 0) params.emplace_back("limit", std::to_string(limit));
  if (!token.empty()) params.emplace_back("token", std::string(token));
  DV_ASSIGN(const std::string body, DoRequest(ctx, http::WithQuery(raw, params)));
  DV_ASSIGN_WRAP(auto page, DecodeItemCollection(body), "parsing items");
  return page;
}

Result<ItemCollection> Client::GetItemsFromURL(const Context& ctx, std::string_view url) {
  DV_ASSIGN(const std::string body, DoRequest(ctx, std::string(url)));
  DV_ASSIGN_WRAP(auto page, DecodeItemCollection(body), "parsing items");
  return page;
}

Paginator Client::NewPaginator(std::string collectionID, int pageSize) {
  Paginator p(this, std::move(collectionID), pageSize);
  p.verbose = verbose;
  return p;
}

Result<std::optional<std::vector<Item>>> Paginator::Next(const Context& ctx) {
  if (done) return std::optional<std::vector<Item>>();
  if (pages >= kMaxPages) {
    return Errorf("stopped after {} pages: the catalogue keeps naming further pages", kMaxPages);
  }
  Result<ItemCollection> page = nextURL.empty() ? client->GetItems(ctx, collectionID, pageSize, "")
                                                : client->GetItemsFromURL(ctx, nextURL);
  if (!page.ok()) return std::move(page).error();
  ++pages;
  if (!nextURL.empty()) visited.insert(nextURL);
  nextURL = page->NextHref();
  // A next link already followed would walk the same pages forever.
  if (!nextURL.empty() && visited.count(nextURL) > 0) {
    if (verbose) {
      std::cout << fmt::format("STAC page: next link {} repeats, stopping\n",
                               common::Quote(common::http::RedactURL(nextURL)))
                << std::flush;
    }
    nextURL.clear();
  }
  if (nextURL.empty()) done = true;
  const std::size_t count = page->Features ? page->Features->size() : 0;
  if (verbose) {
    std::cout << fmt::format("STAC page: got {} items, hasNext={}\n", count, !nextURL.empty())
              << std::flush;
  }
  return std::move(page->Features);
}

Status Paginator::All(const Context& ctx, std::vector<Item>& items) {
  for (;;) {
    DV_ASSIGN(auto page, Next(ctx));
    if (!page) return {};
    items.insert(items.end(), std::make_move_iterator(page->begin()),
                 std::make_move_iterator(page->end()));
  }
}

}  // namespace dv::lantmateriet::stac
