// A call: the cache test, duplicate suppression, retries with linear waits, extraction.
#include "lantmateriet/download/manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include <fmt/format.h>

#include "common/fsutil/atomic_file.h"
#include "common/fsutil/path.h"
#include "common/fsutil/sys_error.h"
#include "common/http/client.h"
#include "common/http/user_agent.h"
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

bool IsNonRetryableError(const Error& err) {
  if (err.Is(ErrorKind::kNonRetryable) || err.Is(ErrorKind::kNotFound)) return true;
  const std::string& text = err.Message();
  for (int code : {EACCES, EPERM}) {
    if (text.find(fsutil::ErrnoText(code)) != std::string::npos) return true;
  }
  return false;
}

Manager::Manager()
    : downloadGroup(std::make_unique<common::singleflight::Group<DownloadResult>>()) {}
Manager::Manager(Manager&&) noexcept = default;
Manager& Manager::operator=(Manager&&) noexcept = default;
Manager::~Manager() = default;

Option WithCredentials(std::string username, std::string password) {
  return [u = std::move(username), p = std::move(password)](Manager& m) {
    m.username = u;
    m.password = p;
  };
}
Option WithOutputDir(std::string dir) {
  return [dir = std::move(dir)](Manager& m) { m.outputDir = dir; };
}
Option WithMaxRetries(int n) {
  // A negative count would make no attempt at all.
  return [n](Manager& m) { m.maxRetries = std::max(0, n); };
}
Option WithKeepFiles(bool keep) {
  return [keep](Manager& m) { m.keepFiles = keep; };
}
Option WithForce(bool force) {
  return [force](Manager& m) { m.force = force; };
}
Option WithVerbose(bool verbose) {
  return [verbose](Manager& m) { m.verbose = verbose; };
}
Option WithRetryDelay(common::Duration d) {
  return [d](Manager& m) { m.retryDelay = d; };
}
Option WithAuthHost(std::string host) {
  return [host = common::ToLowerAscii(host)](Manager& m) { m.authHost = host; };
}
Option WithMaxArchiveSize(std::int64_t bytes) {
  return [bytes](Manager& m) { m.maxArchiveSize = bytes; };
}

Manager NewManager(const std::vector<Option>& opts) {
  Manager m;
  for (const auto& o : opts) {
    if (o) o(m);
  }
  http::ClientOptions co;
  co.Timeout = kRequestTimeout;
  co.StallTimeout = kStallTimeout;
  co.UserAgent = http::kUserAgent;
  co.MaxRedirects = 10;
  co.MinTLS12 = true;
  m.client = std::make_unique<http::Client>(std::move(co));
  return m;
}

std::string Manager::GpkgPath(std::string_view collection, std::string_view id) const {
  return fsutil::Join(fsutil::Join(outputDir, collection), BaseName(collection, id) + ".gpkg");
}

std::string Manager::ZipPath(std::string_view collection, std::string_view id) const {
  return fsutil::Join(fsutil::Join(outputDir, collection), BaseName(collection, id) + ".zip");
}

