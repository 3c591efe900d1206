// The client of the land survey's STAC catalogue: lists the collections and, page by page,
// the items of a collection (one per municipality dataset), over HTTP(S) without
// authentication. Transient failures (transport errors, 429 and 5xx) are retried with
// exponential back-off; other statuses end the request at once.
//
//   auto c = stac::NewClient({stac::WithBaseURL(url)});
//   auto pager = c.NewPaginator("byggnader", 100);
//   std::vector<stac::Item> items;
//   DV_TRY_WRAP(pager.All(ctx, items), "fetching items");
//
// A client and its paginators are used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/duration.h"
#include "common/error.h"
#include "common/log/log.h"
#include "lantmateriet/stac/types.h"

namespace dv::common::http {
class Client;
}

namespace dv::lantmateriet::stac {

using namespace std::chrono_literals;

// The land survey's STAC API for vector data.
inline constexpr std::string_view kDefaultBaseURL = "https://api.lantmateriet.se/stac-vektor/v1";
// The whole exchange of one request, body included.
inline constexpr common::Duration kRequestTimeout = 30s;
// The largest response body accepted; a catalogue page is a few hundred kilobytes.
inline constexpr std::size_t kMaxResponseBytes = 32u << 20;
// How much of an error response's body is kept for the message.
inline constexpr std::size_t kMaxErrorBodyBytes = 4096;
// The most pages one walk follows; the catalogue holds a few hundred items per collection.
inline constexpr int kMaxPages = 1000;

struct RetryConfig {
  int max_retries = 3;  // attempts after the first
  common::Duration initial_backoff = 1s;
  common::Duration max_backoff = 30s;
};

class Client;
class Paginator;
using Option = std::function<void(Client&)>;

Option WithBaseURL(std::string url);
// The request, retry and page lines on the log.
Option WithVerbose(bool verbose);
// The retry counts and waits (tests shorten the waits).
Option WithRetryConfig(RetryConfig cfg);

class Client {
 public:
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // The base address followed by "/collections".
  Result<std::vector<Collection>> GetCollections(const Context& ctx);
  // One page of a collection: "/collections/<id>/items" with "limit" (when > 0) and "token"
  // (when not empty).
  Result<ItemCollection> GetItems(const Context& ctx, std::string_view collection_id, int limit,
                                  std::string_view token);
  // One page at an absolute address (a "next" link), requested unchanged.
  Result<ItemCollection> GetItemsFromURL(const Context& ctx, std::string_view url);

  // A walk over the items of one collection; pageSize 0 or less lets the server choose.
  Paginator NewPaginator(std::string collection_id, int page_size);

  const std::string& BaseURL() const { return base_url_; }
  bool Verbose() const { return log_.Verbose(); }
  const RetryConfig& Retry() const { return retry_config_; }

 private:
  friend class Paginator;
  friend Client NewClient(const std::vector<Option>& opts);
  friend Option WithBaseURL(std::string);
  friend Option WithVerbose(bool);
  friend Option WithRetryConfig(RetryConfig);
  Client();

  Result<std::string> DoRequest(const Context& ctx, const std::string& url);
  Result<std::string> DoRequestOnce(const Context& ctx, const std::string& url);

  std::unique_ptr<common::http::Client> http_client_;
  std::string base_url_{kDefaultBaseURL};
  common::log::Logger log_;
  RetryConfig retry_config_;
};

// The defaults, then the options in the order given.
Client NewClient(const std::vector<Option>& opts = {});

// Whether a failed request is worth another attempt, by its kind and status
// (common::retry::Transient): a transport failure that may pass (a refused or reset
// connection, a time-out, a name that does not resolve, a broken-off transfer), a 429 or a
// 5xx status.
bool IsRetryableError(const Error& err);

class Paginator {
 public:
  // The next page's items; nullopt once the walk is over or when a page had no "features"
  // member. A failure leaves the paginator as it was, so the next call repeats the page.
  Result<std::optional<std::vector<Item>>> Next(const Context& ctx);
  // Appends the items of all remaining pages in order. A failure ends the walk with the
  // items gathered so far in `items`.
  Status All(const Context& ctx, std::vector<Item>& items);

  bool Done() const { return done_; }

 private:
  friend class Client;
  Paginator(Client* c, std::string collection_id, int page_size)
      : client_(c), collection_id_(std::move(collection_id)), page_size_(page_size) {}

  Client* client_;
  std::string collection_id_;
  int page_size_;
  std::string next_url_;
  bool done_ = false;
  int pages_ = 0;
  std::set<std::string> visited_;  // next-page addresses already followed
};

}  // namespace dv::lantmateriet::stac
