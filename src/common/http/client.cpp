#include "common/http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "common/text.h"

namespace dv::common::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

long millis(Duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// One easy handle with the multi handle that drives it; the multi handle keeps the
// connection cache, so a reused session reuses its connections.
struct Session {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  ~Session() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The state of one transfer, reached from libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  ResponseHandler* handler = nullptr;
  Response resp;
  bool head_done = false;
  std::optional<Error> handler_error;

  // Builds the head from what libcurl knows now and hands it to the handler once.
  bool deliver_head() {
    if (head_done) return true;
    head_done = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    resp.Status = static_cast<int>(code);
    curl_off_t len = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK) {
      resp.ContentLength = len;
    }
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
      resp.URL = url;
    }
    return call([&] { return handler->OnResponse(resp); });
  }

  template <typename F>
  bool call(F&& f) {
    try {
      Status st = f();
      if (!st.ok()) {
        handler_error = std::move(st).error();
        return false;
      }
      return true;
    } catch (const std::exception& e) {
      handler_error = make_error(e.what());
    } catch (...) {
      handler_error = make_error("unknown failure in response handler");
    }
    return false;
  }
};

size_t on_header(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim 1xx): keep only the last one's.
    t->resp.Header.Clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t->resp.Header.Add(std::string(trim(line.substr(0, colon))),
                       std::string(trim(line.substr(colon + 1))));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  if (!t->deliver_head()) return 0;
  if (!t->call([&] { return t->handler->OnBody(std::string_view(data, n)); })) return 0;
  return n;
}

// Failures of the connection or the transfer itself, as opposed to refusals of the request:
// another attempt may succeed.
bool transient(CURLcode c) {
  switch (c) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

Status set_options(CURL* e, const ClientOptions& o, const Request& req, Transfer& t, char* errbuf,
                   Slist& headers) {
  auto ok = [](CURLcode c, const char* what) -> Status {
    if (c == CURLE_OK) return {};
    return errorf("setting {}: {}", what, curl_easy_strerror(c));
  };
  DV_TRY(ok(curl_easy_setopt(e, CURLOPT_URL, req.URL.c_str()), "URL"));
  DV_TRY(ok(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols"));
  DV_TRY(ok(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"), "protocols"));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, o.FollowRedirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(o.MaxRedirects));
  // Credentials stay with the first URL: libcurl withholds them from a redirect target whose
  // host, port or scheme differs. Set explicitly so no default can change it.
  curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
  if (o.MinTLS12) {
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  }
  if (o.StallTimeout > Duration::zero()) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(o.StallTimeout).count();
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(1, secs)));
  }
  if (o.Timeout > Duration::zero()) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, millis(o.Timeout));
  if (o.ConnectTimeout > Duration::zero()) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, millis(o.ConnectTimeout));
  }
  if (!o.UserAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, o.UserAgent.c_str());
  if (!o.CertFile.empty()) curl_easy_setopt(e, CURLOPT_SSLCERT, o.CertFile.c_str());
  if (!o.KeyFile.empty()) curl_easy_setopt(e, CURLOPT_SSLKEY, o.KeyFile.c_str());
  // The system's directory of authorities stays in use beside the extra bundle.
  if (!o.CAFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o.CAFile.c_str());

  for (const auto& [name, value] : req.Headers) {
    // "Name;" is libcurl's way to send a field with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return make_error("out of memory building request headers");
    headers.release();
    headers.reset(next);
  }
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (req.Auth) {
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(e, CURLOPT_USERNAME, req.Auth->Username.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, req.Auth->Password.c_str());
  }

  const std::string method = to_upper_ascii(req.Method.empty() ? "GET" : req.Method);
  if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || !req.Body.empty()) {
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!req.Body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.Body.data());
    }
  }

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  return {};
}

}  // namespace

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFoldAscii(k, name)) return v;
  }
  return "";
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (EqualFoldAscii(k, name)) out.push_back(v);
  }
  return out;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return EqualFoldAscii(f.first, name); });
}

Status ValidateURL(std::string_view url) {
  global_init();
  CURLU* u = curl_url();
  if (u == nullptr) return make_error("out of memory parsing URL");
  const std::string text(url);
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(u);
    return errorf(ErrorKind::Validation, "parse {}: {}", quote(RedactURL(url)),
                  lower_first(curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  std::string s;
  if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr) {
    s = to_lower_ascii(scheme);
    curl_free(scheme);
  }
  curl_url_cleanup(u);
  if (s != "http" && s != "https") {
    return errorf(ErrorKind::Validation, "unsupported protocol scheme {} in {}", quote(s),
                  quote(RedactURL(url)));
  }
  return {};
}

Result<URLParts> SplitURL(std::string_view url) {
  DV_TRY(ValidateURL(url));
  CURLU* u = curl_url();
  if (u == nullptr) return make_error("out of memory parsing URL");
  const std::string text(url);
  URLParts parts;
  auto get = [u](CURLUPart part, unsigned flags) -> std::string {
    char* v = nullptr;
    std::string out;
    if (curl_url_get(u, part, &v, flags) == CURLUE_OK && v != nullptr) {
      out = v;
      curl_free(v);
    }
    return out;
  };
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    parts.Scheme = to_lower_ascii(get(CURLUPART_SCHEME, 0));
    parts.Host = to_lower_ascii(get(CURLUPART_HOST, 0));
    if (parts.Host.size() >= 2 && parts.Host.front() == '[' && parts.Host.back() == ']') {
      parts.Host = parts.Host.substr(1, parts.Host.size() - 2);
    }
    const std::string port = get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    parts.Port = port.empty() ? 0 : std::atoi(port.c_str());
    parts.HasUserInfo = !get(CURLUPART_USER, 0).empty() || !get(CURLUPART_PASSWORD, 0).empty();
  }
  curl_url_cleanup(u);
  return parts;
}

