// The statistics office's enterprise-register API as a real HTTPS server on 127.0.0.1 that
// requires a client certificate of the test CA: a small register of companies and workplaces
// answering the four operations (counts and fetches by number prefix, a company by its
// number), with scripted answers placed in front of it (error statuses, headers, malformed
// bodies, slow answers).
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/certs.h"
#include "support/http_server.h"

namespace dv::testsupport {

struct ScriptedReply {
  ScriptedReply(int status = 200, std::string body = "",
                std::vector<std::pair<std::string, std::string>> headers = {},
                std::chrono::milliseconds delay = {}, std::chrono::milliseconds chunk_pause = {})
      : status(status),
        body(std::move(body)),
        headers(std::move(headers)),
        delay(delay),
        chunk_pause(chunk_pause) {}

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};        // before the answer's head
  std::chrono::milliseconds chunk_pause{0};  // between 10-byte pieces of the body
};

class ScbRegister {
 public:
  static constexpr const char* kBasePath = "/nv0101/v1/sokpavar";

  // Over TLS with the shared test PKI; with require_client_cert the server refuses clients
  // without a certificate of the test CA.
  explicit ScbRegister(bool require_client_cert = true);
  ~ScbRegister();

  // A company object (must hold "PeOrgNr"); kept in the order of the numbers.
  void AddCompany(nlohmann::ordered_json company);
  // `count` companies whose 12-digit numbers begin with `prefix`, numbered from `first`.
  void AddCompanies(const std::string& prefix, int count, int first = 0);
  // A workplace object (must hold "CFARNr"; selected by the 10-digit "OrgNr").
  void AddWorkplace(nlohmann::ordered_json workplace);
  // Takes a company or workplace out of the register, as when it ceased.
  void RemoveCompany(const std::string& pe_org_nr);
  void RemoveWorkplace(const std::string& cfar_nr);

  // The next request to the operation (the path's last element, "RaknaForetag") gets this
  // reply instead of the register's answer; several queue up.
  void Script(const std::string& operation, ScriptedReply reply);
  // Requests to the operation that ask for this prefix or number get this reply.
  void ScriptFor(const std::string& operation, const std::string& value, ScriptedReply reply);
  // Every request to the operation gets this reply.
  void Always(const std::string& operation, ScriptedReply reply);
  // Drops every scripted reply: the register answers from its records again.
  void Unscript();

  void Start();
  const TestPki& Pki() const { return pki_; }
  // "https://127.0.0.1:<port>/nv0101/v1/sokpavar".
  std::string BaseURL() const;
  HttpServer& Server() { return server_; }

  // The calls received, in order: the operation ("RaknaForetag", ...), the prefix or number
  // asked for (its "Varde1"; "" without one) and the request body.
  struct Call {
    std::string operation;
    std::string value;
    std::string body;
  };
  std::vector<Call> Calls() const;
  // The values asked for, in order.
  std::vector<std::string> Values() const;
  std::size_t CallCount() const;
  void ClearCalls();

 private:
  void Handle(const std::string& operation, const httplib::Request& req, httplib::Response& res);

  const TestPki& pki_;
  HttpServer server_;
  mutable std::mutex mu_;
  std::map<std::string, nlohmann::ordered_json> companies_;
  std::map<std::string, nlohmann::ordered_json> workplaces_;
  std::map<std::string, std::deque<ScriptedReply>> scripted_;
  std::map<std::string, ScriptedReply> always_;
  std::map<std::pair<std::string, std::string>, ScriptedReply> by_value_;
  std::vector<Call> calls_;
};

// A company object with the given number and a few filled fields.
nlohmann::ordered_json SampleCompany(const std::string& pe_org_nr);
// A workplace object with the given numbers.
nlohmann::ordered_json SampleWorkplace(const std::string& cfar_nr, const std::string& org_nr);

}  // namespace dv::testsupport
