/*
 * Runs HTTP requests through libcurl, one blocking Client::Do per transfer. Do borrows a Session
 * from the client's pool, SetOptions points libcurl's callbacks at a Transfer on the stack, and a
 * loop over the multi handle drives it until it finishes, fails or the context ends. OnHeader
 * gathers the latest response's fields, the first body chunk triggers delivery of the head, and
 * the chunks go on to the ResponseHandler. Fetch is Do with a handler that collects the body. The
 * URL helpers check, split and mask addresses without sending anything.
 */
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

// libcurl's global setup has to come before its other use and is not thread-safe in every build,
// hence call_once. ValidateURL calls this as well as the Client constructor, because an address
// may be checked before a Client exists.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    // Header lines arrive from libcurl with their line ending, which is cut here together with the
    // blanks.
    s.remove_suffix(1);
  }
  return s;
}

long Millis(Duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// One easy handle with the multi handle that drives it; the multi handle keeps the
// connection cache, so a reused session reuses its connections.
struct Session {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // The easy handle leaves the multi handle before either is freed, as libcurl requires; removing
  // one that was already taken out does no harm. The null checks cover a Session of which Take
  // could create only one half.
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
  // Borrowed from the Session, as handler is from the caller; both have to outlive the transfer.
  CURL* easy = nullptr;
  ResponseHandler* handler = nullptr;
  Response resp;
  bool head_done = false;
  // Set when the handler refuses or throws. Do looks at it before libcurl's own result, which
  // would show only that a callback stopped the transfer.
  std::optional<Error> handler_error;

  // Builds the head from what libcurl knows now and hands it to the handler once.
  bool DeliverHead() {
    if (head_done) return true;
    // Marked before the handler runs, so it gets the head at most once even if it fails.
    head_done = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    resp.status = static_cast<int>(code);
    // libcurl also reports -1 when the server names no length.
    curl_off_t len = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK) {
      resp.content_length = len;
    }
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
      resp.url = url;
    }
    return Call([&] { return handler->OnResponse(resp); });
  }

  // Runs one handler step and turns an error or an exception into handler_error and false.
  // Exceptions have to stop here because the body callback is entered from libcurl's C code, which
  // they must not unwind.
  template <typename F>
  bool Call(F&& f) {
    try {
      Status st = f();
      if (!st.ok()) {
        handler_error = std::move(st).error();
        return false;
      }
      return true;
    } catch (const std::exception& e) {
      handler_error = MakeError(e.what());
    } catch (...) {
      handler_error = MakeError("unknown failure in response handler");
    }
    return false;
  }
};

// "HTTP/1.1 503 Service Unavailable\r\n" -> "Service Unavailable"; "HTTP/2 503" -> "".
std::string ReasonPhrase(std::string_view status_line) {
  const std::size_t code = status_line.find(' ');
  if (code == std::string_view::npos) return "";
  const std::size_t text = status_line.find(' ', code + 1);
  if (text == std::string_view::npos) return "";
  return std::string(Trim(status_line.substr(text + 1)));
}

size_t OnHeader(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim 1xx): keep only the last one's.
    t->resp.header.Clear();
    // The status line clears the previous fields, so after a redirect the 302's Location does not
    // mix with the final response's fields.
    t->resp.reason = ReasonPhrase(line);
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t->resp.header.Add(std::string(Trim(line.substr(0, colon))),
                       std::string(Trim(line.substr(colon + 1))));
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  // Returning a count other than n makes libcurl abort the transfer with a write error; Do then
  // reports handler_error instead.
  if (!t->DeliverHead()) return 0;
  if (!t->Call([&] { return t->handler->OnBody(std::string_view(data, n)); })) return 0;
  return n;
}

