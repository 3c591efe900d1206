/*
 * Plays an object bucket over HTTP: one route answers XML listings page by page, the other serves
 * objects by key in the manner their mode asks for. Requests are handled on server threads while a
 * test may change the canned pages, listing status or delay, so those three are guarded by mu_.
 * The objects are sorted before the server starts and not changed here afterwards, so they are
 * read without the lock. What a client asked for is worked out later from the requests the server
 * recorded.
 */
#include "support/ar_bucket.h"

#include "support/http_bodies.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

namespace dv::testsupport {

ArBucket::ArBucket(std::vector<BucketObject> objects, std::size_t page_size)
    : objects_(std::move(objects)), page_size_(page_size) {
  // Paging depends on this order: a page resumes at the first key greater than the marker, so in
  // an unsorted list objects would be skipped or listed twice.
  std::sort(objects_.begin(), objects_.end(),
            [](const BucketObject& a, const BucketObject& b) { return a.key < b.key; });
  srv_.Server().Get(
      "/arsredovisningar-bulkfiler", [this](const httplib::Request& req, httplib::Response& res) {
        // Page reads pages_ without locking, so the lock is held until the answer is built.
        std::lock_guard lk(mu_);
        if (listing_status_ != 200) {
          res.status = listing_status_;
          return;
        }
        const std::string marker = req.has_param("marker") ? req.get_param_value("marker") : "";
        res.set_content(Page(marker), "application/xml");
      });
  // The group also matches slashes, so a key such as "arsredovisningar/a.zip" arrives whole.
  srv_.Server().Get(R"(/arsredovisningar-bulkfiler/(.+))",
                    [this](const httplib::Request& req, httplib::Response& res) {
                      const std::string key = req.matches[1];
                      const BucketObject* obj = nullptr;
                      for (const auto& o : objects_) {
                        if (o.key == key) obj = &o;
                      }
                      // Page does not look at the mode, so a kMissing object is still listed and
                      // fails only when fetched.
                      if (obj == nullptr || obj->mode == ObjectMode::kMissing) {
                        res.status = 404;
                        return;
                      }
                      std::chrono::milliseconds delay;
                      {
                        // The delay is copied so that the lock is free during the sleep; otherwise
                        // one slow object would hold up listings, other downloads and the setters.
                        std::lock_guard lk(mu_);
                        delay = object_delay_;
                      }
                      std::this_thread::sleep_for(delay);
                      switch (obj->mode) {
                        case ObjectMode::kLength:
                          res.set_content(obj->body, "application/zip");
                          return;
                        case ObjectMode::kNoLength:
                          SetChunkedBody(res, obj->body, "application/zip");
                          return;
                        case ObjectMode::kCutShort:
                          SetCutShortBody(res, obj->body, "application/zip");
                          return;
                        case ObjectMode::kMissing:
                          return;
                      }
                    });
  srv_.Start();
}

std::string ArBucket::Page(const std::string& marker) const {
  // Canned pages replace the generated ones altogether and are looked up by the exact marker. The
  // first page belongs under the empty string, and an unknown marker gets an empty body.
  if (pages_) {
    const auto it = pages_->find(marker);
    return it == pages_->end() ? std::string() : it->second;
  }
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                    R"(<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)"
                    "<Name>arsredovisningar-bulkfiler</Name><Prefix>arsredovisningar/</Prefix>";
  std::size_t n = 0;
  std::string last;
  bool more = false;
  for (const auto& o : objects_) {
    if (!marker.empty() && o.key <= marker) continue;
    // Reached only when a further object exists, so a page that is exactly full is not called
    // truncated. With a page size of 2, two objects give one final page; three give a first page
    // whose NextMarker is the second key.
    if (n == page_size_) {
      more = true;
      break;
    }
    // A set listed_size replaces the real body length, so a listing can disagree with the
    // download.
    xml += fmt::format(
        "<Contents><Key>{}</Key><LastModified>{}</LastModified><ETag>\"x\"</ETag>"
        "<Size>{}</Size><StorageClass>STANDARD</StorageClass></Contents>",
        o.key, o.last_modified,
        o.listed_size ? *o.listed_size : static_cast<std::int64_t>(o.body.size()));
    last = o.key;
    ++n;
  }
  if (more)
    xml += "<IsTruncated>true</IsTruncated><NextMarker>" + last + "</NextMarker>";
  else
    xml += "<IsTruncated>false</IsTruncated>";
  return xml + "</ListBucketResult>";
}

// Even an empty map counts as set and turns off the generated listing.
void ArBucket::SetPages(std::map<std::string, std::string> pages) {
  std::lock_guard lk(mu_);
  pages_ = std::move(pages);
}

// A status other than 200 goes out without a body and affects listings only.
void ArBucket::SetListingStatus(int status) {
  std::lock_guard lk(mu_);
  listing_status_ = status;
}

void ArBucket::SetObjectDelay(std::chrono::milliseconds delay) {
  std::lock_guard lk(mu_);
  object_delay_ = delay;
}

int ArBucket::ObjectRequests(const std::string& key) const {
  // Requests answered with 404 count as well.
  int n = 0;
  for (const auto& r : srv_.Requests()) {
    if (r.path == "/arsredovisningar-bulkfiler/" + key) ++n;
  }
  return n;
}

std::vector<std::string> ArBucket::ListingMarkers() const {
  // Holds one entry for each listing request; a request without a marker, as for the first page,
  // gives an empty string.
  std::vector<std::string> out;
  for (const auto& r : srv_.Requests()) {
    if (r.path != "/arsredovisningar-bulkfiler") continue;
    const auto at = r.target.find("&marker=");
    std::string marker;
    if (at != std::string::npos) {
      httplib::Params params;
      // Parsing the query also undoes percent escapes, so "%2F" in a marker comes back as a slash
      // and compares equal to the key.
      httplib::detail::parse_query_text(r.target.substr(r.target.find('?') + 1), params);
      const auto it = params.find("marker");
      if (it != params.end()) marker = it->second;
    }
    out.push_back(marker);
  }
  return out;
}

std::vector<std::string> ArBucket::Targets() const {
  std::vector<std::string> out;
  for (const auto& r : srv_.Requests()) out.push_back(r.target);
  return out;
}

// The entry's content is itself a zip, ready to be passed to BulkArchive for an archive of
// archives.
ZipEntry ReportArchive(const std::string& name, const std::vector<ZipEntry>& files) {
  return {name, ZipBytes(files)};
}

std::string BulkArchive(const std::vector<ZipEntry>& entries) { return ZipBytes(entries); }

}  // namespace dv::testsupport
