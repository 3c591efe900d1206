/*
 * Downloads ZIP archives over HTTP, unpacks them and picks out the data file. New applies the
 * options and then builds the HTTP client; Download streams a response through BulkSink and
 * commits the file once its length checks out; ExtractZip unpacks beside the archive. The two bulk
 * downloaders share one helper and differ only in a constant record of path, file name, extension
 * and messages. Log output is one running line per download, so several places take care to end it
 * exactly where needed.
 */
#include "downloader/downloader.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "common/fsutil/atomic_file.h"
#include "common/fsutil/path.h"
#include "common/fsutil/sys_error.h"
#include "common/http/client.h"
#include "common/http/file_sink.h"
#include "common/text.h"
#include "common/ziputil/archive.h"
#include "common/ziputil/ziputil.h"
#include "downloader/progress_reader.h"

namespace dv::downloader {

namespace http = common::http;
namespace fsutil = common::fsutil;
namespace ziputil = common::ziputil;

namespace {

// Streams a 200 response into a file that appears under its name only when complete.
class BulkSink : public http::FileSink {
 public:
  BulkSink(std::string dir, std::string name, const common::log::Logger& log)
      : FileSink(std::move(dir), std::move(name)), log_(log) {}

  // Stays -1 until Accept stores the announced length; Download reads it after the transfer to
  // check the byte count and to end the progress line.
  std::int64_t length = -1;
  std::optional<ProgressReader> progress;

 protected:
  Status Accept(const http::Response& resp) override {
    if (resp.status != 200) {
      log_("\n");
      return Errorf(ErrorKind::kAPI, "download failed: HTTP {}", resp.status)
          .WithStatus(resp.status);
    }
    length = resp.content_length;
    // Download's opening message has no line end. Without a positive length no percentage follows
    // it, so the line is closed here.
    if (length <= 0) log_("\n");
    progress.emplace(log_, length);
    return {};
  }

  Status Received(std::string_view chunk) override {
    // Relies on Accept having created the reader: dereferencing an empty optional is undefined.
    progress->Read(chunk);
    return {};
  }

 private:
  const common::log::Logger& log_;
};

struct BulkFile {
  std::string_view url_path;
  std::string_view file_name;
  std::string_view wanted;  // extension of the data file, compared exactly
  std::string_view step;    // what the wrapper puts in front of a failure
  std::string_view no_data;
};

constexpr BulkFile kSCB{"/scb/scb_bulkfil.zip", "scb_bulkfil.zip", ".txt", "downloading SCB bulk",
                        "no data file found in SCB bulk download"};
constexpr BulkFile kBolagsverket{
    "/bolagsverket/bolagsverket_bulkfil.zip", "bolagsverket_bulkfil.zip", ".csv",
    "downloading Bolagsverket bulk", "no data file found in Bolagsverket bulk download"};

Result<std::string> DownloadBulkFile(Downloader& d, const Context& ctx, const BulkFile& f) {
  std::string base = d.BaseURL();
  while (!base.empty() && base.back() == '/') base.pop_back();
  DV_ASSIGN_WRAP(std::vector<std::string> paths,
                 d.DownloadAndExtract(ctx, base + std::string(f.url_path), std::string(f.file_name)),
                 f.step);
  for (const auto& p : paths) {
    if (p.ends_with(f.wanted)) return p;
  }
  // No extension matched, for instance "DATA.TXT" against ".txt": the first extracted file is
  // returned instead. Only an archive that yields no files ends in kNotFound.
  if (!paths.empty()) return paths.front();
  return MakeError(std::string(f.no_data), ErrorKind::kNotFound);
}

}  // namespace

Downloader::Downloader() : max_file_size_(ziputil::kMaxFileSize) {}
// The moves and the destructor are defaulted here because the header only forward-declares
// http::Client, and unique_ptr needs the complete type to delete it.
Downloader::Downloader(Downloader&&) noexcept = default;
Downloader& Downloader::operator=(Downloader&&) noexcept = default;
Downloader::~Downloader() = default;

Option WithOutputDir(std::string dir) {
  return [dir = std::move(dir)](Downloader& d) { d.output_dir_ = dir; };
}
Option WithVerbose(bool verbose) {
  return [verbose](Downloader& d) { d.log_ = common::log::Logger(verbose); };
}
Option WithBaseURL(std::string url) {
  return [url = std::move(url)](Downloader& d) { d.base_url_ = url; };
}
Option WithTimeout(common::Duration t) {
  return [t](Downloader& d) { d.timeout_ = t; };
}
Option WithMaxFileSize(std::uint64_t bytes) {
  return [bytes](Downloader& d) { d.max_file_size_ = bytes; };
}

// Options run in order, so a later one overrides an earlier one, and empty ones are skipped
// because calling them would throw. The client comes last since it takes the timeout at
// construction; changing timeout_ afterwards would not reach it.
Downloader New(const std::vector<Option>& opts) {
  Downloader d;
  for (const auto& o : opts) {
    if (o) o(d);
  }
  http::ClientOptions co;
  co.timeout = d.timeout_;
  d.client_ = std::make_unique<http::Client>(std::move(co));
  return d;
}

Result<DownloadResult> Downloader::Download(const Context& ctx, const std::string& url,
                                            const std::string& file_name) {
  const auto start = std::chrono::steady_clock::now();
  DV_TRY_WRAP(fsutil::MkdirAll(output_dir_, 0755), "creating output dir");
  // Refuse a linked output directory before anything is fetched.
  DV_TRY_WRAP(fsutil::Directory::Open(output_dir_), "creating output dir");
  // Only a single path component passes: "a/b.zip" is refused because its base is "b.zip", which
  // keeps the file directly inside the output directory.
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      fsutil::Base(file_name) != file_name) {
    return Errorf(ErrorKind::kValidation, "invalid file name: {}", common::Quote(file_name))
        .Wrap("creating file");
  }
  DV_TRY_WRAP(http::ValidateURL(url), "creating request");

