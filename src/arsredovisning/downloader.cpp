// The downloader's construction, the walk over the listing pages, and the download of one bulk
// archive: the request, the body streamed into YEAR/FILE.tmp, the length and archive checks,
// the rename into place.
#include "arsredovisning/downloader.h"

#include <sys/stat.h>

#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "arsredovisning/listing.h"
#include "common/fsutil/atomic_file.h"
#include "common/fsutil/path.h"
#include "common/http/client.h"
#include "common/http/file_sink.h"
#include "common/http/user_agent.h"
#include "common/log/log.h"
#include "common/text.h"
#include "common/ziputil/archive.h"

namespace dv::arsredovisning {

namespace fsutil = common::fsutil;
namespace http = common::http;

// The lambda assigns a copy of its value on each call and keeps its own, so one option list can
// set up several downloaders.
DownloaderOption WithStorageDir(std::string dir) {
  return [dir = std::move(dir)](Downloader& d) { d.storage_dir_ = dir; };
}

DownloaderOption WithVerbose(bool verbose) {
  return [verbose](Downloader& d) { d.verbose_ = verbose; };
}

// Removes every slash at the end, so "b//" becomes "b"; a text of one character is left as it is,
// and an empty one passes through.
DownloaderOption WithBucketURL(std::string url) {
  // One trailing "/" would double the separator before every key.
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return [url = std::move(url)](Downloader& d) { d.bucket_url_ = url; };
}

DownloaderOption WithOutput(Printer printer) {
  return [printer = std::move(printer)](Downloader& d) { d.printer_ = printer; };
}

DownloaderOption WithExtractLimits(ExtractLimits limits) {
  return [limits](Downloader& d) { d.limits_ = limits; };
}

// With zero or a negative number, ListAvailableZips fails before its first request.
DownloaderOption WithMaxListingPages(int pages) {
  return [pages](Downloader& d) { d.max_listing_pages_ = pages; };
}

Downloader::Downloader() {
  http::ClientOptions o;
  o.timeout = kRequestTimeout;
  o.user_agent = http::kUserAgent;
  // Copies of a Downloader share this one client through the shared pointer.
  client_ = std::make_shared<http::Client>(std::move(o));
}

// Options run over the defaults in list order, so of two that set the same field the later one
// wins.
Downloader NewDownloader(const std::vector<DownloaderOption>& opts) {
  Downloader d;
  for (const auto& opt : opts) opt(d);
  return d;
}

void Downloader::Print(std::string_view text) const {
  if (printer_) {
    printer_(text);
    return;
  }
  common::log::Write(text);
}

// Streams a 200 response into FILE.tmp beside the archive's final name and reports progress
// per read of the body.
class Downloader::ArchiveSink : public http::FileSink {
 public:
  // The base class gets a copy of name, because the body still needs it for the temporary name.
  // The callback is kept as a bare pointer and must outlive the sink.
  ArchiveSink(std::string dir, std::string name, std::int64_t listed_size,
              const ProgressCallback* cb)
      : FileSink(std::move(dir), name), listed_size_(listed_size), cb_(cb) {
    // A download cannot outlive the request's time limit, so a temporary file that old was
    // left by a process that died.
    UseTempName(name + ".tmp", kRequestTimeout);
  }

 protected:
  Status Accept(const http::Response& resp) override {
    if (resp.status != 200) {
      return Errorf(ErrorKind::kAPI, "download failed: HTTP {}", resp.status)
          .WithStatus(resp.status);
    }
    // The response's own length goes before the listed one: without a positive content_length and
    // with 5000 bytes listed, 5000 is expected.
    expected_ = resp.content_length > 0 ? resp.content_length : listed_size_;
    // Calling an empty std::function throws, and without a known total there is nothing to measure
    // against, so either case turns reporting off for the whole body.
    report_ = cb_ != nullptr && *cb_ && expected_ > 0;
    return {};
  }

  Status Received(std::string_view chunk) override {
    if (report_) {
      // Added before the call, so the callback sees this chunk included: chunks of 4096 and 1000
      // bytes report 4096, then 5096.
      downloaded_ += static_cast<std::int64_t>(chunk.size());
      (*cb_)(downloaded_, expected_);
    }
    return {};
  }