// Failures of the connection or the transfer itself, as opposed to refusals of the request:
// another attempt may succeed.
bool Transient(CURLcode c) {
  switch (c) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    // Do replaces the kind of a timeout afterwards with kDeadlineExceeded.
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

// Failures that the same request meets again however often it is sent.
bool FinalFailure(CURLcode c) {
  // A code in neither list, such as CURLE_WRITE_ERROR, gets neither kind in Do.
  switch (c) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

// Fills a fresh or reset easy handle. libcurl copies the string options but keeps bare pointers to
// errbuf, the header list, t and the request body, so all of these must stay in place until the
// transfer is over.
Status SetOptions(CURL* e, const ClientOptions& o, const Request& req, Transfer& t, char* errbuf,
                   Slist& headers) {
  auto ok = [](CURLcode c, const char* what) -> Status {
    if (c == CURLE_OK) return {};
    return Errorf("setting {}: {}", what, curl_easy_strerror(c));
  };
  DV_TRY(ok(curl_easy_setopt(e, CURLOPT_URL, req.url.c_str()), "URL"));
  DV_TRY(ok(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols"));
  // Redirects are held to the same two schemes, so a server cannot lead the client to file: or
  // another protocol that libcurl supports.
  DV_TRY(ok(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"), "protocols"));
  // Without this libcurl may use signals for its timeouts, which does not suit a program with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, o.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(o.max_redirects));
  // Credentials stay with the first URL: libcurl withholds them from a redirect target whose
  // host, port or scheme differs. Set explicitly so no default can change it.
  curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
  if (o.min_tls12) {
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  }
  if (o.stall_timeout > Duration::zero()) {
    // The transfer fails when it stays below one byte per second for this long. libcurl counts
    // whole seconds: 2.5 s becomes 2, and 500 ms would become 0, which switches the check off, so
    // it is raised to 1.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(o.stall_timeout).count();
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(1, secs)));
  }
  // This limit covers the whole transfer, however steadily data flows, while the stall limit
  // covers only silence and the next one only the connection phase.
  if (o.timeout > Duration::zero()) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, Millis(o.timeout));
  if (o.connect_timeout > Duration::zero()) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, Millis(o.connect_timeout));
  }
  if (!o.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());
  if (!o.cert_file.empty()) curl_easy_setopt(e, CURLOPT_SSLCERT, o.cert_file.c_str());
  if (!o.key_file.empty()) curl_easy_setopt(e, CURLOPT_SSLKEY, o.key_file.c_str());
  if (!o.ca_file.empty()) {
    // The bundle replaces the system's roots: without clearing the directory of authorities
    // libcurl would trust both.
    curl_easy_setopt(e, CURLOPT_CAINFO, o.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  // An empty proxy name turns off the environment's proxy variables too.
  if (o.no_proxy) curl_easy_setopt(e, CURLOPT_PROXY, "");

  for (const auto& [name, value] : req.headers) {
    // "Name;" is libcurl's way to send a field with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    // A failed append leaves the old list intact and still owned by headers, which frees it.
    if (next == nullptr) return MakeError("out of memory building request headers");
    // Appending to a non-empty list returns the same first node, so ownership is released first;
    // reset alone would free the list it is about to hold.
    headers.release();
    headers.reset(next);
  }
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (req.auth) {
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(e, CURLOPT_USERNAME, req.auth->username.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, req.auth->password.c_str());
  }

  const std::string method = ToUpperAscii(req.method.empty() ? "GET" : req.method);
  if (method == "HEAD") {
    // A custom method name alone would leave libcurl waiting for the body that a HEAD response
    // announces but does not send.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || !req.body.empty()) {
    // POSTFIELDS turns the request into a POST, and CUSTOMREQUEST then replaces the word on the
    // wire. A PUT of 3 bytes is sent as PUT with that body, a GET with a body keeps its name, and
    // a DELETE without one only renames a plain GET.
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!req.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
      // The explicit size lets a body contain zero bytes, and makes an empty POST, PUT or PATCH
      // announce a length of 0.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    }
  }

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  return {};
}

}  // namespace

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

// Gives the first match in arrival order. An absent field and an empty one both give ""; Has tells
// them apart.
std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFoldAscii(k, name)) return v;
  }
  return "";
}

// Repeated fields such as Set-Cookie come back one by one in arrival order, not joined.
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
  GlobalInit();
  CURLU* u = curl_url();
  if (u == nullptr) return MakeError("out of memory parsing URL");
  const std::string text(url);
  // With no flags libcurl does not guess a scheme, so "example.com/x" is refused here. A scheme
  // that libcurl knows, such as ftp, can pass and is refused by the check below.
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(u);
    // The address goes into the message masked, since error texts travel further than the request.
    return Errorf(ErrorKind::kValidation, "parse {}: {}", Quote(RedactURL(url)),
                  LowerFirst(curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  std::string s;
  if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr) {
    s = ToLowerAscii(scheme);
    curl_free(scheme);
  }
  curl_url_cleanup(u);
  if (s != "http" && s != "https") {
    return Errorf(ErrorKind::kValidation, "unsupported protocol scheme {} in {}", Quote(s),
                  Quote(RedactURL(url)));
  }
  return {};
}

