// A call: the cache test, duplicate suppression, retries with linear waits, extraction.
#include "lantmateriet/download/manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "common/fsutil/atomic_file.h"
#include "common/fsutil/path.h"
#include "common/fsutil/sys_error.h"
#include "common/http/client.h"
#include "common/http/user_agent.h"
#include "common/retry/retry.h"
#include "common/retry/verdict.h"
#include "common/singleflight/group.h"
#include "common/text.h"
#include "common/ziputil/archive.h"
#include "common/ziputil/ziputil.h"
#include "lantmateriet/stac/ids.h"

namespace dv::lantmateriet::download {

namespace http = common::http;
namespace fsutil = common::fsutil;
namespace ziputil = common::ziputil;

namespace {

// The size of a regular file (a link is not followed and counts as absent), or -1.
std::int64_t RegularFileSize(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::string BaseName(std::string_view collection, std::string_view id) {
  return fmt::format("{}_kn{}", collection, id);
}

}  // namespace

bool IsNonRetryableError(const Error& err) { return common::retry::Final(err); }

Manager::Manager()
    : download_group_(std::make_unique<common::singleflight::Group<DownloadResult>>()) {}
Manager::Manager(Manager&&) noexcept = default;
Manager& Manager::operator=(Manager&&) noexcept = default;
Manager::~Manager() = default;

Option WithCredentials(std::string username, std::string password) {
  return [u = std::move(username), p = std::move(password)](Manager& m) {
    m.username_ = u;
    m.password_ = p;
  };
}
Option WithOutputDir(std::string dir) {
  return [dir = std::move(dir)](Manager& m) { m.output_dir_ = dir; };
}
Option WithMaxRetries(int n) {
  // A negative count would make no attempt at all.
  return [n](Manager& m) { m.max_retries_ = std::max(0, n); };
}
Option WithKeepFiles(bool keep) {
  return [keep](Manager& m) { m.keep_files_ = keep; };
}
Option WithForce(bool force) {
  return [force](Manager& m) { m.force_ = force; };
}
Option WithVerbose(bool verbose) {
  return [verbose](Manager& m) { m.log_ = common::log::Logger(verbose); };
}
Option WithRetryDelay(common::Duration d) {
  return [d](Manager& m) { m.retry_delay_ = d; };
}
Option WithAuthHost(std::string host) {
  return [host = common::ToLowerAscii(host)](Manager& m) { m.auth_host_ = host; };
}
Option WithMaxArchiveSize(std::int64_t bytes) {
  return [bytes](Manager& m) { m.max_archive_size_ = bytes; };
}
Option WithCacheCheck(CacheCheck check) {
  return [check = std::move(check)](Manager& m) { m.cache_check_ = check; };
}

Manager NewManager(const std::vector<Option>& opts) {
  Manager m;
  for (const auto& o : opts) {
    if (o) o(m);
  }
  http::ClientOptions co;
  co.timeout = kRequestTimeout;
  co.stall_timeout = kStallTimeout;
  co.user_agent = http::kUserAgent;
  co.max_redirects = 10;
  co.min_tls12 = true;
  m.client_ = std::make_unique<http::Client>(std::move(co));
  return m;
}

std::string Manager::GpkgPath(std::string_view collection, std::string_view id) const {
  return fsutil::Join(fsutil::Join(output_dir_, collection), BaseName(collection, id) + ".gpkg");
}

std::string Manager::ZipPath(std::string_view collection, std::string_view id) const {
  return fsutil::Join(fsutil::Join(output_dir_, collection), BaseName(collection, id) + ".zip");
}

Result<DownloadResult> Manager::DownloadWithProgress(const Context& ctx,
                                                     const std::string& collection,
                                                     const stac::Item& item,
                                                     const ProgressCallback& progress) {
  const auto start = std::chrono::steady_clock::now();
  // Both ids become path elements: refuse anything that could name another place.
  DV_TRY(stac::ValidateID("collection", collection));
  DV_TRY(stac::ValidateID("item", item.id));

  Target t;
  t.collection = collection;
  t.item = &item;
  t.dir = fsutil::Join(output_dir_, collection);
  t.zip_path = fsutil::Join(t.dir, BaseName(collection, item.id) + ".zip");
  t.zip_name = BaseName(collection, item.id) + ".zip";
  t.gpkg_name = BaseName(collection, item.id) + ".gpkg";
  DV_TRY_WRAP(fsutil::MkdirAll(t.dir, 0755), "creating output dir");
  const std::string gpkg_path = fsutil::Join(t.dir, t.gpkg_name);

  auto cached = [&](std::int64_t size) {
    DownloadResult r;
    r.kommun_kod = item.id;
    r.collection = collection;
    r.zip_path = t.zip_path;
    r.gpkg_path = gpkg_path;
    r.download_time = std::chrono::steady_clock::now() - start;
    r.file_size = size;
    r.from_cache = true;
    return r;
  };

  if (!force_) {
    DV_ASSIGN(const std::int64_t size, CachedSize(t));
    if (size > 0) {
      log_("Using cached: {} ({} bytes)\n", gpkg_path, size);
      if (progress) progress(item.FileSize(), item.FileSize());
      return cached(size);
    }
  }

  return download_group_->Do(gpkg_path, [&]() -> Result<DownloadResult> {
    // Another call may have finished the file while this one was on its way here.
    if (!force_) {
      DV_ASSIGN(const std::int64_t size, CachedSize(t));
      if (size > 0) return cached(size);
    }
    // A process killed in the middle of a download leaves its partial archive under a
    // temporary name; one that has not grown for a whole request's time is abandoned.
    fsutil::RemoveAbandonedTemporaries(
        t.dir, std::chrono::duration_cast<std::chrono::seconds>(kRequestTimeout));
    DV_ASSIGN(DownloadResult r, DoDownload(ctx, t, progress));
    r.download_time = std::chrono::steady_clock::now() - start;
    return r;
  });
}

Result<std::int64_t> Manager::CachedSize(const Target& t) const {
  // Opened without following a link: a linked directory would make files elsewhere look
  // cached.
  DV_ASSIGN(fsutil::Directory dir, fsutil::Directory::Open(t.dir));
  struct stat st {};
  if (::fstatat(dir.Fd(), t.gpkg_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || st.st_size <= 0) {
    return -1;
  }
  if (cache_check_) {
    const std::string path = fsutil::Join(t.dir, t.gpkg_name);
    if (Status ok = cache_check_(path); !ok.ok()) {
      // Junk left by an earlier run (or put there by hand) would be reused forever.
      log_("Removing unusable cached file {}: {}\n", path, ok.error());
      ::unlinkat(dir.Fd(), t.gpkg_name.c_str(), 0);
      return -1;
    }
  }
  return static_cast<std::int64_t>(st.st_size);
}

Result<DownloadResult> Manager::DoDownload(const Context& ctx, const Target& t,
                                           const ProgressCallback& progress) {
  // The manager's own back-off: the retry delay times the number of the retry.
  const common::retry::Policy policy{
      .max_retries = max_retries_, .schedule = [this](int retry) { return retry_delay_ * retry; }};
  using Outcome = common::retry::Outcome<void>;
  auto attempt = [&](int n) -> Outcome {
    Status st = DownloadFile(ctx, t, progress);
    // Only what another attempt may cure is tried again: a transfer that failed or broke off,
    // 429 and 5xx; never a failure of the local file system.
    if (st.ok() || !common::retry::Transient(st.error())) return Outcome::Done(std::move(st));
    if (n <= max_retries_) {
      log_("Retry {}/{} for {} after error: {}\n", n, max_retries_, t.item->id, st.error());
    }
    return Outcome::Retry(std::move(st).error());
  };
  DV_TRY(common::retry::Run<void>(
      ctx, policy, attempt, [](int attempts, const std::optional<Error>& cause) {
        return cause->Wrap(fmt::format("download failed after {} attempts", attempts));
      }));

  auto extracted = ExtractGeoPackage(t);
  if (!extracted.ok()) {
    // An archive refused for its content (a name, a size, a ratio) is no use to anyone: the
    // next run downloads it anew anyway. Other failures keep it for inspection.
    if (extracted.error().Is(ErrorKind::kValidation)) ::unlink(t.zip_path.c_str());
    return std::move(extracted).error().Wrap("extracting geopackage");
  }
  const std::string gpkg = std::move(extracted).value();
  const std::int64_t size = std::max<std::int64_t>(0, RegularFileSize(gpkg));

  const std::string zip_path = t.zip_path;
  if (::unlink(zip_path.c_str()) != 0) {
    const int err = errno;
    if (err != ENOENT) {
      log_.Warn("Warning: failed to remove ZIP file {}: {}\n", zip_path,
                fsutil::PathError("remove", zip_path, err));
    }
  }

  DownloadResult r;
  r.kommun_kod = t.item->id;
  r.collection = t.collection;
  r.zip_path = zip_path;
  r.gpkg_path = gpkg;
  r.file_size = size;
  r.from_cache = false;
  return r;
}

Result<std::string> Manager::ExtractGeoPackage(const Target& t) {
  DV_ASSIGN_WRAP(ziputil::Archive archive, ziputil::Archive::Open(t.zip_path), "opening zip");
  // The file is named by the item, never by the archive: an archive cannot choose where its
  // content lands, and the next call finds it in the cache.
  DV_ASSIGN(std::string path, ziputil::ExtractFileSuffixAs(archive, ".gpkg", t.dir, t.gpkg_name));
  log_("Extracted: {}\n", path);
  return path;
}

}  // namespace dv::lantmateriet::download
