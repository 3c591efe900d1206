// One attempt at an item's archive: the request, the status, the body streamed to a temporary
// file, the size and archive checks, the rename into place.
#include <iostream>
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

Error final_error(std::string text, ErrorKind kind = ErrorKind::NonRetryable) {
  return Error(std::move(text), kind).with_kind(ErrorKind::NonRetryable);
}

// Wraps the body of one attempt: counts the bytes and reports them with the expected total.
class progressReader {
 public:
  progressReader(std::int64_t total, ProgressCallback cb) : total(total), callback(std::move(cb)) {}
  void Read(std::size_t n) {
    downloaded += static_cast<std::int64_t>(n);
    if (callback) callback(downloaded, total);
  }

 private:
  std::int64_t total = 0;
  std::int64_t downloaded = 0;
  ProgressCallback callback;
};

// Streams a 200 response into a temporary file beside the archive's final name.
class ArchiveSink : public http::FileSink {
 public:
  ArchiveSink(std::string dir, std::string name, std::int64_t catalogSize, std::int64_t maxSize,
              const ProgressCallback& cb, bool withheldAuth)
      : FileSink(std::move(dir), std::move(name)),
        catalogSize_(catalogSize),
        maxSize_(maxSize),
        cb_(cb),
        withheldAuth_(withheldAuth) {}

 protected:
  Status Accept(const http::Response& resp) override {
    switch (resp.Status) {
      case 200:
        break;
      case 401:
        return final_error(
            withheldAuth_ ? "authentication failed (401): check credentials (they are sent only "
                            "over HTTPS to the catalogue's domain and its subdomains)"
                          : "authentication failed (401): check credentials",
            ErrorKind::Auth);
      case 403:
        return final_error("access denied (403)", ErrorKind::Auth);
      case 404:
        return final_error("file not found (404)", ErrorKind::NotFound);
      case 429:
        return make_error("rate limited (429)", ErrorKind::RateLimit).with_status(429);
      default:
        if (resp.Status >= 500) {
          return errorf(ErrorKind::API, "server error ({})", resp.Status).with_status(resp.Status);
        }
        return final_error(fmt::format("HTTP {}", resp.Status)).with_status(resp.Status);
    }
    expected_ = resp.ContentLength > 0 ? resp.ContentLength : catalogSize_;
    if (expected_ > maxSize_) {
      return final_error(
          fmt::format("archive of {} bytes exceeds the limit of {} bytes", expected_, maxSize_));
    }
    if (cb_ && expected_ > 0) progress_.emplace(expected_, cb_);
    return {};
  }

  Status Received(std::string_view chunk) override {
    if (File()->written() > maxSize_) {
      return final_error(fmt::format("archive exceeds the limit of {} bytes", maxSize_));
    }
    if (progress_) progress_->Read(chunk.size());
    return {};
  }

 private:
  std::int64_t catalogSize_;
  std::int64_t maxSize_;
  const ProgressCallback& cb_;
  bool withheldAuth_;
  std::optional<progressReader> progress_;
};

}  // namespace

std::string CredentialDomain(std::string_view catalogueHost) {
  std::string host = common::to_lower_ascii(catalogueHost);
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

bool credentialsAllowed(std::string_view url, std::string_view authHost) {
  auto parts = http::SplitURL(url);
  if (!parts.ok()) return false;
  // Basic authentication is readable by anyone on the way unless the channel is encrypted.
  const bool channel_ok =
      parts->Scheme == "https" || (parts->Scheme == "http" && http::IsLoopbackHost(parts->Host));
  if (!channel_ok) return false;
  if (authHost.empty()) return true;
  const std::string host = common::to_lower_ascii(authHost);
  return parts->Host == host ||
         (parts->Host.size() > host.size() && parts->Host.ends_with("." + host));
}

Status Manager::downloadFile(const Context& ctx, const Target& t,
                             const ProgressCallback& progress) {
  const std::string url = t.item->DownloadURL();
  // A malformed address stays malformed however often it is tried.
  if (auto st = http::ValidateURL(url); !st.ok()) {
    return std::move(st).error().wrap("creating request").with_kind(ErrorKind::NonRetryable);
  }
  http::Request req;
  req.URL = url;
  bool withheld = false;
  if (!username.empty() && !password.empty()) {
    if (credentialsAllowed(url, authHost)) {
      req.Auth = http::BasicAuth{username, password};
    } else {
      withheld = true;
    }
  }
  if (verbose) std::cout << fmt::format("Downloading {}...\n", http::RedactURL(url)) << std::flush;

  ArchiveSink sink(t.dir, t.zipName, t.item->FileSize(), maxArchiveSize, progress, withheld);
  DV_ASSIGN(const std::int64_t written,
            sink.Download(*client, ctx, req, "request failed", common::ziputil::ValidateArchive,
                          "zip validation failed"));
  if (verbose) {
    std::cout << fmt::format("Downloaded {} bytes to {}\n", written, t.zipPath) << std::flush;
  }
  return {};
}

}  // namespace dv::lantmateriet::download