 private:
  std::int64_t listed_size_;
  const ProgressCallback* cb_;
  bool report_ = false;
  std::int64_t downloaded_ = 0;
};

Result<std::string> Downloader::DownloadZip(const Context& ctx, const ZipInfo& zip) const {
  return Fetch(ctx, zip, nullptr, verbose_);
}

Result<std::string> Downloader::DownloadZipWithProgress(const Context& ctx, const ZipInfo& zip,
                                                        const ProgressCallback& cb) const {
  return Fetch(ctx, zip, &cb, false);
}

Result<std::string> Downloader::Fetch(const Context& ctx, const ZipInfo& zip,
                                      const ProgressCallback* cb, bool verbose) const {
  const std::string year_dir = fsutil::Join(storage_dir_, zip.year);
  DV_TRY_WRAP(fsutil::MkdirAllBelow(storage_dir_, zip.year), "creating storage dir");

  const std::string final_path = fsutil::Join(year_dir, zip.filename);
  DV_ASSIGN(const std::string abs_dir, fsutil::Abs(year_dir));
  DV_ASSIGN(const std::string abs_path, fsutil::Abs(final_path));
  // A filename such as ../x.zip would climb out of the year directory. The second condition
  // refuses a name that resolves to the year directory itself, which cannot be an archive's path.
  if (!fsutil::IsInside(abs_path, abs_dir) || abs_path == abs_dir) {
    return Errorf(ErrorKind::kValidation, "path traversal detected: {} would escape {}",
                  common::Quote(zip.filename), common::Quote(year_dir));
  }
  struct stat st {};
  // lstat examines a link itself, where stat would examine its target. When the call fails,
  // normally because nothing is there, the download goes ahead.
  if (::lstat(final_path.c_str(), &st) == 0) {
    // Whatever is there counts as the archive, but a link is never followed.
    if (S_ISLNK(st.st_mode)) {
      return Errorf(ErrorKind::kValidation, "refusing symbolic link at {}",
                    common::Quote(final_path));
    }
    if (verbose) {
      Print(fmt::format("Already downloaded: {}/{}\n", zip.year,
                        common::EscapeControls(zip.filename)));
    }
    // Completes the progress in one call without any request. The listed size serves as both
    // numbers, so the callback gets 0 of 0 when no size was listed.
    if (cb != nullptr && *cb) (*cb)(zip.size, zip.size);
    return final_path;
  }

  if (verbose) {
    Print(fmt::format("Downloading {}/{}...\n", zip.year, common::EscapeControls(zip.filename)));
  }
  DV_TRY_WRAP(http::ValidateURL(zip.url), "creating request");
  http::Request req;
  req.url = zip.url;

  // Both parts come from final_path, so the temporary file lies in the same directory as the final
  // name even if the filename holds a slash.
  ArchiveSink sink(fsutil::Dir(final_path), fsutil::Base(final_path), zip.size, cb);
  DV_ASSIGN(const std::int64_t written,
            sink.Download(*client_, ctx, req, "downloading", common::ziputil::ValidateArchive,
                          "zip validation failed"));
  if (verbose) Print(fmt::format("Downloaded {} bytes to {}\n", written, final_path));
  return final_path;
}

Result<std::vector<ZipInfo>> Downloader::ListAvailableZips(const Context& ctx) const {
  std::vector<ZipInfo> all;
  std::string marker;
  // Holds the markers handed back so far. If the server returns a, b and a again, the third insert
  // fails; a comparison with the current marker alone would miss that cycle.
  std::set<std::string> seen;
  for (int pages = 0;; ++pages) {
    // Tested before each request: with a limit of 2, two pages are fetched and a third is refused,
    // while a listing that ends on page 2 returns before this test comes round again.
    if (pages >= max_listing_pages_) {
      return Errorf(ErrorKind::kAPI, "listing has more than {} pages", max_listing_pages_);
    }
    http::Request req;
    req.url = ListingPageURL(bucket_url_, marker);
    DV_TRY_WRAP(http::ValidateURL(req.url), "creating request");
    DV_ASSIGN_WRAP(const http::FullResponse resp, client_->Fetch(ctx, req), "fetching page");
    if (resp.head.status != 200) {
      return Errorf(ErrorKind::kAPI, "unexpected status: {}", resp.head.status)
          .WithStatus(resp.head.status);
    }
    DV_ASSIGN_WRAP(ListingPage page, ParseListingPage(resp.body, bucket_url_), "parsing XML");
    all.insert(all.end(), std::make_move_iterator(page.zips.begin()),
               std::make_move_iterator(page.zips.end()));
    if (page.next_marker.empty()) return all;
    // A marker met before would start the same pages again, without end.
    if (page.next_marker == marker || !seen.insert(page.next_marker).second) {
      return Errorf(ErrorKind::kAPI, "listing does not advance: marker {} returned again",
                    common::Quote(page.next_marker));
    }
    if (verbose_) Print(fmt::format("  Fetched {} files, continuing...\n", all.size()));
    // Moved only here, after the checks and the error message have read page.next_marker; the set
    // above took its own copy.
    marker = std::move(page.next_marker);
  }
}

}  // namespace dv::arsredovisning
