// The bucket listing: one page read from its XML, and the walk over the pages of a loopback
// bucket.
#include "arsredovisning/listing.h"

#include <gtest/gtest.h>

#include "support/ar_bucket.h"

namespace dv::arsredovisning {
namespace {

using testsupport::ArBucket;
using testsupport::BucketObject;

// Serves only as the base for the object URLs that ParseListingPage builds; the tests using it
// send no request.
constexpr const char* kBucket = "https://example.test/arsredovisningar-bulkfiler";

// The body goes in unescaped, so callers can append elements such as IsTruncated after their
// entries.
std::string Page(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)" +
         body + "</ListBucketResult>";
}

// An empty argument gives an empty element, not a missing one, which is how the tests below reach
// the empty size and time.
std::string Entry(const std::string& key, const std::string& modified, const std::string& size) {
  return "<Contents><Key>" + key + "</Key><LastModified>" + modified + "</LastModified><Size>" +
         size + "</Size></Contents>";
}

TEST(ListingPage, KeepsOnlyZipArchivesBelowAYearDirectory) {
  // Three of the six entries are dropped: readme.txt for its ending, 01_1.ZIP because the ending
  // is case-sensitive, and the key under other/ because it lies outside the prefix.
  const auto page = ParseListingPage(
      Page(Entry("arsredovisningar/2024/readme.txt", "2024-01-02T03:04:05Z", "1") +
           Entry("arsredovisningar/2024/01_1.ZIP", "2024-01-02T03:04:05Z", "2") +
           Entry("other/2024/01_1.zip", "2024-01-02T03:04:05Z", "3") +
           Entry("arsredovisningar/2024/01_1.zip", "2024-01-08T10:11:12.345Z", " 120 \n") +
           Entry("arsredovisningar/2023/extra/01_1.zip", "", "") +
           Entry("arsredovisningar/2024/../../x.zip", "not a time", "7")),
      kBucket);
  ASSERT_TRUE(page.ok()) << page.error().Message();
  ASSERT_EQ(page->zips.size(), 3u);
  const ZipInfo& a = page->zips[0];
  // The year is the path segment after the prefix, and the filename is the whole rest of the key.
  // So arsredovisningar/2023/extra/01_1.zip gives "extra/01_1.zip", slash included.
  EXPECT_EQ(a.year, "2024");
  EXPECT_EQ(a.filename, "01_1.zip");
  EXPECT_EQ(a.url, std::string(kBucket) + "/arsredovisningar/2024/01_1.zip");
  // The size was listed as " 120 \n", so surrounding white space is ignored.
  EXPECT_EQ(a.size, 120);
  EXPECT_EQ(common::FormatRfc3339(a.date, true), "2024-01-08T10:11:12.345Z");
  EXPECT_EQ(a.last_modified, a.date);
  // An empty size counts 0, an empty or unreadable time is the zero time.
  EXPECT_EQ(page->zips[1].filename, "extra/01_1.zip");
  EXPECT_EQ(page->zips[1].size, 0);
  EXPECT_TRUE(page->zips[1].date.IsZero());
  EXPECT_EQ(page->zips[2].filename, "../../x.zip");
  EXPECT_TRUE(page->zips[2].last_modified.IsZero());
  EXPECT_EQ(page->next_marker, "");
}

TEST(ListingPage, NextMarkerOnlyWhenTruncated) {
  struct Case {
    std::string tail;
    std::string marker;
  };
  // The marker counts only next to a true flag, which may be spelled true, True, 1 or T. An empty
  // or absent flag reads as false. A true flag without a marker also gives "", which
  // ListAvailableZips takes as the end.
  const std::vector<Case> cases = {
      {"<IsTruncated>true</IsTruncated><NextMarker>k/1</NextMarker>", "k/1"},
      {"<IsTruncated>True</IsTruncated><NextMarker>k/1</NextMarker>", "k/1"},
      {"<IsTruncated>1</IsTruncated><NextMarker>k/1</NextMarker>", "k/1"},
      {"<IsTruncated>T</IsTruncated><NextMarker>k/1</NextMarker>", "k/1"},
      {"<IsTruncated>false</IsTruncated><NextMarker>k/1</NextMarker>", ""},
      {"<IsTruncated>FALSE</IsTruncated><NextMarker>k/1</NextMarker>", ""},
      {"<IsTruncated></IsTruncated><NextMarker>k/1</NextMarker>", ""},
      {"<NextMarker>k/1</NextMarker>", ""},
      {"<IsTruncated>true</IsTruncated>", ""},
  };
  for (const auto& c : cases) {
    const auto page = ParseListingPage(Page(c.tail), kBucket);
    ASSERT_TRUE(page.ok()) << c.tail << ": " << page.error().Message();
    EXPECT_EQ(page->next_marker, c.marker) << c.tail;
  }
}

TEST(ListingPage, MatchesElementsByLocalName) {
  // The prefix is bound to urn:x and not to the namespace that Page uses, so neither the prefix
  // nor the namespace URI may decide a match.
  const std::string xml =
      "<s3:ListBucketResult xmlns:s3=\"urn:x\"><s3:Contents><s3:Key>arsredovisningar/2022/05_2.zip"
      "</s3:Key><s3:Size>9</s3:Size></s3:Contents><s3:IsTruncated>true</s3:IsTruncated>"
      "<s3:NextMarker>m</s3:NextMarker></s3:ListBucketResult>";
  const auto page = ParseListingPage(xml, kBucket);
  ASSERT_TRUE(page.ok()) << page.error().Message();
  ASSERT_EQ(page->zips.size(), 1u);
  EXPECT_EQ(page->zips[0].filename, "05_2.zip");
  EXPECT_EQ(page->zips[0].size, 9);
  EXPECT_EQ(page->next_marker, "m");
}

TEST(ListingPage, RefusesWhatItCannotRead) {
  // Pairs of a document and a part of the expected message. The entry under other/ shows that
  // sizes are checked before the filter: its key would be dropped, yet Size "x" still fails the
  // whole page.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<Other/>", "unexpected root element \"Other\""},
      {"<ListBucketResult><Contents>", "at offset"},
      {"", "no document element"},
      {Page(Entry("arsredovisningar/2024/01_1.zip", "", "12kB")), "invalid Size \"12kB\""},
      {Page(Entry("other/readme.txt", "", "x")), "invalid Size \"x\""},
      {Page("<IsTruncated>maybe</IsTruncated>"), "invalid IsTruncated \"maybe\""},
  };
  for (const auto& [xml, want] : cases) {
    const auto page = ParseListingPage(xml, kBucket);
    ASSERT_FALSE(page.ok()) << xml;
    EXPECT_NE(page.error().Message().find(want), std::string::npos)
        << xml << ": " << page.error().Message();
  }
}

