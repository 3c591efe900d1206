/*
 * Answers the register's four POST operations from records in memory, unless a scripted reply
 * comes first. Handle logs each call, then tries the operation's queue, the reply for the asked
 * value and the standing reply, and only then filters the records. Requests are served on other
 * threads than the test's, so mu_ guards records, scripts and log, and tests may change them while
 * the server runs. The lock is let go before a scripted reply is sent, so a slow one does not hold
 * up other calls.
 */
#include "support/scb_register.h"

#include <thread>

#include <fmt/format.h>

namespace dv::testsupport {

using Json = nlohmann::ordered_json;

namespace {

HttpServerOptions TlsOptions(const TestPki& pki, bool require_client_cert) {
  HttpServerOptions o;
  o.tls = true;
  o.cert_file = pki.server_cert;
  o.key_file = pki.server_key;
  if (require_client_cert) o.client_ca_file = pki.ca_cert;
  return o;
}

void Send(const ScriptedReply& r, httplib::Response& res) {
  if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  if (r.chunk_pause.count() == 0) {
    res.set_content(r.body, "application/json");
    return;
  }
  // The provider runs after Send has returned, when the caller's local reply is gone, so it needs
  // copies of its own.
  const std::string body = r.body;
  const auto pause = r.chunk_pause;
  res.set_content_provider(body.size(), "application/json",
                           [body, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             std::this_thread::sleep_for(pause);
                             // The last piece may be shorter: a 25-byte body goes out as 10, 10
                             // and 5 bytes, with a pause before each.
                             const std::size_t n = std::min<std::size_t>(10, body.size() - offset);
                             return sink.write(body.data() + offset, n);
                           });
}

}  // namespace

// server_ is built from pki_, so pki_ must stay declared before it.
ScbRegister::ScbRegister(bool require_client_cert)
    : pki_(SharedTestPki()), server_(TlsOptions(pki_, require_client_cert)) {
  for (const char* op : {"/api/Je/RaknaForetag", "/api/Je/HamtaForetag",
                         "/api/Ae/RaknaArbetsstallen", "/api/Ae/HamtaArbetsstallen"}) {
    const std::string path = op;
    // "/api/Je/RaknaForetag" becomes "RaknaForetag", the name under which replies are scripted and
    // calls logged.
    const std::string operation = path.substr(path.rfind('/') + 1);
    server_.Server().Post(std::string(kBasePath) + path,
                          [this, operation](const httplib::Request& req, httplib::Response& res) {
                            Handle(operation, req, res);
                          });
  }
}

// Stopping comes first because the mutex, records and scripts are declared after server_ and so
// destroyed before it, while a running handler would still use them.
ScbRegister::~ScbRegister() { server_.Stop(); }

void ScbRegister::AddCompany(Json company) {
  std::lock_guard lk(mu_);
  // The key is read before the move empties the object. A missing "PeOrgNr" throws, and a number
  // already present has its record replaced.
  const std::string key = company.at("PeOrgNr").get<std::string>();
  companies_[key] = std::move(company);
}

void ScbRegister::AddCompanies(const std::string& prefix, int count, int first) {
  for (int i = 0; i < count; ++i) {
    // The tail is padded to fill 12 digits: prefix "1655" and number 3 give "165500000003". The
    // prefix must be shorter than 12, as the unsigned subtraction would wrap beyond that.
    // AddCompany locks for itself, so mu_ must not be held here.
    const std::string tail = fmt::format("{:0{}d}", first + i, 12 - prefix.size());
    AddCompany(SampleCompany(prefix + tail));
  }
}

void ScbRegister::AddWorkplace(Json workplace) {
  std::lock_guard lk(mu_);
  const std::string key = workplace.at("CFARNr").get<std::string>();
  workplaces_[key] = std::move(workplace);
}

void ScbRegister::Unscript() {
  std::lock_guard lk(mu_);
  scripted_.clear();
  by_value_.clear();
  always_.clear();
}

void ScbRegister::RemoveCompany(const std::string& pe_org_nr) {
  std::lock_guard lk(mu_);
  companies_.erase(pe_org_nr);
}

void ScbRegister::RemoveWorkplace(const std::string& cfar_nr) {
  std::lock_guard lk(mu_);
  workplaces_.erase(cfar_nr);
}

void ScbRegister::Script(const std::string& operation, ScriptedReply reply) {
  std::lock_guard lk(mu_);
  scripted_[operation].push_back(std::move(reply));
}

void ScbRegister::ScriptFor(const std::string& operation, const std::string& value,
                            ScriptedReply reply) {
  std::lock_guard lk(mu_);
  // Unlike a queued reply this one is not used up; a second for the same pair replaces it.
  by_value_[{operation, value}] = std::move(reply);
}

void ScbRegister::Always(const std::string& operation, ScriptedReply reply) {
  std::lock_guard lk(mu_);
  always_[operation] = std::move(reply);
}

void ScbRegister::Start() { server_.Start(); }

std::string ScbRegister::BaseURL() const { return server_.Url(kBasePath); }

std::vector<ScbRegister::Call> ScbRegister::Calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

std::vector<std::string> ScbRegister::Values() const {
  std::vector<std::string> out;
  // Calls() takes the lock and returns a copy; locking mu_ here as well would deadlock.
  for (const auto& c : Calls()) out.push_back(c.value);
  return out;
}

std::size_t ScbRegister::CallCount() const {
  std::lock_guard lk(mu_);
  return calls_.size();
}

void ScbRegister::ClearCalls() {
  std::lock_guard lk(mu_);
  calls_.clear();
}

void ScbRegister::Handle(const std::string& operation, const httplib::Request& req,
                         httplib::Response& res) {
  // With exceptions off a malformed body gives a value that is no object, so the call is still
  // logged, with an empty value.
  const Json q = Json::parse(req.body, nullptr, false);
  std::string variable;
  std::string value;
  std::string op;
  if (q.is_object() && q.contains("variabler") && !q["variabler"].empty()) {
    const Json& f = q["variabler"][0];
    variable = f.value("Variabel", "");
    value = f.value("Varde1", "");
    op = f.value("Operator", "");
  }
  const int rows = q.is_object() ? q.value("AntalRad", 2000) : 2000;

  std::unique_lock lk(mu_);
  // Logged before a reply is chosen, so calls that get a scripted error count too.
  calls_.push_back({operation, value, req.body});
  if (auto it = scripted_.find(operation); it != scripted_.end() && !it->second.empty()) {
    // Taken and removed under the lock, so two parallel requests cannot get the same queued reply.
    ScriptedReply r = std::move(it->second.front());
    it->second.pop_front();
    lk.unlock();
    Send(r, res);
    return;
  }
  if (auto it = by_value_.find({operation, value}); it != by_value_.end()) {
    ScriptedReply r = it->second;
    lk.unlock();
    Send(r, res);
    return;
  }
  if (auto it = always_.find(operation); it != always_.end()) {
    ScriptedReply r = it->second;
    lk.unlock();
    Send(r, res);
    return;
  }

  const bool companies = operation.find("Foretag") != std::string::npos;
  const auto& table = companies ? companies_ : workplaces_;
  // Only the first variable of the query counts. Without one each record matches; an operator
  // other than "ArLikaMed" compares by prefix, so "1655" selects "165500000003".
  auto selected = [&](const Json& rec) {
    if (variable.empty()) return true;
    std::string field = variable == "OrgNr (10 siffror)" ? "OrgNr" : "PeOrgNr";
    const std::string v = rec.value(field, "");
    return op == "ArLikaMed" ? v == value : v.starts_with(value);
  };
  Json out = Json::array();
  std::int64_t count = 0;
  for (const auto& [key, rec] : table) {
    if (!selected(rec)) continue;
    // Counting goes on past the row limit: 5 matches with "AntalRad" 2 give a count of 5 but 2
    // records, those with the lowest keys.
    ++count;
    if (static_cast<int>(out.size()) < rows) out.push_back(rec);
  }
  lk.unlock();
  const bool counting = operation.starts_with("Rakna");
  res.set_content(counting ? std::to_string(count) : out.dump(), "application/json");
}

Json SampleCompany(const std::string& pe_org_nr) {
  Json c = Json::object();
  c["PeOrgNr"] = pe_org_nr;
  // "165560000001" becomes "5560000001"; SampleWorkplace goes the other way by putting "16" in
  // front.
  c["OrgNr"] = pe_org_nr.size() == 12 ? pe_org_nr.substr(2) : pe_org_nr;
  c["Företagsnamn"] = "Bolag " + pe_org_nr + " AB";
  c["Juridisk form, kod"] = "49";
  c["Företagsstatus, kod"] = "1";
  c["PostOrt"] = "STOCKHOLM";
  c["Bransch_1, kod"] = "62010";
  return c;
}

Json SampleWorkplace(const std::string& cfar_nr, const std::string& org_nr) {
  Json w = Json::object();
  w["CFARNr"] = cfar_nr;
  w["PeOrgNr"] = "16" + org_nr;
  w["OrgNr"] = org_nr;
  w["Benämning"] = "Arbetsställe " + cfar_nr;
  w["Ort, kod"] = "0180TC101";
  return w;
}

}  // namespace dv::testsupport
