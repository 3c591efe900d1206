/*
 * Builds the addresses for paging through a bucket and turns one page of its XML answer into
 * archive entries. Paging starts at ListingPageURL with an empty marker; the next_marker that
 * ParseListingPage returns goes into the following ListingPageURL, until it comes back empty.
 * ParseListingPage finds elements through LocalName and Child, takes their text with TextOf and
 * converts it with ParseSize and ParseTruncated, whose errors fail the whole page. ObjectURL
 * supplies the address stored in each kept entry.
 */
#include "arsredovisning/listing.h"

#include <charconv>

#include <fmt/format.h>
#include <re2/re2.h>
#include <pugixml.hpp>

#include "common/http/query.h"
#include "common/text.h"
#include "common/timestamp.h"

namespace dv::arsredovisning {

namespace http = common::http;

namespace {

// Compiled once, on first use, and shared by later calls. For "arsredovisningar/2024/01_1.zip" the
// groups are "2024" and "01_1.zip"; the second group may itself contain "/".
const RE2& KeyPattern() {
  static const RE2 kRe(R"(arsredovisningar/(\d{4})/(.+\.zip))");
  return kRe;
}

// "s3:Key" and "Key" both give "Key". The result is a view into the node's name, so it must not
// outlive the document.
std::string_view LocalName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The character data directly inside an element (text and CDATA sections).
std::string TextOf(const pugi::xml_node& n) {
  std::string out;
  for (const pugi::xml_node& c : n.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

Result<std::int64_t> ParseSize(std::string_view text) {
  std::string_view t = TrimBlanks(text);
  // A missing or blank Size counts as 0 rather than as an error.
  if (t.empty()) return std::int64_t{0};
  // from_chars does not accept a leading "+", so it is taken off first. A lone "+" leaves nothing
  // to read and ends in the error below.
  if (t.front() == '+') t.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Requiring the end of the text refuses trailing characters: "12kB" fails instead of being read
  // as 12. Numbers beyond 64 bits fail through ec.
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) {
    return Errorf(ErrorKind::kValidation, "invalid Size {}", common::Quote(text));
  }
  return v;
}

Result<bool> ParseTruncated(std::string_view text) {
  const std::string_view t = TrimBlanks(text);
  if (t.empty()) return false;
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (t == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (t == no) return false;
  }
  return Errorf(ErrorKind::kValidation, "invalid IsTruncated {}", common::Quote(text));
}

// Gives the first matching child element, or a null node when there is none. TextOf of a null node
// is empty, so callers can chain the two without a check.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local) {
  for (const pugi::xml_node& c : parent.children()) {
    if (c.type() == pugi::node_element && LocalName(c) == local) return c;
  }
  return {};
}

}  // namespace

std::string ListingPageURL(std::string_view bucket_url, std::string_view marker) {
  std::string url = fmt::format("{}?prefix=arsredovisningar/", bucket_url);
  if (!marker.empty()) url += "&marker=" + http::PathEscape(marker);
  return url;
}

std::string ObjectURL(std::string_view bucket_url, std::string_view key) {
  std::string url(bucket_url);
  std::size_t i = 0;
  for (;;) {
    // Splitting at "/" keeps the separators out of PathEscape, so they remain separators in the
    // address. Empty segments survive too: "a//b" keeps both slashes.
    const std::size_t slash = key.find('/', i);
    url += '/';
    url += http::PathEscape(key.substr(i, slash == std::string_view::npos ? slash : slash - i));
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return url;
}

Result<ListingPage> ParseListingPage(std::string_view xml, std::string_view bucket_url) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    return Errorf(ErrorKind::kValidation, "{} at offset {}",
                  common::LowerFirst(parsed.description()), parsed.offset);
  }
  const pugi::xml_node root = doc.document_element();
  if (LocalName(root) != "ListBucketResult") {
    return Errorf(ErrorKind::kValidation, "unexpected root element {}", common::Quote(root.name()));
  }

  ListingPage page;
  bool truncated = false;
  std::string next_marker;
  bool marker_seen = false;
  bool truncated_seen = false;
  for (const pugi::xml_node& el : root.children()) {
    if (el.type() != pugi::node_element) continue;
    const std::string_view name = LocalName(el);
    // Only the first NextMarker counts, and likewise the first IsTruncated; the seen flags make
    // later ones fall through unused.
    if (name == "NextMarker" && !marker_seen) {
      next_marker = TextOf(el);
      marker_seen = true;
    } else if (name == "IsTruncated" && !truncated_seen) {
      DV_ASSIGN(truncated, ParseTruncated(TextOf(el)));
      truncated_seen = true;
    } else if (name == "Contents") {
      const std::string key = TextOf(Child(el, "Key"));
      // Size is read for every entry, so a malformed page fails whatever its keys.
      DV_ASSIGN(const std::int64_t size, ParseSize(TextOf(Child(el, "Size"))));
      std::string year;
      std::string filename;
      // The ending is tested separately because the pattern is not anchored:
      // "arsredovisningar/2024/a.zip.tmp" would match it with the file name "a.zip".
      if (!key.ends_with(".zip") || !RE2::PartialMatch(key, KeyPattern(), &year, &filename)) {
        continue;
      }
      const auto modified = common::ParseRfc3339(TrimBlanks(TextOf(Child(el, "LastModified"))));
      ZipInfo z;
      z.filename = std::move(filename);
      z.url = ObjectURL(bucket_url, key);
      // Unlike Size, a date that cannot be read does not fail the page; the entry gets a default
      // timestamp.
      z.date = modified.value_or(common::Timestamp{});
      z.year = std::move(year);
      z.size = size;
      z.last_modified = z.date;
      page.zips.push_back(std::move(z));
    }
  }
  // A marker on a page that is not truncated is dropped, since a non-empty next_marker tells the
  // caller to go on.
  if (truncated) page.next_marker = std::move(next_marker);
  return page;
}

}  // namespace dv::arsredovisning