// The marker is a single query value, so its slashes become %2F. An object key is encoded segment
// by segment and keeps its slashes. An empty marker leaves the parameter out.
TEST(ListingAddresses, PercentEncodeMarkerAndKeySegments) {
  EXPECT_EQ(ListingPageURL("http://h/b", ""), "http://h/b?prefix=arsredovisningar/");
  EXPECT_EQ(ListingPageURL("http://h/b", "arsredovisningar/2024/01 1&x=y.zip"),
            "http://h/b?prefix=arsredovisningar/"
            "&marker=arsredovisningar%2F2024%2F01%201%26x%3Dy.zip");
  EXPECT_EQ(ObjectURL("http://h/b", "arsredovisningar/2024/01_1.zip"),
            "http://h/b/arsredovisningar/2024/01_1.zip");
  EXPECT_EQ(ObjectURL("http://h/b", "arsredovisningar/2024/a b?c#d.zip"),
            "http://h/b/arsredovisningar/2024/a%20b%3Fc%23d.zip");
}

// The two-digit padding keeps the text order of the keys equal to their numeric order up to n =
// 99.
std::vector<BucketObject> Objects(int n) {
  std::vector<BucketObject> out;
  for (int i = 1; i <= n; ++i) {
    out.push_back({fmt::format("arsredovisningar/2024/{:02}_1.zip", i), std::string(10, 'z')});
  }
  return out;
}

TEST(ListAvailableZips, FollowsThePagesInOrder) {
  // Seven objects at three to a page make pages of 3, 3 and 1.
  ArBucket bucket(Objects(7), 3);
  std::vector<std::string> lines;
  const Downloader d =
      NewDownloader({WithBucketURL(bucket.URL() + "/"), WithVerbose(true),
                     WithOutput([&](std::string_view t) { lines.emplace_back(t); })});
  const auto zips = d.ListAvailableZips(Context());
  ASSERT_TRUE(zips.ok()) << zips.error().Message();
  ASSERT_EQ(zips->size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ((*zips)[static_cast<std::size_t>(i)].filename, fmt::format("{:02}_1.zip", i + 1));
  }
  EXPECT_EQ((*zips)[0].url, bucket.ObjectURL("arsredovisningar/2024/01_1.zip"));
  // The counts are running totals and appear only between pages: after 3 and after 6, with no line
  // once the last page brings the total to 7.
  EXPECT_EQ(lines, (std::vector<std::string>{"  Fetched 3 files, continuing...\n",
                                             "  Fetched 6 files, continuing...\n"}));
  // The first request has no marker; each later one carries the last key of the page before it.
  EXPECT_EQ(bucket.ListingMarkers(), (std::vector<std::string>{"", "arsredovisningar/2024/03_1.zip",
                                                               "arsredovisningar/2024/06_1.zip"}));
  for (const auto& t : bucket.Targets()) {
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(t.rfind("/arsredovisningar-bulkfiler?prefix=arsredovisningar/", 0), 0u) << t;
  }
  for (const auto& r : bucket.Server().Requests()) {
    EXPECT_EQ(r.Header("User-Agent").rfind("Morlindax Valkendor - ", 0), 0u);
  }
}