  log_("Downloading {}...", url);

  http::Request req;
  req.url = url;
  BulkSink sink(output_dir_, file_name, log_);
  auto done = client_->Do(ctx, req, sink);
  if (!done.ok()) {
    // Without a response head Accept never ran, so the "Downloading" line is still open.
    if (!sink.HeadSeen()) log_("\n");
    // A transfer that broke off mid-body leaves its partial file to be discarded with the sink.
    return sink.Explain(std::move(done).error(), "downloading");
  }
  auto& file = sink.File();
  if (!file) return MakeError("download produced no file").Wrap("writing file");
  const std::int64_t written = file->Written();
  // A length of -1 means none was announced and skips the check. With 1000 announced and 900
  // written the function returns before Commit, so the short file never gets its final name.
  if (sink.length >= 0 && written != sink.length) {
    return Errorf("body ended after {} of {} bytes", written, sink.length).Wrap("writing file");
  }
  DV_TRY_WRAP(file->Commit(), "writing file");

  DownloadResult result;
  result.url = url;
  result.file_path = fsutil::Join(output_dir_, file_name);
  result.size = written;
  result.download_time =
      std::chrono::duration_cast<common::Duration>(std::chrono::steady_clock::now() - start);
  // Only a positive length leaves the line open after the percentages; Accept has already ended it
  // otherwise.
  if (sink.length > 0) log_("\n");
  log_("Downloaded {} bytes to {}\n", result.size, result.file_path);
  return result;
}

Result<std::vector<std::string>> Downloader::DownloadAndExtract(const Context& ctx,
                                                                const std::string& url,
                                                                const std::string& file_name) {
  DV_ASSIGN(DownloadResult r, Download(ctx, url, file_name));
  return ExtractZip(r.file_path);
}

Result<std::vector<std::string>> Downloader::ExtractZip(const std::string& archive_path) {
  log_("Extracting {}...\n", archive_path);
  DV_ASSIGN_WRAP(ziputil::Archive archive, ziputil::Archive::Open(archive_path), "opening zip");
  ziputil::ExtractOptions opts;
  // The limit applies to each extracted file, not to their sum.
  opts.max_file_size = max_file_size_;
  DV_ASSIGN(std::vector<std::string> paths,
            ziputil::ExtractAll(archive, fsutil::Dir(archive_path), opts));
  for (const auto& p : paths) log_("Extracted: {}\n", p);
  return paths;
}

Status Downloader::Cleanup(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    if (std::remove(p.c_str()) != 0) {
      // Saved at once, since later library calls may overwrite errno.
      const int err = errno;
      // Makes a repeated cleanup, or a path listed twice, succeed. On any other error the earlier
      // paths are already gone and the later ones untouched.
      if (err == ENOENT) continue;
      return fsutil::PathError("remove", p, err).Wrap(fmt::format("removing {}", p));
    }
  }
  return {};
}

Result<std::string> SCBDownloader::DownloadBulk(const Context& ctx) {
  return DownloadBulkFile(*this, ctx, kSCB);
}

Result<std::string> BolagsverketDownloader::DownloadBulk(const Context& ctx) {
  return DownloadBulkFile(*this, ctx, kBolagsverket);
}

SCBDownloader NewSCBDownloader(const std::vector<Option>& opts) { return SCBDownloader(New(opts)); }

// Downloader's constructor is private, so the subclass is built by moving in a finished one from
// New.
BolagsverketDownloader NewBolagsverketDownloader(const std::vector<Option>& opts) {
  return BolagsverketDownloader(New(opts));
}

}  // namespace dv::downloader
