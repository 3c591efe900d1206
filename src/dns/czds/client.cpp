/*
 * Logs in to a zone-file service, lists the zones it offers and downloads them as gzip files into
 * a cache directory. Listing, status and download requests first call EnsureAuth, which logs in
 * when there is no token or the held one is too old, and then CheckTokenTarget, so the token goes
 * only to a configured service host over HTTPS. A download first compares a cached file's time
 * with the service's and may end there. Otherwise DownloadHandler streams the body into a
 * temporary file, which is committed only after status and length have been checked. The token and
 * its expiry are the state the calls share.
 */
#include "dns/czds/client.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/fsutil/atomic_file.h"
#include "common/fsutil/path.h"
#include "common/http/client.h"
#include "common/http/retry_after.h"
#include "common/http/user_agent.h"
#include "common/text.h"
#include "common/ziputil/ziputil.h"

namespace dv::dns::czds {

namespace http = common::http;
namespace fsutil = common::fsutil;

namespace {

// Counted from the moment the login reply was processed; the reply itself is not asked for a
// lifetime.
constexpr auto kTokenLifetime = std::chrono::hours(23);
// A ".part" download untouched for this long was left by a run that died.
constexpr std::chrono::seconds kStalePart{600};
// Error bodies are read for their message, never at length.
constexpr std::size_t kMaxErrorBody = 64 * 1024;

// Gives "404 Not Found", or just "404" when the reply carried no reason text.
std::string StatusLine(const http::Response& r) {
  return r.reason.empty() ? std::to_string(r.status) : fmt::format("{} {}", r.status, r.reason);
}

// A missing date and an unreadable one both give no value. The cache check then cannot call a file
// current, and a download keeps its own file time.
std::optional<TimePoint> LastModified(const http::Headers& h) {
  const std::string v = h.Get("Last-Modified");
  if (v.empty()) return std::nullopt;
  const auto t = http::ParseHTTPDate(v);
  if (!t) return std::nullopt;
  return TimePoint(*t);
}

// The scheme, host and port that decide where a request goes.
std::string Origin(const http::URLParts& p) {
  return fmt::format("{}://{}:{}", p.scheme, p.host, p.port);
}

// Collects a body up to a limit (an error text), or streams a 200 into the cache file.
class DownloadHandler : public http::ResponseHandler {
 public:
  // The progress function is held by reference, so it must outlive the handler.
  DownloadHandler(std::string dir, std::string name, const ProgressFunc& progress)
      : dir_(std::move(dir)), name_(std::move(name)), progress_(progress) {}

  Status OnResponse(const http::Response& resp) override {
    head_ = resp;
    // With no file opened, OnBody collects the body as error text, and the caller can tell from
    // the empty File() that nothing was stored.
    if (resp.status != 200) return {};
    auto file = fsutil::AtomicFile::CreateNamed(dir_, name_, name_ + ".part", kStalePart);
    if (!file.ok()) {
      // Marks the error as already worded here, so the caller passes it on without a second
      // prefix.
      own_error_ = true;
      return file.error().Wrap("create output file");
    }
    file_.emplace(std::move(*file));
    return {};
  }

  Status OnBody(std::string_view chunk) override {
    if (!file_) {
      // Takes only what still fits: with 65000 bytes held, the next chunk adds at most 536. Later
      // chunks are dropped without an error, so the request still ends normally and its status can
      // be reported.
      if (body_.size() < kMaxErrorBody) body_.append(chunk.substr(0, kMaxErrorBody - body_.size()));
      return {};
    }
    if (auto st = file_->Write(chunk); !st.ok()) {
      own_error_ = true;
      return st.error().Wrap("write file");
    }
    received_ += static_cast<std::int64_t>(chunk.size());
    // The total is whatever the response head gave; a negative value means that the length is not
    // known.
    if (progress_) progress_(received_, head_.content_length);
    return {};
  }

