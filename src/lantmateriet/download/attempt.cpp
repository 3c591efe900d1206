// One attempt at an item's archive: the request, the status, the body streamed to a temporary
// file, the size and archive checks, the rename into place.
#include <optional>

#include <fmt/format.h>

#include "common/http/client.h"
#include "common/http/file_sink.h"
#include "common/text.h"
#include "common/ziputil/archive.h"
#include "lantmateriet/download/manager.h"

namespace dv::lantmateriet::download {

namespace http = common::http;

namespace {

Error FinalError(std::string text, ErrorKind kind = ErrorKind::kNonRetryable) {
  return Error(std::move(text), kind).WithKind(ErrorKind::kNonRetryable);
}

// Wraps the body of one attempt: counts the bytes and reports them with the expected total.
class ProgressReader {
 public:
  ProgressReader(std::int64_t total, ProgressCallback cb) : total_(total), callback_(std::move(cb)) {}
  void Read(std::size_t n) {
    downloaded_ += static_cast<std::int64_t>(n);
    if (callback_) callback_(downloaded_, total_);
  }

 private:
  std::int64_t total_ = 0;
  std::int64_t downloaded_ = 0;
  ProgressCallback callback_;
};

// Streams a 200 response into a temporary file beside the archive's final name.
class ArchiveSink : public http::FileSink {
 public:
  ArchiveSink(std::string dir, std::string name, std::int64_t catalog_size, std::int64_t max_size,
              const ProgressCallback& cb, bool withheld_auth)
      : FileSink(std::move(dir), std::move(name)),
        catalog_size_(catalog_size),
        max_size_(max_size),
        cb_(cb),
        withheld_auth_(withheld_auth) {}

 protected:
  Status Accept(const http::Response& resp) override {
    switch (resp.status) {
      case 200:
        break;
      case 401:
        return FinalError(
            withheld_auth_ ? "authentication failed (401): check credentials (they are sent only "
                            "over HTTPS to the catalogue's domain and its subdomains)"
                          : "authentication failed (401): check credentials",
            ErrorKind::kAuth);
      case 403:
        return FinalError("access denied (403)", ErrorKind::kAuth);
      case 404:
        return FinalError("file not found (404)", ErrorKind::kNotFound);
      case 429:
        return MakeError("rate limited (429)", ErrorKind::kRateLimit).WithStatus(429);
      default:
        if (resp.status >= 500) {
          return Errorf(ErrorKind::kAPI, "server error ({})", resp.status).WithStatus(resp.status);
        }
        return FinalError(fmt::format("HTTP {}", resp.status)).WithStatus(resp.status);
    }
    expected_ = resp.content_length > 0 ? resp.content_length : catalog_size_;
    if (expected_ > max_size_) {
      return FinalError(
          fmt::format("archive of {} bytes exceeds the limit of {} bytes", expected_, max_size_));
    }
    if (cb_ && expected_ > 0) progress_.emplace(expected_, cb_);
    return {};
  }

  Status Received(std::string_view chunk) override {
    if (File()->Written() > max_size_) {
      return FinalError(fmt::format("archive exceeds the limit of {} bytes", max_size_));
    }
    if (progress_) progress_->Read(chunk.size());
    return {};
  }

 private:
  std::int64_t catalog_size_;
  std::int64_t max_size_;
  const ProgressCallback& cb_;
  bool withheld_auth_;
  std::optional<ProgressReader> progress_;
};

}  // namespace

std::string CredentialDomain(std::string_view catalogue_host) {
  std::string host = common::ToLowerAscii(catalogue_host);
  if (host.empty() || http::IsLoopbackHost(host)) return host;
  // An IPv6 literal, or an IPv4 address (digits and dots only).
  if (host.find(':') != std::string::npos ||
      host.find_first_not_of("0123456789.") == std::string::npos) {
    return host;
  }
  const auto first = host.find('.');
  if (first == std::string::npos) return host;
  const std::string parent = host.substr(first + 1);
  // The parent must still be a name of two labels or more ("lantmateriet.se", not "se").
  if (parent.find('.') == std::string::npos || parent.ends_with(".")) return host;
  return parent;
}

bool CredentialsAllowed(std::string_view url, std::string_view auth_host) {
  auto parts = http::SplitURL(url);
  if (!parts.ok()) return false;
  // Basic authentication is readable by anyone on the way unless the channel is encrypted.
  const bool channel_ok =
      parts->scheme == "https" || (parts->scheme == "http" && http::IsLoopbackHost(parts->host));
  if (!channel_ok) return false;
  if (auth_host.empty()) return true;
  const std::string host = common::ToLowerAscii(auth_host);
  return parts->host == host ||
         (parts->host.size() > host.size() && parts->host.ends_with("." + host));
}

Status Manager::DownloadFile(const Context& ctx, const Target& t,
                             const ProgressCallback& progress) {
  const std::string url = t.item->DownloadURL();
  // A malformed address stays malformed however often it is tried.
  if (auto st = http::ValidateURL(url); !st.ok()) {
    return std::move(st).error().Wrap("creating request").WithKind(ErrorKind::kNonRetryable);
  }
  http::Request req;
  req.url = url;
  bool withheld = false;
  if (!username_.empty() && !password_.empty()) {
    if (CredentialsAllowed(url, auth_host_)) {
      req.auth = http::BasicAuth{username_, password_};
    } else {
      withheld = true;
    }
  }
  log_("Downloading {}...\n", http::RedactURL(url));

  ArchiveSink sink(t.dir, t.zip_name, t.item->FileSize(), max_archive_size_, progress, withheld);
  // An archive damaged on its way may arrive whole next time: the check's failure is
  // retried like a transfer's, while failures of the local file system are not.
  auto check = [](const std::string& temp) -> Status {
    Status st = common::ziputil::ValidateArchive(temp);
    if (!st.ok()) return st.error().WithKind(ErrorKind::kUnavailable);
    return st;
  };
  DV_ASSIGN(const std::int64_t written,
            sink.Download(*client_, ctx, req, "request failed", check, "zip validation failed"));
  log_("Downloaded {} bytes to {}\n", written, t.zip_path);
  return {};
}

}  // namespace dv::lantmateriet::download
