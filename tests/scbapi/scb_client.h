// What the API tests share: a client configured for the test register (its CA, the client
// certificate, waits shortened to milliseconds) whose lines are kept for inspection.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/log/log.h"
#include "scbapi/client.h"
#include "support/scb_register.h"

namespace dv::scbapi::testing {

// The lines the clients wrote through the log while this object lives, each with its line end.
class LineLog {
 public:
  LineLog() : old_(common::log::SetOutputs(&out_, common::log::Err())) {}
  ~LineLog() { common::log::SetOutputs(old_.first, common::log::Err()); }
  LineLog(const LineLog&) = delete;
  LineLog& operator=(const LineLog&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> lines;
    const std::string all = out_.str();
    std::size_t from = 0;
    while (from < all.size()) {
      const std::size_t end = all.find('\n', from);
      const std::size_t to = end == std::string::npos ? all.size() : end + 1;
      lines.push_back(all.substr(from, to - from));
      from = to;
    }
    return lines;
  }
  // The lines without their "[HH:MM:SS.mmm] " stamp and line end.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& l : Lines()) {
      std::string t = l.size() > 15 && l[0] == '[' ? l.substr(15) : l;
      if (!t.empty() && t.back() == '\n') t.pop_back();
      out.push_back(t);
    }
    return out;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    out_.str({});
  }

 private:
  mutable std::mutex mu_;
  std::ostringstream out_;
  std::pair<std::ostream*, std::ostream*> old_;
};

// A configuration for the register: its CA replaces the system's roots, the test client
// certificate, back-off of 1, 2, 4 ms ... and 1 ms between requests.
inline ClientConfig TestConfig(const testsupport::ScbRegister& reg) {
  ClientConfig cfg;
  cfg.base_url = reg.BaseURL();
  cfg.cert_file = reg.Pki().client_cert;
  cfg.key_file = reg.Pki().client_key;
  cfg.ca_file = reg.Pki().ca_cert;
  cfg.rate_limit = std::chrono::milliseconds(1);
  cfg.retry.min_wait = std::chrono::microseconds(500);
  cfg.retry.max_wait = std::chrono::milliseconds(8);
  return cfg;
}

inline Client MustClient(ClientConfig cfg) {
  auto c = NewClient(std::move(cfg));
  if (!c.ok()) throw std::runtime_error(c.error().Message());
  return std::move(c).value();
}

}  // namespace dv::scbapi::testing