  const http::Response& Head() const { return head_; }
  const std::string& Body() const { return body_; }
  std::optional<fsutil::AtomicFile>& File() { return file_; }
  std::int64_t Received() const { return received_; }
  bool OwnError() const { return own_error_; }

 private:
  std::string dir_;
  std::string name_;
  const ProgressFunc& progress_;
  http::Response head_;
  std::string body_;
  std::optional<fsutil::AtomicFile> file_;
  std::int64_t received_ = 0;
  bool own_error_ = false;
};

}  // namespace

// Takes the part after the last slash without a ".zone" ending: "downloads/example.zone" gives
// "example". A link that ends in a slash gives an empty name, which DownloadZoneWithOptions
// rejects.
std::string ExtractZoneName(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  if (last.ends_with(".zone")) last.remove_suffix(5);
  return std::string(last);
}

Client::Client(std::string username, std::string password, ClientOptions opts)
    : username_(std::move(username)), password_(std::move(password)), opts_(std::move(opts)) {
  http::ClientOptions h;
  h.timeout = opts_.timeout;
  h.user_agent = http::kUserAgent;
  h.ca_file = opts_.ca_file;
  h.min_tls12 = true;
  http_ = std::make_unique<http::Client>(h);
}

// Defined here because destroying the http_ pointer needs the complete http::Client type, which
// this file includes.
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

// Keeps the token from being sent wherever a link points, since links come from the caller or from
// the list reply. The target must use HTTPS and share scheme, host and port with the login or the
// list address; the same host on another port is refused. A configured address that cannot be
// parsed matches nothing.
Status Client::CheckTokenTarget(std::string_view url) const {
  DV_ASSIGN(const http::URLParts target, http::SplitURL(url));
  if (target.scheme != "https") {
    return Errorf(ErrorKind::kNonRetryable,
                  "refusing to send the service token over plain HTTP: {}", http::RedactURL(url));
  }
  for (const std::string& configured : {opts_.auth_url, opts_.links_url}) {
    auto parts = http::SplitURL(configured);
    if (parts.ok() && Origin(*parts) == Origin(target)) return {};
  }
  return Errorf(ErrorKind::kNonRetryable,
                "refusing to send the service token to {}: not a configured service host",
                target.host);
}

Status Client::Authenticate(const Context& ctx) {
  // The password goes over HTTPS only.
  DV_ASSIGN_WRAP(const http::URLParts parts, http::SplitURL(opts_.auth_url), "create auth request");
  if (parts.scheme != "https") {
    return Errorf(ErrorKind::kNonRetryable, "create auth request: login address must use https: {}",
                  http::RedactURL(opts_.auth_url));
  }
  http::Request req;
  req.method = "POST";
  req.url = opts_.auth_url;
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  req.body = nlohmann::ordered_json{{"username", username_}, {"password", password_}}.dump();
  DV_ASSIGN_WRAP(const http::FullResponse resp, http_->Fetch(ctx, req), "auth request failed");
  if (resp.head.status != 200) {
    return Errorf(ErrorKind::kAuth, "auth failed: {} - {}", StatusLine(resp.head), resp.body)
        .WithStatus(resp.head.status);
  }
  std::string token;
  try {
    const auto doc = nlohmann::json::parse(resp.body);
    if (!doc.is_object()) return MakeError("decode auth response: not a JSON object");
    // A missing or null token falls through to the kAuth error below, while one of another type,
    // such as a number, makes get throw and is reported as a decode error.
    if (auto it = doc.find("accessToken"); it != doc.end() && !it->is_null()) {
      token = it->get<std::string>();
    }
  } catch (const std::exception& e) {
    return Errorf("decode auth response: {}", e.what());
  }
  if (token.empty()) return MakeError("no access token in response", ErrorKind::kAuth);
  // Stored only after a complete, valid reply, so a failed login leaves the former token and
  // expiry as they were.
  token_ = std::move(token);
  // A steady clock, so changes to the system time neither extend nor shorten the token's use.
  token_expiry_ = std::chrono::steady_clock::now() + kTokenLifetime;
  return {};
}

// A token obtained at hour 0 is reused at hour 22 and replaced by a new login at hour 24.
Status Client::EnsureAuth(const Context& ctx) {
  if (!token_.empty() && std::chrono::steady_clock::now() <= token_expiry_) return {};
  return Authenticate(ctx);
}

Result<std::vector<ZoneLink>> Client::ListZones(const Context& ctx) {
  DV_TRY(EnsureAuth(ctx));
  DV_TRY_WRAP(CheckTokenTarget(opts_.links_url), "create list request");
  http::Request req;
  req.url = opts_.links_url;
  req.headers = {{"Authorization", Bearer()}, {"Accept", "application/json"}};
  DV_ASSIGN_WRAP(const http::FullResponse resp, http_->Fetch(ctx, req), "list request failed");
  if (resp.head.status != 200) {
    return Errorf(ErrorKind::kAPI, "list failed: {} - {}", StatusLine(resp.head), resp.body)
        .WithStatus(resp.head.status);
  }
  std::vector<ZoneLink> links;
  try {
    const auto doc = nlohmann::json::parse(resp.body);
    if (!doc.is_array()) return MakeError("decode list response: not a JSON array");
    for (const auto& v : doc) {
      // One entry that is not a string throws and fails the whole list, so a caller never gets a
      // partial one.
      std::string url = v.get<std::string>();
      std::string zone = ExtractZoneName(url);
      links.push_back({std::move(url), std::move(zone)});
    }
  } catch (const std::exception& e) {
    return Errorf("decode list response: {}", e.what());
  }
  return links;
}

// Asks with HEAD, so size, date and file name come from the headers alone and no zone data is
// transferred.
Result<ZoneStatus> Client::GetZoneStatus(const Context& ctx, const std::string& url) {
  DV_TRY(EnsureAuth(ctx));
  DV_TRY_WRAP(CheckTokenTarget(url), "create status request");
  http::Request req;
  req.method = "HEAD";
  req.url = url;
  req.headers = {{"Authorization", Bearer()}};
  DV_ASSIGN_WRAP(const http::FullResponse resp, http_->Fetch(ctx, req), "status request failed");
  const int code = resp.head.status;
  if (code == 404) return MakeError("zone not available or not approved", ErrorKind::kNotFound);
  if (code == 403) return MakeError("not authorized to access this zone", ErrorKind::kAuth);
  if (code != 200) {
    return Errorf(ErrorKind::kAPI, "status check failed: {}", StatusLine(resp.head))
        .WithStatus(code);
  }
  ZoneStatus st;
  st.zone_name = ExtractZoneName(url);
  st.size = resp.head.content_length;
  st.last_modified = LastModified(resp.head.header);
  const std::string disposition = resp.head.header.Get("Content-Disposition");
  if (const std::size_t at = disposition.find("filename="); at != std::string::npos) {
    // 9 is the length of "filename=".
    std::string_view rest = std::string_view(disposition).substr(at + 9);
    // Cuts at a second "filename=" if the header repeats it; with none, find gives npos and the
    // rest stays whole. The loops below then strip the quotes, so "a.zone.gz" in quotes becomes
    // a.zone.gz.
    rest = rest.substr(0, rest.find("filename="));
    while (rest.starts_with('"')) rest.remove_prefix(1);
    while (rest.ends_with('"')) rest.remove_suffix(1);
    st.filename = std::string(rest);
  }
  return st;
}

Result<DownloadResult> Client::DownloadZoneWithOptions(const Context& ctx, const std::string& url,
                                                       const std::string& dir,
                                                       const ProgressFunc& progress, bool force) {
  DV_TRY(EnsureAuth(ctx));
  DV_TRY_WRAP(fsutil::MkdirAll(dir, 0755), "create dest dir");
  const std::string zone = ExtractZoneName(url);
  // Without this check an empty name would make the cache file ".zone.gz".
  if (zone.empty()) {
    return Errorf(ErrorKind::kValidation, "no zone name in download link {}",
                  common::Quote(http::RedactURL(url)));
  }
  const std::string name = zone + ".zone.gz";
  // The name comes from a link, so it is joined through SafeJoin rather than by plain
  // concatenation.
  DV_ASSIGN_WRAP(const std::string path, common::ziputil::SafeJoin(dir, name),
                 "invalid cache file name");

  DownloadResult out;
  out.zone_name = zone;
  out.file_path = path;
  struct stat st {};
  // lstat does not follow links, so a symbolic link under this name does not count as a cached
  // copy and the zone is downloaded.
  if (!force && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    auto status = GetZoneStatus(ctx, url);
    // A failed status request is not fatal: without a date to compare, control goes on to the
    // download, whose own reply decides the result.
    if (status.ok() && status->last_modified) {
      const TimePoint cached = TimePoint(std::chrono::seconds(st.st_mtim.tv_sec)) +
                               std::chrono::duration_cast<TimePoint::duration>(
                                   std::chrono::nanoseconds(st.st_mtim.tv_nsec));
      // Equal times count as current. That is the usual case, because a finished download is
      // stamped with the service's own date; a service date one second later leads to a new
      // download.
      if (cached >= *status->last_modified) {
        out.compressed_size = static_cast<std::int64_t>(st.st_size);
        out.downloaded = false;
        out.last_modified = status->last_modified;
        return out;
      }
    }
  }

  // Needed here as well, because a forced run or one without a cached file has not been through
  // GetZoneStatus.
  DV_TRY_WRAP(CheckTokenTarget(url), "create download request");
  http::Request req;
  req.url = url;
  req.headers = {{"Authorization", Bearer()}};
  DownloadHandler handler(fsutil::Dir(path), name, progress);
  auto done = http_->Do(ctx, req, handler);
  // Three cases are told apart: the handler's own errors already carry their prefix, an open file
  // means that the body broke off midway, and otherwise no 200 reply had been accepted yet.
  if (!done.ok()) {
    if (handler.OwnError()) return done.error();
    if (handler.File()) return done.error().Wrap("write file");
    return done.error().Wrap("download request failed");
  }
  const http::Response& head = handler.Head();
  if (head.status == 404) {
    return Errorf(ErrorKind::kNotFound, "zone not available or not approved: {}", zone);
  }
  if (head.status == 429) {
    return MakeError("rate limited: you can only download each zone once per 24 hours",
                     ErrorKind::kRateLimit)
        .WithStatus(429);
  }
  // Reached by statuses without a case of their own; the collected body text becomes part of the
  // message.
  if (head.status != 200 || !handler.File()) {
    return Errorf(ErrorKind::kAPI, "download failed: {} - {}", StatusLine(head), handler.Body())
        .WithStatus(head.status);
  }
  // Catches a body that ended early although the request itself succeeded: 900 bytes received of
  // 1000 announced is an error, and the file is not committed. A negative length skips the check.
  if (head.content_length >= 0 && handler.Received() != head.content_length) {
    return Errorf(ErrorKind::kUnavailable, "write file: incomplete download: got {} bytes, expected {}",
                  handler.Received(), head.content_length);
  }
  fsutil::AtomicFile& file = *handler.File();
  out.last_modified = LastModified(head.header);
  if (out.last_modified) {
    // The cache file carries the service's time, so the next run compares like with like.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
        out.last_modified->time_since_epoch());
    // Access and modification time, both in whole seconds. The result is ignored, so a failure to
    // set them does not fail the download; the file then keeps the time of its writing.
    const timespec times[2] = {{static_cast<time_t>(secs.count()), 0},
                               {static_cast<time_t>(secs.count()), 0}};
    (void)::utimensat(AT_FDCWD, file.TempPath().c_str(), times, 0);
  }
  out.compressed_size = file.Written();
  // The last step that can fail, so a result with downloaded set means that the commit succeeded.
  DV_TRY_WRAP(file.Commit(), "write file");
  out.downloaded = true;
  return out;
}

}  // namespace dv::dns::czds