Result<URLParts> SplitURL(std::string_view url) {
  // Gives the caller a worded error for a bad address; the second parse below then only reads the
  // parts.
  DV_TRY(ValidateURL(url));
  CURLU* u = curl_url();
  if (u == nullptr) return MakeError("out of memory parsing URL");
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
    parts.scheme = ToLowerAscii(get(CURLUPART_SCHEME, 0));
    parts.host = ToLowerAscii(get(CURLUPART_HOST, 0));
    // libcurl returns an IPv6 host in brackets. "[::1]" becomes "::1", the form IsLoopbackHost
    // compares with.
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
      parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    // The flag fills in the scheme's port when the address has none: 443 for https, 80 for http.
    const std::string port = get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    parts.port = port.empty() ? 0 : std::atoi(port.c_str());
    parts.has_user_info = !get(CURLUPART_USER, 0).empty() || !get(CURLUPART_PASSWORD, 0).empty();
  }
  curl_url_cleanup(u);
  return parts;
}

// Judges the text alone and looks up no name, so another name that resolves to a loopback address
// gives false.
bool IsLoopbackHost(std::string_view host) {
  const std::string h = ToLowerAscii(host);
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

namespace {

// The query with every non-empty value as "***" (a pair without "=" counts as a value): keys
// and tokens in addresses are secrets as often as not.
std::string MaskQueryValues(std::string_view query) {
  // Separators and keys stay as written: "a=1&b=&tok" becomes "a=***&b=&***". The last pair is the
  // one that no "&" follows, and an empty pair adds nothing.
  std::string out;
  for (;;) {
    const std::size_t amp = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out += pair.empty() ? "" : "***";
    } else {
      out += pair.substr(0, eq + 1);
      if (eq + 1 < pair.size()) out += "***";
    }
    if (amp == query.size()) break;
    out += '&';
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace

std::string RedactURL(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t auth_start = scheme_end + 3;
  const std::size_t auth_end = std::min(url.find_first_of("/?#", auth_start), url.size());
  const std::string_view authority = url.substr(auth_start, auth_end - auth_start);
  // The last "@" ends the user info, so a password that itself contains an "@" is masked whole.
  const std::size_t at = authority.rfind('@');
  std::string out(url.substr(0, auth_start));
  if (at != std::string_view::npos) out += "***:***";
  // Starts at the "@" itself when there is one, so the mask is followed by "@" and the host.
  std::string_view rest = url.substr(auth_start + (at == std::string_view::npos ? 0 : at));
  const std::size_t hash = std::min(rest.find('#'), rest.size());
  const std::size_t q = rest.find('?');
  // A "?" behind the "#" belongs to the fragment and starts no query.
  if (q == std::string_view::npos || q > hash) {
    out += rest;
    return out;
  }
  out += rest.substr(0, q + 1);
  out += MaskQueryValues(rest.substr(q + 1, hash - q - 1));
  out += rest.substr(hash);
  return out;
}

struct Client::Impl {
  ClientOptions opts;
  // Guards idle only; opts is set in the constructor and read without the lock.
  std::mutex mu;
  std::vector<std::unique_ptr<Session>> idle;

  // Hands out the session given back last, or creates one outside the lock so that other threads
  // need not wait for it. Null means libcurl could not create a handle; the Session's destructor
  // then frees the half that exists.
  std::unique_ptr<Session> Take() {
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

  void GiveBack(std::unique_ptr<Session> s) {
    // Clears the options, and with them the pointers into the finished call's stack. Open
    // connections survive because the multi handle keeps them.
    curl_easy_reset(s->easy);
    std::lock_guard lk(mu);
    // At most four sessions wait for reuse; a further one stays in s and is freed with its
    // connections.
    if (idle.size() < 4) idle.push_back(std::move(s));
  }
};

Client::Client(ClientOptions opts) : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->opts = std::move(opts);
}
Client::~Client() = default;
// A moved-from Client has no impl_ and may only be assigned to or destroyed.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

const ClientOptions& Client::Options() const { return impl_->opts; }

Result<Response> Client::Do(const Context& ctx, const Request& req, ResponseHandler& handler) {
  const std::string method = ToUpperAscii(req.method.empty() ? "GET" : req.method);
  // Put in front of the errors made here, hence the masked address.
  const std::string step = fmt::format("{} {}", method, Quote(RedactURL(req.url)));
  DV_TRY_WRAP(ValidateURL(req.url), step);
  DV_TRY_WRAP(ctx.Err(), step);

  std::unique_ptr<Session> s = impl_->Take();
  if (!s) return MakeError("cannot create an HTTP transfer").Wrap(step);

  Transfer t;
  t.easy = s->easy;
  t.handler = &handler;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Slist headers;
  if (auto st = SetOptions(s->easy, impl_->opts, req, t, errbuf, headers); !st.ok()) {
    return std::move(st).error().Wrap(step);
  }

  if (CURLMcode mc = curl_multi_add_handle(s->multi, s->easy); mc != CURLM_OK) {
    return MakeError(curl_multi_strerror(mc)).Wrap(step);
  }
  CURLcode result = CURLE_OK;
  bool finished = false;
  bool canceled = false;
  std::optional<Error> multi_error;
  {
    // The callback holds this bare pointer, so the block ends the registration before the session
    // can be given back or freed.
    CURLM* multi = s->multi;
    // Wakes the poll below at once when the context ends.
    DoneRegistration reg = ctx.OnDone([multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        multi_error = MakeError(curl_multi_strerror(mc));
        break;
      }
      int queued = 0;
      // Messages are read before the context is checked, so a transfer that completes in the same
      // round counts as finished, not canceled.
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == s->easy) {
          finished = true;
          // Copied at once, because the message is no longer valid after the handle is removed
          // from the multi handle.
          result = msg->data.result;
        }
      }
      if (finished || running == 0) break;
      if (ctx.Done()) {
        canceled = true;
        break;
      }
      // Sleeps until a socket is ready, at most 1000 ms. A wakeup that comes just before the poll
      // is not lost: it makes this poll return immediately.
      mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        multi_error = MakeError(curl_multi_strerror(mc));
        break;
      }
    }
  }
  // Done however the loop ended, since the easy handle has to be out of the multi handle before it
  // is reset or added again.
  curl_multi_remove_handle(s->multi, s->easy);
  const bool reusable = finished && result == CURLE_OK;

  auto fail = [&](Error e) -> Result<Response> {
    // A transfer cut off midway leaves nothing worth keeping on the connection.
    if (reusable) impl_->GiveBack(std::move(s));
    return e;
  };
  // The order of these checks decides which cause is reported. The handler's own error comes first
  // and is passed on without the step, because the libcurl failure that follows it is only its
  // consequence.
  if (t.handler_error) return fail(*t.handler_error);
  // A transfer that completed is still returned if the context ended meanwhile; a failure after
  // the context's end is reported as the context's error.
  if (canceled || (ctx.Done() && result != CURLE_OK)) {
    return fail(ctx.Err().ok() ? CanceledError().Wrap(step) : ctx.Err().error().Wrap(step));
  }
  if (multi_error) return fail(multi_error->Wrap(step));
  if (!finished) return fail(MakeError("transfer ended without a result").Wrap(step));
  if (result != CURLE_OK) {
    // The buffer usually has more detail than the code's fixed text, but libcurl does not fill it
    // for every failure.
    std::string why = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(result);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    Error e(LowerFirst(why));
    if (Transient(result)) e = e.WithKind(ErrorKind::kUnavailable);
    if (FinalFailure(result)) e = e.WithKind(ErrorKind::kNonRetryable);
    // Comes last because a timeout is also in Transient's list.
    if (result == CURLE_OPERATION_TIMEDOUT) e = e.WithKind(ErrorKind::kDeadlineExceeded);
    return fail(e.Wrap(step));
  }
  // A response without a body still has its head delivered.
  if (!t.DeliverHead()) return fail(*t.handler_error);
  impl_->GiveBack(std::move(s));
  return std::move(t.resp);
}

namespace {

class Collector : public ResponseHandler {
 public:
  explicit Collector(std::size_t max) : max_(max) {}
  Status OnResponse(const Response&) override { return {}; }
  Status OnBody(std::string_view chunk) override {
    // Checked before appending, so body never grows past max_. With a limit of 10 and 8 bytes
    // held, a chunk of 2 fits and one of 3 is refused, which ends the transfer.
    if (body.size() + chunk.size() > max_) {
      return Errorf("response body exceeds {} bytes", max_);
    }
    body.append(chunk);
    return {};
  }
  std::string body;

 private:
  std::size_t max_;
};

}  // namespace

// A status such as 404 is no error here or in Do; the caller reads it from the head. If the
// transfer fails, the part of the body already collected is dropped.
Result<FullResponse> Client::Fetch(const Context& ctx, const Request& req, std::size_t max_body) {
  Collector c(max_body);
  DV_ASSIGN(Response head, Do(ctx, req, c));
  return FullResponse{std::move(head), std::move(c.body)};
}

}  // namespace dv::common::http
