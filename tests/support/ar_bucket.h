// A loopback stand-in for the company registration office's bucket of annual-report bulk
// archives: listing pages in the bucket's XML, paged by marker, and the archives themselves
// (with or without a Content-Length, cut short, or missing); plus the nested archives of the
// weekly bulk files, built with libzip in the test.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/http_server.h"
#include "support/zip_builder.h"

namespace dv::testsupport {

enum class ObjectMode { kLength, kNoLength, kCutShort, kMissing };

struct BucketObject {
  BucketObject(std::string key, std::string body, ObjectMode mode = ObjectMode::kLength,
               std::string last_modified = "2024-01-08T10:00:00.000Z",
               std::optional<std::int64_t> listed_size = std::nullopt)
      : key(std::move(key)),
        body(std::move(body)),
        mode(mode),
        last_modified(std::move(last_modified)),
        listed_size(listed_size) {}

  std::string key;  // such as arsredovisningar/2024/01_1.zip
  std::string body;
  ObjectMode mode;
  std::string last_modified;
  std::optional<std::int64_t> listed_size;  // the body's size unless set
};

class ArBucket {
 public:
  // Lists the objects in key order, `page_size` per page.
  explicit ArBucket(std::vector<BucketObject> objects, std::size_t page_size = 1000);

  // The bucket's address, what `arsredovisning.bucket_url` is set to.
  std::string URL() const { return srv_.Url("/arsredovisningar-bulkfiler"); }
  // The address the listing gives an object.
  std::string ObjectURL(const std::string& key) const { return URL() + "/" + key; }

  // Replaces the listing: the page for each marker ("" for the first) is served as given.
  void SetPages(std::map<std::string, std::string> pages);
  // Answers every listing request with this status and an empty body.
  void SetListingStatus(int status);
  // Holds every object answer back this long, so that a live display draws while it is on the way.
  void SetObjectDelay(std::chrono::milliseconds delay);

  HttpServer& Server() { return srv_; }
  // GET requests for the object (listing requests not counted).
  int ObjectRequests(const std::string& key) const;
  // The markers of the listing requests, in order, as the server decoded them.
  std::vector<std::string> ListingMarkers() const;
  // The raw targets of every request, in order.
  std::vector<std::string> Targets() const;

 private:
  std::string Page(const std::string& marker) const;

  std::vector<BucketObject> objects_;
  std::size_t page_size_;
  std::optional<std::map<std::string, std::string>> pages_;
  int listing_status_ = 200;
  std::chrono::milliseconds object_delay_{0};
  mutable std::mutex mu_;
  HttpServer srv_;
};

// One inner archive of a bulk file: ORGNR_DATE.zip holding the given report files.
ZipEntry ReportArchive(const std::string& name, const std::vector<ZipEntry>& files);

// A weekly bulk archive of the given entries (inner archives and anything else).
std::string BulkArchive(const std::vector<ZipEntry>& entries);

}  // namespace dv::testsupport
