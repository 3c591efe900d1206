// The client of ICANN's Centralized Zone Data Service: log in for a bearer token, list the
// download links of the zones the account is approved for, ask for a zone file's size and
// time (HEAD), and download a zone's compressed file into a cache directory, skipping the
// download while the cached copy is as new as the service's.
//
// The token goes only where the account's credentials are meant to go: over HTTPS to the
// hosts of the configured login and link-list addresses. A link that names another host or
// plain HTTP is refused before any request, and a redirect to another host is followed
// without the token. The cache file's name comes from the link (the zone name and ".zone.gz")
// and must be a plain file name inside the cache directory. A download is written as
// "<zone>.zone.gz.part" and renamed when complete, so a killed run never leaves a file that a
// later run takes as current.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/duration.h"
#include "common/error.h"

namespace dv::common::http {
class Client;
}

namespace dv::dns::czds {

inline constexpr const char* kDefaultAuthURL = "https://account-api.icann.org/api/authenticate";
inline constexpr const char* kDefaultLinksURL = "https://czds-api.icann.org/czds/downloads/links";
// The service's web site, where an account applies for access.
inline constexpr const char* kWebsiteURL = "https://czds.icann.org";

using TimePoint = std::chrono::system_clock::time_point;

struct ClientOptions {
  std::string auth_url = kDefaultAuthURL;    // the login endpoint
  std::string links_url = kDefaultLinksURL;  // the link list
  std::string ca_file;  // replaces the system's trusted roots when set
  common::Duration timeout = std::chrono::minutes(30);  // per request, body included
};

struct ZoneLink {
  std::string url;
  std::string zone_name;
};

struct ZoneStatus {
  std::string zone_name;
  std::int64_t size = -1;                  // announced length, -1 when none
  std::optional<TimePoint> last_modified;  // absent when the header is missing or unparsable
  std::string filename;                    // from Content-Disposition
};

struct DownloadResult {
  std::string zone_name;
  std::string file_path;
  std::int64_t compressed_size = 0;
  bool downloaded = false;  // false: the cached file was current
  std::optional<TimePoint> last_modified;
};

// Bytes received so far and the announced total (-1 when none).
using ProgressFunc = std::function<void(std::int64_t received, std::int64_t total)>;

class Client {
 public:
  Client(std::string username, std::string password, ClientOptions opts = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Logs in and keeps the token for 23 hours.
  Status Authenticate(const Context& ctx);
  Result<std::vector<ZoneLink>> ListZones(const Context& ctx);
  Result<ZoneStatus> GetZoneStatus(const Context& ctx, const std::string& url);
  Result<DownloadResult> DownloadZoneWithOptions(const Context& ctx, const std::string& url,
                                                 const std::string& dir,
                                                 const ProgressFunc& progress, bool force);

 private:
  Status EnsureAuth(const Context& ctx);
  // Refuses to send the token to `url` unless it is an https URL of a configured host.
  Status CheckTokenTarget(std::string_view url) const;
  std::string Bearer() const { return "Bearer " + token_; }

  std::string username_;
  std::string password_;
  ClientOptions opts_;
  std::unique_ptr<common::http::Client> http_;
  std::string token_;
  std::chrono::steady_clock::time_point token_expiry_{};
};

inline Client NewClient(std::string username, std::string password, ClientOptions opts = {}) {
  return Client(std::move(username), std::move(password), std::move(opts));
}

// The zone name of a download link: its last "/"-separated piece without a final ".zone".
std::string ExtractZoneName(std::string_view url);

// Decompresses "<name>.gz" into "<name>" (written as "<name>.part" and renamed when
// complete) with pigz when it is on the search path, else with the built-in decompressor,
// which reads files of several gzip members as one stream. The compressed file stays. A path
// without ".gz" at its end is refused, so the input is never overwritten.
Result<std::string> DecompressZone(const std::string& path);
// The same, choosing the decompressor: pigz at `pigz_path`, or the built-in one when empty.
Result<std::string> DecompressZoneWith(const std::string& path, const std::string& pigz_path);

}  // namespace dv::dns::czds
