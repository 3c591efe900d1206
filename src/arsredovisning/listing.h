// The bucket listing: the addresses of its pages and objects, and the reading of one page of
// the XML the bucket answers with (a ListBucketResult, paged by marker).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "arsredovisning/downloader.h"
#include "common/error.h"

namespace dv::arsredovisning {

// The archives of one page and the marker after which the next page starts (empty when the
// page is the last).
struct ListingPage {
  std::vector<ZipInfo> zips;
  std::string next_marker;
};

// The address of a listing page: the bucket, "?prefix=arsredovisningar/" and, after the first
// page, "&marker=" with the marker percent-encoded.
std::string ListingPageURL(std::string_view bucket_url, std::string_view marker);

// The address of an object: the bucket, "/" and the key, every segment of the key
// percent-encoded (plain keys such as arsredovisningar/2024/01_1.zip stay as they are).
std::string ObjectURL(std::string_view bucket_url, std::string_view key);

// Reads one page. Elements are matched by their local name, whatever their namespace; the root
// must be ListBucketResult. Only keys ending in ".zip" below arsredovisningar/YEAR/ become
// archives, others are skipped. A Size or IsTruncated that is no number or truth value fails.
Result<ListingPage> ParseListingPage(std::string_view xml, std::string_view bucket_url);

}  // namespace dv::arsredovisning
