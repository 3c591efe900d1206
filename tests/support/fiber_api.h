// A loopback fake of the fibre-data middleware: it serves the items a test sets for each of
// its four lists ("cesar2/nodes", "cesar2/areas", "cesar2/connectivity", "fmo/areas") in the
// middleware's envelope, paged by the "page" and "page_size" parameters (page 1 and all items
// when absent), and answers chosen pages with a failure instead. Items are JSON object texts.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/http_server.h"

namespace dv::testsupport {

struct FiberAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  int delay_ms = 0;  // before the answer's head
  int body_stall_ms = 0;  // after the head and the first half of the body
};

class FiberAPI {
 public:
  FiberAPI();
  ~FiberAPI();

  // Every item of one list, in order.
  void SetItems(const std::string& list, std::vector<std::string> items);
  // This answer for one page of a list (page 1 when the request names none).
  void SetPage(const std::string& list, int page, FiberAnswer answer);

  // The base URL to configure ("http://127.0.0.1:<port>").
  std::string BaseURL() const { return server_.Url(); }
  // The requests of one list, in order ("/api/v1/<list>" plus query).
  std::vector<LoggedRequest> Requests(const std::string& list) const;
  std::vector<LoggedRequest> AllRequests() const { return server_.Requests(); }
  HttpServer& Server() { return server_; }

 private:
  void Answer(const std::string& list, const httplib::Request& req, httplib::Response& res);

  HttpServer server_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::string>> items_;
  std::map<std::pair<std::string, int>, FiberAnswer> pages_;
};

// JSON texts of the records, for building items.
std::string FiberNode(const std::string& name, const std::string& provider, double lat,
                      double lon, const std::string& designation = "");
std::string FiberConnectivity(const std::string& supplier, const std::string& status,
                              const std::string& nearest_node_json);

}  // namespace dv::testsupport
