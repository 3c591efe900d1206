// What the API tests share: a client configured for the test register (its CA, the client
// certificate, waits shortened to milliseconds) whose lines are kept for inspection.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "scbapi/client.h"
#include "support/scb_register.h"

namespace dv::scbapi::testing {

// The lines a client wrote, each with its line end.
class LineLog {
 public:
  LogWriter Writer() {
    return [this](std::string_view line) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lk(mu_);
    return lines_;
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
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// A configuration for the register: its CA replaces the system's roots, the test client
// certificate, back-off of 1, 2, 4 ms ... and 1 ms between requests.
inline ClientConfig TestConfig(const testsupport::ScbRegister& reg, LineLog* log = nullptr) {
  ClientConfig cfg;
  cfg.base_url = reg.BaseURL();
  cfg.cert_file = reg.Pki().client_cert;
  cfg.key_file = reg.Pki().client_key;
  cfg.ca_file = reg.Pki().ca_cert;
  cfg.rate_limit = std::chrono::milliseconds(1);
  cfg.retry.min_wait = std::chrono::microseconds(500);
  cfg.retry.max_wait = std::chrono::milliseconds(8);
  if (log != nullptr) cfg.log = log->Writer();
  return cfg;
}

inline Client MustClient(ClientConfig cfg) {
  auto c = NewClient(std::move(cfg));
  if (!c.ok()) throw std::runtime_error(c.error().Message());
  return std::move(c).value();
}

}  // namespace dv::scbapi::testing