Result<DownloadResult> Manager::DownloadWithProgress(const Context& ctx,
                                                     const std::string& collection,
                                                     const stac::Item& item,
                                                     const ProgressCallback& progress) {
  const auto start = std::chrono::steady_clock::now();
  // Both ids become path elements: refuse anything that could name another place.
  DV_TRY(stac::ValidateID("collection", collection));
  DV_TRY(stac::ValidateID("item", item.ID));

  Target t;
  t.collection = collection;
  t.item = &item;
  t.dir = fsutil::Join(outputDir, collection);
  t.zipPath = fsutil::Join(t.dir, BaseName(collection, item.ID) + ".zip");
  t.zipName = BaseName(collection, item.ID) + ".zip";
  t.gpkgName = BaseName(collection, item.ID) + ".gpkg";
  DV_TRY_WRAP(fsutil::MkdirAll(t.dir, 0755), "creating output dir");
  const std::string gpkgPath = fsutil::Join(t.dir, t.gpkgName);

  auto cached = [&](std::int64_t size) {
    DownloadResult r;
    r.KommunKod = item.ID;
    r.Collection = collection;
    r.ZipPath = t.zipPath;
    r.GpkgPath = gpkgPath;
    r.DownloadTime = std::chrono::steady_clock::now() - start;
    r.FileSize = size;
    r.FromCache = true;
    return r;
  };

  if (!force) {
    if (const std::int64_t size = RegularFileSize(gpkgPath); size > 0) {
      if (verbose) std::cout << fmt::format("Using cached: {} ({} bytes)\n", gpkgPath, size);
      if (progress) progress(item.FileSize(), item.FileSize());
      return cached(size);
    }
  }

  return downloadGroup->Do(gpkgPath, [&]() -> Result<DownloadResult> {
    // Another call may have finished the file while this one was on its way here.
    if (!force) {
      if (const std::int64_t size = RegularFileSize(gpkgPath); size > 0) return cached(size);
    }
    // A process killed in the middle of a download leaves its partial archive under a
    // temporary name; one that has not grown for a whole request's time is abandoned.
    fsutil::RemoveAbandonedTemporaries(
        t.dir, std::chrono::duration_cast<std::chrono::seconds>(kRequestTimeout));
    DV_ASSIGN(DownloadResult r, DoDownload(ctx, t, progress));
    r.DownloadTime = std::chrono::steady_clock::now() - start;
    return r;
  });
}

Result<DownloadResult> Manager::DoDownload(const Context& ctx, const Target& t,
                                           const ProgressCallback& progress) {
  std::optional<Error> last;
  bool ok = false;
  for (int attempt = 0; attempt <= maxRetries; ++attempt) {
    if (attempt > 0) {
      if (verbose) {
        std::cout << fmt::format("Retry {}/{} for {} after error: {}\n", attempt, maxRetries,
                                 t.item->ID, *last)
                  << std::flush;
      }
      DV_TRY(ctx.SleepFor(retryDelay * attempt));
    }
    Status st = DownloadFile(ctx, t, progress);
    if (st.ok()) {
      ok = true;
      break;
    }
    Error err = std::move(st).error();
    if (IsNonRetryableError(err)) return err;
    last = std::move(err);
  }
  if (!ok) return last->Wrap(fmt::format("download failed after {} attempts", maxRetries + 1));

  DV_ASSIGN_WRAP(const std::string gpkg, ExtractGeoPackage(t), "extracting geopackage");
  const std::int64_t size = std::max<std::int64_t>(0, RegularFileSize(gpkg));

  const std::string zipPath = t.zipPath;
  if (::unlink(zipPath.c_str()) != 0) {
    const int err = errno;
    if (err != ENOENT) {
      std::cout << fmt::format("Warning: failed to remove ZIP file {}: {}\n", zipPath,
                               fsutil::PathError("remove", zipPath, err))
                << std::flush;
    }
  }

  DownloadResult r;
  r.KommunKod = t.item->ID;
  r.Collection = t.collection;
  r.ZipPath = zipPath;
  r.GpkgPath = gpkg;
  r.FileSize = size;
  r.FromCache = false;
  return r;
}

Result<std::string> Manager::ExtractGeoPackage(const Target& t) {
  DV_ASSIGN_WRAP(ziputil::Archive archive, ziputil::Archive::Open(t.zipPath), "opening zip");
  // The file is named by the item, never by the archive: an archive cannot choose where its
  // content lands, and the next call finds it in the cache.
  DV_ASSIGN(std::string path, ziputil::ExtractFileSuffixAs(archive, ".gpkg", t.dir, t.gpkgName));
  if (verbose) std::cout << fmt::format("Extracted: {}\n", path) << std::flush;
  return path;
}

}  // namespace dv::lantmateriet::download