TEST(ListAvailableZips, ATruncatedPageWithoutNextMarkerEndsTheListing) {
  ArBucket bucket({});
  // SetPages maps a requested marker to the reply body. With no marker to ask for next, the walk
  // ends as a success after one request.
  bucket.SetPages({{"", Page(Entry("arsredovisningar/2024/01_1.zip", "", "5") +
                             "<IsTruncated>true</IsTruncated>")}});
  const auto zips = NewDownloader({WithBucketURL(bucket.URL())}).ListAvailableZips(Context());
  ASSERT_TRUE(zips.ok()) << zips.error().Message();
  EXPECT_EQ(zips->size(), 1u);
  EXPECT_EQ(bucket.Server().RequestCount(), 1u);
}

TEST(ListAvailableZips, FailuresDiscardThePagesRead) {
  // This first page reads well in both cases, so an error from the second shows that its one
  // archive is not returned as a partial list. The blank in "a b" also checks that a marker
  // survives the trip through the query string.
  const std::string first = Page(Entry("arsredovisningar/2024/01_1.zip", "", "5") +
                                 "<IsTruncated>true</IsTruncated><NextMarker>a b</NextMarker>");
  struct Case {
    std::map<std::string, std::string> pages;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{{"", first}, {"a b", "<ListBucketResult><Size>"}}, "parsing XML: "},
      // The marker comes back: the walk would never end.
      {{{"", first}, {"a b", first}}, "listing does not advance: marker \"a b\" returned again"},
  };
  for (const auto& c : cases) {
    ArBucket bucket({});
    bucket.SetPages(c.pages);
    const auto zips = NewDownloader({WithBucketURL(bucket.URL())}).ListAvailableZips(Context());
    ASSERT_FALSE(zips.ok());
    EXPECT_EQ(zips.error().Message().rfind(c.want, 0), 0u) << zips.error().Message();
    // Two requests and no third: a repeated marker is noticed as soon as the page carrying it has
    // been read.
    EXPECT_EQ(bucket.ListingMarkers(), (std::vector<std::string>{"", "a b"}));
  }
}

TEST(ListAvailableZips, StopsAtThePageCap) {
  // Ten objects at two to a page need five pages. With a cap of 3 the fourth is never requested,
  // and the result is an error, not the six entries read so far.
  ArBucket bucket(Objects(10), 2);
  const auto zips = NewDownloader({WithBucketURL(bucket.URL()), WithMaxListingPages(3)})
                        .ListAvailableZips(Context());
  ASSERT_FALSE(zips.ok());
  EXPECT_EQ(zips.error().Message(), "listing has more than 3 pages");
  EXPECT_EQ(bucket.Server().RequestCount(), 3u);
}

TEST(ListAvailableZips, StatusAndTransportFailures) {
  ArBucket bucket({});
  bucket.SetListingStatus(404);
  auto zips = NewDownloader({WithBucketURL(bucket.URL())}).ListAvailableZips(Context());
  ASSERT_FALSE(zips.ok());
  EXPECT_EQ(zips.error().Message(), "unexpected status: 404");
  // The code is also available as a number, so callers need not take it from the message.
  EXPECT_EQ(zips.error().Status(), 404);

  // The prefix of the message tells the stages apart: an unsupported scheme fails while the
  // request is created, a server that is gone fails while the page is fetched.
  zips = NewDownloader({WithBucketURL("ftp://example.test/b")}).ListAvailableZips(Context());
  ASSERT_FALSE(zips.ok());
  EXPECT_EQ(zips.error().Message().rfind("creating request: ", 0), 0u) << zips.error().Message();

  // Taken while the server still runs; after Stop nothing answers at this address, which forces
  // the transport failure.
  const std::string dead = bucket.URL();
  bucket.Server().Stop();
  zips = NewDownloader({WithBucketURL(dead)}).ListAvailableZips(Context());
  ASSERT_FALSE(zips.ok());
  EXPECT_EQ(zips.error().Message().rfind("fetching page: ", 0), 0u) << zips.error().Message();
}

}  // namespace
}  // namespace dv::arsredovisning
