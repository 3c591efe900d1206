// The GeoPackage download manager: turns one catalogue item into one GeoPackage in the cache.
//
// The cache holds one directory per collection under the output directory and, in it, one
// GeoPackage per municipality named by the item: "<collection>_kn<code>.gpkg". A call reuses
// that file when it is there and passes the cache check (unless forced); a file that fails the
// check is removed. Neither the collection's directory nor the file may be a symbolic link:
// the cache never leads out of the output directory. Otherwise a call downloads the item's ZIP
// archive with HTTP basic authentication, checks its size and that it is a ZIP archive with
// entries, unpacks the first ".gpkg" entry under the cache name and removes the archive (also when
// the extraction refused the entry's name or size, so a hostile archive is not kept). Archive and
// GeoPackage are written under temporary names and renamed into place when complete, so a
// file under a cache name is always whole.
//
// Failures that a retry may cure (transport errors, 429 and 5xx, short bodies, broken
// archives) are retried with waits that grow linearly (1, 2, 3 times the retry delay); the
// others (401, 403, 404, other statuses, missing directories, denied permissions) end the call
// at once as kNonRetryable. Credentials go only to the configured domain and its subdomains, over
// HTTPS (plain HTTP only to a loopback address); a redirect to another host, port or scheme
// drops them.
//
// DownloadWithProgress may be called from several threads on one manager: overlapping calls
// for the same GeoPackage share one download and its outcome. Managers do not coordinate with
// each other; give each item to one manager only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/duration.h"
#include "common/error.h"
#include "common/log/log.h"
#include "lantmateriet/stac/types.h"

namespace dv::common::http {
class Client;
}
namespace dv::common::singleflight {
template <typename T>
class Group;
}

namespace dv::lantmateriet::download {

using namespace std::chrono_literals;

inline constexpr std::string_view kDefaultOutputDir = "/tmp/dorvelanth/lantmateriet";
inline constexpr common::Duration kDefaultRetryDelay = 5s;
// One whole request, body included.
inline constexpr common::Duration kRequestTimeout = 30min;
// A transfer that receives nothing for this long is given up (and retried).
inline constexpr common::Duration kStallTimeout = 60s;
// The largest archive accepted (the largest municipality's buildings are well below this).
inline constexpr std::int64_t kDefaultMaxArchiveSize = 10737418240LL;

struct DownloadResult {
  std::string kommun_kod;   // the item's id
  std::string collection;  // the collection the call was made for
  std::string zip_path;     // where the archive was received (gone after a successful call)
  std::string gpkg_path;    // the GeoPackage in the cache
  common::Duration download_time{0};
  std::int64_t file_size = 0;  // the GeoPackage's size on disk
  bool from_cache = false;
};

// Bytes received so far and the expected total.
using ProgressCallback = std::function<void(std::int64_t, std::int64_t)>;

// Judges a GeoPackage found in the cache before it is reused; one that fails is removed and
// downloaded again.
using CacheCheck = std::function<Status(const std::string& gpkg_path)>;

class Manager;
using Option = std::function<void(Manager&)>;

Option WithCredentials(std::string username, std::string password);
Option WithOutputDir(std::string dir);
Option WithMaxRetries(int n);
// Kept for configuration compatibility; the archive is removed after every extraction.
Option WithKeepFiles(bool keep);
Option WithForce(bool force);
Option WithVerbose(bool verbose);
// The unit of the wait between attempts (tests shorten it).
Option WithRetryDelay(common::Duration d);
// The host (and its subdomains) that may receive the credentials; empty: any host.
Option WithAuthHost(std::string host);
// The largest archive accepted, in bytes.
Option WithMaxArchiveSize(std::int64_t bytes);
// What a cached GeoPackage must pass to be reused (none: any file of some size).
Option WithCacheCheck(CacheCheck check);

class Manager {
 public:
  Manager(Manager&&) noexcept;
  Manager& operator=(Manager&&) noexcept;
  ~Manager();

  // Fetches (or reuses) the item's GeoPackage. The callback, when given, receives the bytes
  // received and the expected total while the archive arrives (nothing when no size is
  // known), or once (catalogue size, catalogue size) for a cached file; a call that shares
  // another call's download never calls its own.
  Result<DownloadResult> DownloadWithProgress(const Context& ctx, const std::string& collection,
                                              const stac::Item& item,
                                              const ProgressCallback& progress = nullptr);

  const std::string& OutputDir() const { return output_dir_; }
  int MaxRetries() const { return max_retries_; }
  bool Force() const { return force_; }
  bool KeepFiles() const { return keep_files_; }

  // The cache paths of an item: "<outputDir>/<collection>/<collection>_kn<id>.gpkg" and ".zip".
  std::string GpkgPath(std::string_view collection, std::string_view id) const;
  std::string ZipPath(std::string_view collection, std::string_view id) const;

 private:
  friend Manager NewManager(const std::vector<Option>& opts);
  friend Option WithCredentials(std::string, std::string);
  friend Option WithOutputDir(std::string);
  friend Option WithMaxRetries(int);
  friend Option WithKeepFiles(bool);
  friend Option WithForce(bool);
  friend Option WithVerbose(bool);
  friend Option WithRetryDelay(common::Duration);
  friend Option WithAuthHost(std::string);
  friend Option WithMaxArchiveSize(std::int64_t);
  friend Option WithCacheCheck(CacheCheck);
  Manager();

  // What one call works on.
  struct Target {
    std::string collection;
    const stac::Item* item = nullptr;
    std::string dir;       // the collection's cache directory
    std::string zip_name;   // "<collection>_kn<id>.zip"
    std::string gpkg_name;  // "<collection>_kn<id>.gpkg"
    std::string zip_path;   // dir joined with zip_name
  };
  // The size of the item's GeoPackage when the cache holds a usable one, else -1.
  Result<std::int64_t> CachedSize(const Target& t) const;
  Result<DownloadResult> DoDownload(const Context& ctx, const Target& t,
                                    const ProgressCallback& progress);
  Status DownloadFile(const Context& ctx, const Target& t, const ProgressCallback& progress);
  Result<std::string> ExtractGeoPackage(const Target& t);

  std::unique_ptr<common::http::Client> client_;
  std::string username_;
  std::string password_;
  std::string output_dir_{kDefaultOutputDir};
  int max_retries_ = 3;
  common::Duration retry_delay_ = kDefaultRetryDelay;
  bool keep_files_ = false;
  bool force_ = false;
  common::log::Logger log_;
  std::string auth_host_;
  std::int64_t max_archive_size_ = kDefaultMaxArchiveSize;
  CacheCheck cache_check_;
  std::unique_ptr<common::singleflight::Group<DownloadResult>> download_group_;
};

// The defaults, then the options in the order given.
Manager NewManager(const std::vector<Option>& opts = {});

// The domain whose hosts may receive the credentials, from the catalogue's host: the land
// survey serves its archives from a sibling of the catalogue's host (catalogue
// "api.lantmateriet.se", archives "dl1.lantmateriet.se"), so a host of three or more labels
// gives its parent domain; shorter names, IP addresses and loopback names stay as they are.
std::string CredentialDomain(std::string_view catalogue_host);

// Whether basic-auth credentials may go to the URL: HTTPS (or plain HTTP to a loopback
// address) to authHost or one of its subdomains; any host when authHost is empty.
bool CredentialsAllowed(std::string_view url, std::string_view auth_host);

// Whether a failure is final: marked kNonRetryable, or caused by a missing file or directory
// or a denied permission.
bool IsNonRetryableError(const Error& err);

}  // namespace dv::lantmateriet::download
