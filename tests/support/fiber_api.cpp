/*
 * Registers one GET route per list, all leading to Answer, which replies with the answer fixed for
 * that page or else with a slice of the list's items. The maps of items and fixed pages are shared
 * between the test and the request handlers under mu_. Answer copies what it needs inside the lock
 * and does its waiting and formatting outside, so a delayed reply does not block SetItems or
 * SetPage.
 */
#include "support/fiber_api.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace dv::testsupport {

namespace {
constexpr const char* kLists[] = {"cesar2/nodes", "cesar2/areas", "cesar2/connectivity",
                                  "fmo/areas"};

int IntParam(const httplib::Request& req, const char* name, int fallback) {
  if (!req.has_param(name)) return fallback;
  // A value that does not start with a number makes std::stoi throw.
  return std::stoi(req.get_param_value(name));
}
}  // namespace

FiberAPI::FiberAPI() {
  for (const char* list : kLists) {
    const std::string l = list;
    server_.Server().Get("/api/v1/" + l, [this, l](const httplib::Request& req,
                                                   httplib::Response& res) {
      Answer(l, req, res);
    });
  }
  // Routes are in place before the first request can arrive.
  server_.Start();
}

// Stopped here because server_ is declared first and so destroyed last, after the maps its
// handlers read.
FiberAPI::~FiberAPI() { server_.Stop(); }

void FiberAPI::SetItems(const std::string& list, std::vector<std::string> items) {
  std::lock_guard lk(mu_);
  items_[list] = std::move(items);
}

void FiberAPI::SetPage(const std::string& list, int page, FiberAnswer answer) {
  std::lock_guard lk(mu_);
  pages_[{list, page}] = std::move(answer);
}

std::vector<LoggedRequest> FiberAPI::Requests(const std::string& list) const {
  std::vector<LoggedRequest> out;
  for (auto& r : server_.Requests()) {
    if (r.path == "/api/v1/" + list) out.push_back(r);
  }
  return out;
}

void FiberAPI::Answer(const std::string& list, const httplib::Request& req,
                      httplib::Response& res) {
  const int page = IntParam(req, "page", 1);
  FiberAnswer answer;
  bool fixed = false;
  std::vector<std::string> items;
  {
    std::lock_guard lk(mu_);
    if (auto it = pages_.find({list, page}); it != pages_.end()) {
      answer = it->second;
      fixed = true;
    } else {
      // A list never set yields an empty page with total 0, not an error.
      items = items_[list];
    }
  }
  if (!fixed) {
    const int size = IntParam(req, "page_size", static_cast<int>(items.size()));
    // With 5 items, page 2 and page_size 2 give from 2 and to 4, so the third and fourth items. A
    // page past the end has both bounds at 5 and returns no data, while "total" still says 5.
    const std::size_t from = std::min(items.size(), static_cast<std::size_t>(page - 1) * size);
    const std::size_t to = std::min(items.size(), from + static_cast<std::size_t>(size));
    std::string data;
    for (std::size_t i = from; i < to; ++i) {
      if (!data.empty()) data += ",";
      data += items[i];
    }
    // Doubled braces are literal ones to fmt; the items are pasted in as they are, so each must
    // already be valid JSON.
    answer.body = fmt::format(
        R"({{"data":[{}],"meta":{{"total":{},"page":{},"page_size":{},"backend":"fake"}}}})",
        data, items.size(), page, size);
  }
  if (answer.delay_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
  }
  res.status = answer.status;
  if (answer.body_stall_ms > 0) {
    // The provider runs after Answer has returned, so it captures its own copy of the answer. A
    // 5-byte body goes out as 2 bytes, the pause, then 3.
    res.set_chunked_content_provider(
        answer.content_type, [answer](std::size_t, httplib::DataSink& sink) {
          const std::size_t half = answer.body.size() / 2;
          sink.write(answer.body.data(), half);
          std::this_thread::sleep_for(std::chrono::milliseconds(answer.body_stall_ms));
          sink.write(answer.body.data() + half, answer.body.size() - half);
          sink.done();
          return true;
        });
    return;
  }
  res.set_content(answer.body, answer.content_type);
}

std::string FiberNode(const std::string& name, const std::string& provider, double lat,
                      double lon, const std::string& designation) {
  nlohmann::json n = {{"id", "id-" + name}, {"backend", "cesar2"}, {"type", "ODF"},
                      {"name", name}};
  if (!provider.empty()) n["provider"] = provider;
  // The address is left out only when both coordinates are 0.
  if (lat != 0 || lon != 0) {
    n["address"] = {{"street", "Storgatan"}, {"number", "1"}, {"city", "Ort"},
                    {"latitude", lat}, {"longitude", lon}};
  }
  if (!designation.empty()) n["property_designation"] = designation;
  return n.dump();
}

std::string FiberConnectivity(const std::string& supplier, const std::string& status,
                              const std::string& nearest_node_json) {
  nlohmann::json c = {{"status", status},
                      {"supplier_id", "sup-" + supplier},
                      {"supplier_name", supplier},
                      {"distance_meters", 12.5}};
  // Parsed first so that the node is nested as an object rather than as a quoted string; malformed
  // text throws.
  if (!nearest_node_json.empty()) c["nearest_node"] = nlohmann::json::parse(nearest_node_json);
  return c.dump();
}

}  // namespace dv::testsupport
