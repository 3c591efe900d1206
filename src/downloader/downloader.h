// Fetches the two bulk register files (ZIP archives on the company registration office's
// open-data server) into a local directory, unpacks them there and names the data file.
//
// A download is one attempt: a failed request, a status other than 200 or a broken transfer
// fails at once. The body is streamed to a temporary file in the output directory and renamed
// into place only when complete, so a failed or cut-short download never leaves a file that a
// later run could take for the archive.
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

namespace dv::common::http {
class Client;
}

namespace dv::downloader {

inline constexpr std::string_view kDefaultOutputDir = "/tmp/dorvelanth";
// The open-data server that publishes both bulk files, and its host name.
inline constexpr std::string_view kDefaultHost = "vardefulla-datamangder.bolagsverket.se";
inline constexpr std::string_view kDefaultBaseURL = "https://vardefulla-datamangder.bolagsverket.se";
// The whole exchange, reading of the body included.
inline constexpr std::chrono::seconds kDefaultTimeout{600};

struct DownloadResult {
  std::string url;
  std::string file_path;   // output directory joined with the file name (not made absolute)
  std::int64_t size = 0;  // bytes written
  common::Duration download_time{0};
};

class Downloader;
using Option = std::function<void(Downloader&)>;

Option WithOutputDir(std::string dir);
Option WithVerbose(bool verbose);
// The scheme and host the bulk files are fetched from (tests point it at a local server).
Option WithBaseURL(std::string url);
// The time limit of one whole exchange.
Option WithTimeout(common::Duration d);
// The most bytes one extracted file may hold.
Option WithMaxFileSize(std::uint64_t bytes);

class Downloader {
 public:
  Downloader(Downloader&&) noexcept;
  Downloader& operator=(Downloader&&) noexcept;
  ~Downloader();

  // Fetches url into the output directory as file_name (a plain name). With verbose on, the
  // progress goes to the log.
  Result<DownloadResult> Download(const Context& ctx, const std::string& url,
                                  const std::string& file_name);
  // Download, then ExtractZip of the downloaded archive.
  Result<std::vector<std::string>> DownloadAndExtract(const Context& ctx, const std::string& url,
                                                      const std::string& file_name);
  // Unpacks every entry of the archive into the archive's own directory; returns the
  // absolute paths in archive order.
  Result<std::vector<std::string>> ExtractZip(const std::string& archive_path);
  // Removes the paths in order; a missing one is passed over, any other failure stops.
  Status Cleanup(const std::vector<std::string>& paths);

  const std::string& OutputDir() const { return output_dir_; }
  bool Verbose() const { return log_.Verbose(); }
  const std::string& BaseURL() const { return base_url_; }

 private:
  friend Downloader New(const std::vector<Option>& opts);
  friend Option WithOutputDir(std::string);
  friend Option WithVerbose(bool);
  friend Option WithBaseURL(std::string);
  friend Option WithTimeout(common::Duration);
  friend Option WithMaxFileSize(std::uint64_t);
  Downloader();

  std::unique_ptr<common::http::Client> client_;
  std::string output_dir_{kDefaultOutputDir};
  common::log::Logger log_;
  std::string base_url_{kDefaultBaseURL};
  common::Duration timeout_ = kDefaultTimeout;
  std::uint64_t max_file_size_;
};

// The defaults, then the options in the order given.
Downloader New(const std::vector<Option>& opts = {});

// The statistics office's enterprise file (tab-separated, "scb_bulkfil.zip").
class SCBDownloader : public Downloader {
 public:
  explicit SCBDownloader(Downloader d) : Downloader(std::move(d)) {}
  // Downloads and unpacks the archive; returns the path of the data file.
  Result<std::string> DownloadBulk(const Context& ctx);
};

// The company registration office's company file (semicolon-separated,
// "bolagsverket_bulkfil.zip").
class BolagsverketDownloader : public Downloader {
 public:
  explicit BolagsverketDownloader(Downloader d) : Downloader(std::move(d)) {}
  Result<std::string> DownloadBulk(const Context& ctx);
};

SCBDownloader NewSCBDownloader(const std::vector<Option>& opts = {});
BolagsverketDownloader NewBolagsverketDownloader(const std::vector<Option>& opts = {});

}  // namespace dv::downloader
