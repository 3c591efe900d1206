// The one client of the company registration office's bucket of annual-report bulk archives:
// the listing of every published archive, the download of one archive into the storage tree,
// and the extraction of its inner per-report archives.
//
// The storage tree, below the storage root:
//   YEAR/FILE                               a complete bulk archive (such as 2024/01_1.zip)
//   YEAR/FILE.tmp                           that archive while it is being downloaded
//   YEAR/reports/PREFIX/ORGNR_DATE/NAME     one report file (.xhtml, .xml or .pdf), PREFIX
//                                           the first six digits of the organisation number
// Every file is written under NAME.tmp (created exclusively, never through a link) and renamed
// into place when complete, so a file under its final name is always whole; nothing in the tree
// is ever created through a symbolic link.
//
// A Downloader is used read-only by the threads of a parallel download: each call works on its
// own archive, request and temporary file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arsredovisning/storage.h"
#include "common/context.h"
#include "common/duration.h"
#include "common/error.h"
#include "common/timestamp.h"

namespace dv::common::http {
class Client;
}
namespace dv::common::ziputil {
struct Entry;
}

namespace dv::arsredovisning {

// The bucket on the office's open-data server; listing pages and archives are addressed below
// it (the configuration key `arsredovisning.bucket_url` overrides it).
inline constexpr std::string_view kDefaultBucketURL =
    "https://vardefulla-datamangder.bolagsverket.se/arsredovisningar-bulkfiler";
inline constexpr std::string_view kDefaultStorageDir = "./data/arsredovisningar";
// One whole exchange, body included.
inline constexpr std::chrono::minutes kRequestTimeout{30};
// A listing longer than this is taken as a server that never ends its pages.
inline constexpr int kMaxListingPages = 10000;

// One published bulk archive as the listing describes it.
struct ZipInfo {
  std::string filename;             // the key after the year directory, such as 01_1.zip
  std::string url;                  // the archive's download address
  common::Timestamp date;           // the object's last-modified time (the zero time when unknown)
  std::string year;                 // the four digits of the year directory
  std::int64_t size = 0;            // bytes, as listed
  common::Timestamp last_modified;  // the same time as `date`
};

// One report file on disk.
struct ExtractedFile {
  std::string org_nr;           // from the inner archive's name
  std::string fiscal_year_end;  // YYYY-MM-DD, from the inner archive's name
  std::string filename;         // the entry's base name
  std::string path;             // absolute path of the file
  std::int64_t size = 0;        // bytes written, or the size of the file already there
  std::string content_type;     // "xhtml" or "pdf"
};

// Bytes received so far and bytes expected in total.
using ProgressCallback = std::function<void(std::int64_t, std::int64_t)>;

// Where the downloader's lines go: the log's standard output (common/log) unless the command
// routes them elsewhere.
using Printer = std::function<void(std::string_view)>;

// The limits of one extraction, counted on the bytes and entries actually read (the sizes an
// archive's headers declare are never trusted). A breach costs only the archive or file that
// broke it: it is warned about, counted, and the extraction goes on.
struct ExtractLimits {
  std::uint64_t inner_archive_bytes = 256ULL << 20;  // one inner archive, held in memory
  std::uint64_t report_file_bytes = 512ULL << 20;    // one extracted report file
  std::size_t outer_entries = 1000000;               // entries of one bulk archive
  std::size_t inner_entries = 1000;                  // entries of one inner archive
};

class Downloader;
using DownloaderOption = std::function<void(Downloader&)>;

DownloaderOption WithStorageDir(std::string dir);
DownloaderOption WithVerbose(bool verbose);
// The bucket's address (a mirror, a proxy or a test server).
DownloaderOption WithBucketURL(std::string url);
DownloaderOption WithOutput(Printer printer);
DownloaderOption WithExtractLimits(ExtractLimits limits);
DownloaderOption WithMaxListingPages(int pages);

// A downloader with the defaults, then the options in the order given.
Downloader NewDownloader(const std::vector<DownloaderOption>& opts = {});

class Downloader {
 public:
  const std::string& GetStorageDir() const { return storage_dir_; }
  const std::string& BucketURL() const { return bucket_url_; }

  // Every published archive, in the order of the listing pages and, within a page, of their
  // entries. Any failure discards the pages already read.
  Result<std::vector<ZipInfo>> ListAvailableZips(const Context& ctx) const;

  // Makes sure the archive lies at storage root/YEAR/FILE and returns that path. An archive
  // already there (anything under the name) is neither fetched nor examined again.
  Result<std::string> DownloadZip(const Context& ctx, const ZipInfo& zip) const;
  // The same, silent, reporting progress per read of the body (cb may be empty).
  Result<std::string> DownloadZipWithProgress(const Context& ctx, const ZipInfo& zip,
                                              const ProgressCallback& cb) const;

  // Unpacks the report files of every inner archive of a downloaded bulk archive into
  // YEAR/reports beside it. Fails only when the bulk archive cannot be opened or the reports
  // directory cannot be made; a problem inside one inner archive is a warning.
  Result<std::vector<ExtractedFile>> ExtractZip(const std::string& zip_path) const;

  // Storage maintenance (storage.cpp); none of it touches the database.
  //
  // The size of the tree per year directory. Entries that cannot be read are passed over; a
  // missing root gives all totals 0.
  Result<DiskUsageStats> DiskUsage() const;
  // Deletes whole year directories: the one named by `year` (one plain name), else those
  // older than `age` (by calendar year, local time), else all but the newest `keep_years`;
  // none when no criterion is given. A dry run prints what would go and deletes nothing.
  // Removal failures are collected per year, not returned. `purge_db` removes nothing: no
  // database record is tied to a year directory.
  Result<PruneResult> Prune(const Context& ctx, common::Duration age, int keep_years,
                            const std::string& year, bool dry_run, bool purge_db) const;
  // Copies the whole tree to `new_path`, checks the copy by its byte total, removes the old
  // tree and makes `new_path` the storage root. Refused: the same directory, a destination
  // inside the tree or the tree inside the destination (compared on canonical paths), and a
  // tree holding anything but regular files and directories. Never overwrites a file in the
  // destination. A dry run only reports; `config_only` only changes the root in memory.
  Result<MoveStorageResult> MoveStorage(const Context& ctx, const std::string& new_path,
                                        bool dry_run, bool config_only);

 private:
  friend Downloader NewDownloader(const std::vector<DownloaderOption>& opts);
  friend DownloaderOption WithStorageDir(std::string dir);
  friend DownloaderOption WithVerbose(bool verbose);
  friend DownloaderOption WithBucketURL(std::string url);
  friend DownloaderOption WithOutput(Printer printer);
  friend DownloaderOption WithExtractLimits(ExtractLimits limits);
  friend DownloaderOption WithMaxListingPages(int pages);

  struct InnerResult;
  class ArchiveSink;

  Downloader();
  Result<std::string> Fetch(const Context& ctx, const ZipInfo& zip, const ProgressCallback* cb,
                            bool verbose) const;
  Result<InnerResult> ExtractInnerZip(const common::ziputil::Entry& entry,
                                      const std::string& reports_dir, const std::string& org_nr,
                                      const std::string& fiscal_year_end) const;
  void Print(std::string_view text) const;

  std::shared_ptr<common::http::Client> client_;
  std::string storage_dir_{kDefaultStorageDir};
  bool verbose_ = false;
  std::string bucket_url_{kDefaultBucketURL};
  Printer printer_;
  ExtractLimits limits_;
  int max_listing_pages_ = kMaxListingPages;
};

}  // namespace dv::arsredovisning