bool IsLoopbackHost(std::string_view host) {
  const std::string h = to_lower_ascii(host);
  if (h == "localhost" || h == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (!h.starts_with("127.")) return false;
  int parts = 0;
  std::size_t i = 0;
  while (i <= h.size()) {
    const std::size_t dot = std::min(h.find('.', i), h.size());
    const std::string_view p(h.data() + i, dot - i);
    if (p.empty() || p.size() > 3 ||
        !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::atoi(std::string(p).c_str()) > 255) {
      return false;
    }
    ++parts;
    i = dot + 1;
  }
  return parts == 4;
}

std::string RedactURL(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t auth_start = scheme_end + 3;
  const std::size_t auth_end = std::min(url.find_first_of("/?#", auth_start), url.size());
  const std::string_view authority = url.substr(auth_start, auth_end - auth_start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, auth_start));
  out += "***:***";
  out += url.substr(auth_start + at);
  return out;
}

struct Client::Impl {
  ClientOptions opts;
  std::mutex mu;
  std::vector<std::unique_ptr<Session>> idle;

  std::unique_ptr<Session> take() {
    {
      std::lock_guard lk(mu);
      if (!idle.empty()) {
        auto s = std::move(idle.back());
        idle.pop_back();
        return s;
      }
    }
    auto s = std::make_unique<Session>();
    s->easy = curl_easy_init();
    s->multi = curl_multi_init();
    if (s->easy == nullptr || s->multi == nullptr) return nullptr;
    return s;
  }

  void give_back(std::unique_ptr<Session> s) {
    curl_easy_reset(s->easy);
    std::lock_guard lk(mu);
    if (idle.size() < 4) idle.push_back(std::move(s));
  }
};

Client::Client(ClientOptions opts) : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->opts = std::move(opts);
}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

const ClientOptions& Client::Options() const { return impl_->opts; }

Result<Response> Client::Do(const Context& ctx, const Request& req, ResponseHandler& handler) {
  const std::string method = to_upper_ascii(req.Method.empty() ? "GET" : req.Method);
  const std::string step = fmt::format("{} {}", method, quote(RedactURL(req.URL)));
  DV_TRY_WRAP(ValidateURL(req.URL), step);
  DV_TRY_WRAP(ctx.err(), step);

  std::unique_ptr<Session> s = impl_->take();
  if (!s) return make_error("cannot create an HTTP transfer").wrap(step);

  Transfer t;
  t.easy = s->easy;
  t.handler = &handler;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Slist headers;
  if (auto st = set_options(s->easy, impl_->opts, req, t, errbuf, headers); !st.ok()) {
    return std::move(st).error().wrap(step);
  }

  if (CURLMcode mc = curl_multi_add_handle(s->multi, s->easy); mc != CURLM_OK) {
    return make_error(curl_multi_strerror(mc)).wrap(step);
  }
  CURLcode result = CURLE_OK;
  bool finished = false;
  bool canceled = false;
  std::optional<Error> multi_error;
  {
    CURLM* multi = s->multi;
    // Wakes the poll below at once when the context ends.
    DoneRegistration reg = ctx.on_done([multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        multi_error = make_error(curl_multi_strerror(mc));
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == s->easy) {
          finished = true;
          result = msg->data.result;
        }
      }
      if (finished || running == 0) break;
      if (ctx.done()) {
        canceled = true;
        break;
      }
      mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        multi_error = make_error(curl_multi_strerror(mc));
        break;
      }
    }
  }
  curl_multi_remove_handle(s->multi, s->easy);
  const bool reusable = finished && result == CURLE_OK;

  auto fail = [&](Error e) -> Result<Response> {
    // A transfer cut off midway leaves nothing worth keeping on the connection.
    if (reusable) impl_->give_back(std::move(s));
    return e;
  };
  if (t.handler_error) return fail(*t.handler_error);
  if (canceled || (ctx.done() && result != CURLE_OK)) {
    return fail(ctx.err().ok() ? canceled_error().wrap(step) : ctx.err().error().wrap(step));
  }
  if (multi_error) return fail(multi_error->wrap(step));
  if (!finished) return fail(make_error("transfer ended without a result").wrap(step));
  if (result != CURLE_OK) {
    std::string why = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(result);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    Error e(lower_first(why));
    if (transient(result)) e = e.with_kind(ErrorKind::Unavailable);
    if (result == CURLE_OPERATION_TIMEDOUT) e = e.with_kind(ErrorKind::DeadlineExceeded);
    return fail(e.wrap(step));
  }
  // A response without a body still has its head delivered.
  if (!t.deliver_head()) return fail(*t.handler_error);
  impl_->give_back(std::move(s));
  return std::move(t.resp);
}

namespace {

class Collector : public ResponseHandler {
 public:
  explicit Collector(std::size_t max) : max_(max) {}
  Status OnResponse(const Response&) override { return {}; }
  Status OnBody(std::string_view chunk) override {
    if (body.size() + chunk.size() > max_) {
      return errorf("response body exceeds {} bytes", max_);
    }
    body.append(chunk);
    return {};
  }
  std::string body;

 private:
  std::size_t max_;
};

}  // namespace

Result<FullResponse> Client::Fetch(const Context& ctx, const Request& req, std::size_t maxBody) {
  Collector c(maxBody);
  DV_ASSIGN(Response head, Do(ctx, req, c));
  return FullResponse{std::move(head), std::move(c.body)};
}

}  // namespace dv::common::http
