// The `lantmateriet` commands as operators run them: the program as a child process, a
// catalogue and archive host on loopback, a configuration file in the working directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "cli/progress/format.h"
#include "common/text.h"
#include "support/gpkg_writer.h"
#include "support/stac_catalogue.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::cli {
namespace {

using namespace std::chrono_literals;
using testsupport::CatalogueItem;
using testsupport::RunDorvelanth;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::StacCatalogue;
using testsupport::TempDir;
using testsupport::ZipWith;
namespace fs = std::filesystem;

// Whole text of stderr when a `sync` lacks a user name or a password, compared byte for byte.
// `sync-all` prints the same message on stdout, after "Error syncing" and the collection's name
// instead of the "Error: " prefix, so a change of wording has to be made in both expectations.
const char* const kCredentialsMessage =
    "Error: Lantm\xC3\xA4teriet credentials required. Set via:\n"
    "  - Config file: lantmateriet.username and lantmateriet.password\n"
    "  - Environment: DORVELANTH_LANTMATERIET_USERNAME and DORVELANTH_LANTMATERIET_PASSWORD\n"
    "  - Flags: --username and --password\n";

// A GeoPackage with the layer tables of every collection (the cache reuses only GeoPackages
// that hold their collection's layers), told apart by the id in it.
const std::string& GpkgOf(const std::string& id) {
  // Each id's file is built once per test process. The archive served and the later comparison
  // with the cached file therefore use the very same bytes, and std::map keeps the returned
  // references valid while other ids are added.
  static std::map<std::string, std::string> made;
  // try_emplace leaves an existing entry alone and reports it with `fresh` false; for a new id it
  // puts in an empty string, which is filled below.
  auto [it, fresh] = made.try_emplace(id);
  if (fresh) {
    TempDir d;
    {
      // The block ends the writer's life before the file is read back, so the bytes are taken from
      // a file nobody has open for writing any more.
      testsupport::GpkgFile g(d / "x.gpkg");
      for (const char* layer : {"belagenhetsadress", "byggnad", "registerenhetsomradesyta",
                                "ortnamn", "kommun", "lan", "rike"}) {
        g.AddTable(layer, {{"fid", "INTEGER"}, {"note", "TEXT"}});
      }
      // The id in the row makes the bytes differ between municipalities, so a file stored under
      // the wrong code shows up in a comparison with GpkgOf.
      g.Insert("byggnad", {std::int64_t{1}, "gpkg of " + id});
    }
    it->second = testsupport::ReadFile(d / "x.gpkg");
  }
  return it->second;
}

// The GeoPackage sits in a subdirectory of the ZIP and is named by the id alone, while the tests
// expect it in the cache as, for example, byggnader_kn0114.gpkg. The stored name thus has to come
// from the collection and the code, not from the ZIP entry. The title wraps the name in "Data för
// ... kommun", which `list` strips again.
CatalogueItem Archived(const std::string& id, const std::string& name) {
  CatalogueItem it;
  it.id = id;
  it.title = "Data f\xC3\xB6r " + name + " kommun";
  it.archive = ZipWith("inner/" + id + ".gpkg", GpkgOf(id));
  return it;
}

// An item whose archive never finishes arriving: `slow` serves a byte every 50 ms of a
// declared megabyte.
CatalogueItem Stuck(testsupport::HttpServer& slow, const std::string& id, const std::string& name) {
  // The route is added before the server starts, so no request can find it missing. The caller
  // owns `slow` and has to keep it alive until the child process is done with it; one server
  // serves one stuck item.
  slow.Server().Get("/slow.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1 << 20, "application/zip",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               // 1048576 bytes at 50 ms each take more than 14 hours, so a signal
                               // sent by a test arrives in the middle of the transfer.
                               std::this_thread::sleep_for(50ms);
                               // Once the client has gone, write returns false and httplib stops
                               // asking for more, which lets the server thread finish.
                               return sink.write("x", 1);
                             });
  });
  slow.Start();
  CatalogueItem it = Archived(id, name);
  // The link leads to the slow host instead of the catalogue's own archive, so a request for this
  // item does not show in the catalogue's ArchiveRequests().
  it.href = slow.Url("/slow.zip");
  // Replaces the size of the small ZIP from Archived, so that the catalogue declares as many bytes
  // as the slow host promises.
  it.size = 1 << 20;
  return it;
}

// Gives each test its own catalogue, temporary directory and cache path. SetUp starts the
// catalogue but writes no configuration: a test calls Configure, or writes dorvelanth.yaml itself,
// before its first Run. The runs within one test share the directory, so what one command leaves
// in the cache is what the next one finds.
class LantmaterietCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A name longer than the 40 columns of `list`, with two-byte letters in it, to show where the
    // cut falls and how the rest of the row lines up after it.
    CatalogueItem long_name =
        Archived("0180", "Stockholms stads allra l\xC3\xA4ngsta namn p\xC3\xA5 en kommun");
    // Without this date `list` falls back to 0001-01-01 for the item.
    long_name.updated = "";
    std::vector<CatalogueItem> byggnader = {Archived("0114", "Upplands V\xC3\xA4sby"), long_name,
                                            Archived("1480", "G\xC3\xB6teborg")};
    // Sizes are kept in catalogue order, so index 0 is 0114, 1 is 0180 and 2 is 1480; Size10 and
    // Total rely on that order and on there being three.
    for (const auto& it : byggnader) sizes_.push_back(static_cast<std::int64_t>(it.archive.size()));
    cat_.Add({"byggnader", "Byggnader", byggnader});
    for (const char* c :
         {"belagenhetsadresser", "fastighetsindelning", "ortnamn", "kommun-lan-rike"}) {
      // One municipality each is enough here: these collections matter for the listings and for
      // the walk of `sync-all`.
      cat_.Add({c, std::string("Title of ") + c, {Archived("0114", "Upplands V\xC3\xA4sby")}});
    }
    // This one is in the catalogue but has no importer. It is listed and can be downloaded, and
    // `sync-all` leaves it out.
    cat_.Add({"hojddata", "H\xC3\xB6jddata", {Archived("0114", "Upplands V\xC3\xA4sby")}});
    // Three municipalities at two a page make a second request necessary, so a client that stopped
    // after the first page would lose 1480.
    cat_.SetPageSize(2);
    // The same pair that Configure writes. A test that changes it here afterwards makes the
    // downloads fail with 401 while the configuration stays as it was.
    cat_.SetCredentials("anna", "hemligt");
    cat_.Start();
    // Only the path is set; the directory is not created, and the tests of a missing cache depend
    // on that.
    cache_ = (dir_ / "cache").string();
  }

  // Writes the configuration the next Run reads; a second call in the same test replaces the
  // first. With `credentials` false both keys are left out, so they can only come from flags.
  // Retries are set to zero so that a refused download is reported after one attempt.
  void Configure(bool credentials = true) {
    std::string yaml = "lantmateriet:\n  stac_url: " + cat_.BaseUrl() +
                       "\n  download_dir: " + cache_ + "\n  max_retries: 0\n";
    if (credentials) yaml += "  username: anna\n  password: hemligt\n";
    dir_.Write("dorvelanth.yaml", yaml);
  }

  // The catalogue size of the i-th municipality of "byggnader", as `list` shows it.
  std::string Size10(int i) const {
    // Valid for i from 0 to 2. The column is 10 wide and right-aligned, so the expectation follows
    // the real archive size instead of a fixed number.
    return common::PadLeft(progress::FormatBytes(sizes_[static_cast<std::size_t>(i)]), 10);
  }
  std::int64_t Total() const { return sizes_[0] + sizes_[1] + sizes_[2]; }

  // The working directory is where the program finds dorvelanth.yaml. The clean environment keeps
  // credentials or a database URL set in the tester's shell from changing the result.
  RunResult Run(const std::vector<std::string>& args) {
    RunOptions o;
    o.cwd = dir_.Str();
    o.clean_env = true;
    return RunDorvelanth(args, o);
  }

  StacCatalogue cat_;
  TempDir dir_;
  std::string cache_;
  std::vector<std::int64_t> sizes_;
};

// Covers both forms of `list`: without an argument it names the collections in the catalogue's
// order, with one it shows a table of that collection's municipalities.
TEST_F(LantmaterietCommands, ListCollectionsAndItems) {
  Configure();
  auto all = Run({"lantmateriet", "list"});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out,
            "Available collections:\n"
            "  byggnader                 Byggnader\n"
            "  belagenhetsadresser       Title of belagenhetsadresser\n"
            "  fastighetsindelning       Title of fastighetsindelning\n"
            "  ortnamn                   Title of ortnamn\n"
            "  kommun-lan-rike           Title of kommun-lan-rike\n"
            "  hojddata                  H\xC3\xB6jddata\n");

  // The cut name, traced: "Stockholms stads allra längsta namn " is 37 bytes because ä takes two,
  // and "..." makes 40 bytes but only 39 characters. Padding counts characters, so one space is
  // added before the column separator, which gives the two spaces after the dots.
  auto items = Run({"lantmateriet", "list", "byggnader"});
  EXPECT_EQ(items.exit_code, 0) << items.err;
  const std::string dashes(80, '-');
  // Names are cut to 37 bytes and "..."; an item without "updated" shows the zero date.
  EXPECT_EQ(items.out,
            "Fetching items from collection: byggnader\n"
            "\nFound 3 municipalities:\n\n"
            "Kod    Namn                                             Size Updated\n" +
                dashes + "\n" + "0114   " + common::PadRight("Upplands V\xC3\xA4sby", 40) + " " +
                Size10(0) +
                " 2024-06-01\n"
                "0180   Stockholms stads allra l\xC3\xA4ngsta namn ...  " +
                Size10(1) +
                " 0001-01-01\n"
                "1480   " +
                common::PadRight("G\xC3\xB6teborg", 40) + " " + Size10(2) + " 2024-06-01\n" +
                dashes + "\nTotal: 3 municipalities, " + progress::FormatBytes(Total()) + "\n")
      << items.out;

  // The number of arguments is checked before the catalogue is contacted; the request count below
  // includes this run and has not grown by it.
  auto two = Run({"lantmateriet", "list", "a", "b"});
  EXPECT_EQ(two.exit_code, 1);
  EXPECT_EQ(two.err, "Error: accepts at most 1 arg(s), received 2\n");
  EXPECT_EQ(cat_.Server().RequestCount(), 3u);  // collections, then two pages

  // A collection id also names a directory below the cache, so one that starts with a dot is
  // refused instead of being used in a path.
  auto traversal = Run({"lantmateriet", "list", "../x"});
  EXPECT_EQ(traversal.exit_code, 1);
  EXPECT_EQ(traversal.err, "Error: invalid collection id \"../x\": begins with \".\"\n");

  // An id that is well formed but unknown is left to the server, and the body of its answer is
  // passed on in the error.
  auto missing = Run({"lantmateriet", "list", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Error: fetching items: HTTP 404: {\"code\":\"NotFound\"}\n");
}

// Unlike `list` and `cache clear`, this command accepts surplus words and ignores them. It works
// without credentials too and merely reports that they are not configured.
TEST_F(LantmaterietCommands, StatusShowsCatalogueCredentialsAndCache) {
  Configure(false);
  auto bare = Run({"lantmateriet", "status", "ignored", "words"});
  EXPECT_EQ(bare.exit_code, 0) << bare.err;
  const std::string head = "Lantm\xC3\xA4teriet STAC API Status\n" + std::string(60, '=') +
                           "\nAPI URL: " + cat_.BaseUrl() + "\nDownload dir: " + cache_ +
                           "\nCredentials: ";
  const std::string collections =
      "\n\nAvailable collections:\n"
      "  - byggnader: Byggnader\n"
      "  - belagenhetsadresser: Title of belagenhetsadresser\n"
      "  - fastighetsindelning: Title of fastighetsindelning\n"
      "  - ortnamn: Title of ortnamn\n"
      "  - kommun-lan-rike: Title of kommun-lan-rike\n"
      "  - hojddata: H\xC3\xB6jddata\n";
  // The cache directory does not exist yet, so the output ends after the collections, with no
  // cache section.
  EXPECT_EQ(bare.out, head + "NOT CONFIGURED" + collections);

  Configure(true);
  // One byte is no GeoPackage, yet the file counts: `status` goes by the file name and does not
  // open it. The .zip below is not counted, so byggnader comes to 2.
  dir_.Write("cache/byggnader/byggnader_kn0114.gpkg", "x");
  dir_.Write("cache/byggnader/byggnader_kn0180.gpkg", "y");
  dir_.Write("cache/byggnader/byggnader_kn1480.zip", "z");
  fs::create_directories(fs::path(cache_) / "ortnamn");
  fs::create_directories(fs::path(cache_) / "gone-from-catalogue");
  auto full = Run({"lantmateriet", "status"});
  EXPECT_EQ(full.exit_code, 0) << full.err;
  // An existing but empty directory is shown with 0 files, while the one whose collection is not
  // in the catalogue is left out.
  EXPECT_EQ(full.out, head + "configured" + collections + "\nCache directory: " + cache_ +
                          "\n  byggnader: 2 cached files\n  ortnamn: 0 cached files\n");
}

// Walks through the states of a cache in turn, each step building on what the one before left:
// missing, empty, one collection cleared, the rest cleared. The messages tell the states apart.
TEST_F(LantmaterietCommands, CacheClear) {
  Configure();
  auto none = Run({"lantmateriet", "cache", "clear"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "Cache directory does not exist - nothing to clear\n");

  fs::create_directories(cache_);
  auto empty = Run({"lantmateriet", "cache", "clear"});
  EXPECT_EQ(empty.out, "No cached files to clear\n");

  // 1500 and 600 bytes add up to 2100, and 2100 / 1024 = 2.05 is shown as 2.1 KB.
  dir_.Write("cache/byggnader/byggnader_kn0114.gpkg", std::string(1500, 'x'));
  dir_.Write("cache/byggnader/byggnader_kn0180.gpkg", std::string(600, 'x'));
  dir_.Write("cache/ortnamn/ortnamn_kn0114.gpkg", "x");
  dir_.Write("cache/ortnamn/ortnamn_kn0180.zip", "partial");
  dir_.Write("cache/top.gpkg", "stays");

  // The "Removed:" lines come with -v alone; the later clear without it prints just the sum.
  auto one = Run({"-v", "lantmateriet", "cache", "clear", "byggnader"});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  // The files go in the directory's own order.
  const std::string r1 = "Removed: " + cache_ + "/byggnader/byggnader_kn0114.gpkg\n";
  const std::string r2 = "Removed: " + cache_ + "/byggnader/byggnader_kn0180.gpkg\n";
  EXPECT_TRUE(one.out == r1 + r2 + "Cleared 2 files (2.1 KB)\n" ||
              one.out == r2 + r1 + "Cleared 2 files (2.1 KB)\n")
      << one.out;
  // A collection's directory goes with its last file, which is why the repeated command below
  // speaks of no cache for the collection rather than of no files.
  EXPECT_FALSE(fs::exists(fs::path(cache_) / "byggnader"));
  auto again = Run({"lantmateriet", "cache", "clear", "byggnader"});
  EXPECT_EQ(again.out, "No cache for collection 'byggnader'\n");

  // Only ortnamn_kn0114.gpkg, one byte long, is left to remove. The unfinished ZIP and top.gpkg
  // are neither deleted nor counted.
  auto rest = Run({"lantmateriet", "cache", "clear"});
  EXPECT_EQ(rest.out, "Cleared 1 files (1 B)\n");
  // The archive keeps its directory; files directly in the download directory stay.
  EXPECT_TRUE(fs::exists(fs::path(cache_) / "ortnamn" / "ortnamn_kn0180.zip"));
  EXPECT_TRUE(fs::exists(fs::path(cache_) / "top.gpkg"));
  // The directory is still there because of the ZIP, so this is the message for "nothing to clear"
  // and not the one for an unknown collection.
  auto left = Run({"lantmateriet", "cache", "clear", "ortnamn"});
  EXPECT_EQ(left.out, "No cached files to clear\n");

  // A collection argument names a directory below the cache, nothing else.
  dir_.Write("outside/keep.gpkg", "mine");
  // The target really exists and holds a GeoPackage, so a command that resolved the path would
  // delete it and the check below would notice.
  auto escape = Run({"lantmateriet", "cache", "clear", "../outside"});
  EXPECT_EQ(escape.exit_code, 1);
  EXPECT_EQ(escape.err, "Error: invalid collection id \"../outside\": begins with \".\"\n");
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "keep.gpkg"));

  auto two = Run({"lantmateriet", "cache", "clear", "a", "b"});
  EXPECT_EQ(two.exit_code, 1);
  EXPECT_EQ(two.err, "Error: accepts at most 1 arg(s), received 2\n");
  // An unknown word after the group name is no error: the group's help is printed and the exit
  // status is 0.
  auto group = Run({"lantmateriet", "cache", "bogus"});
  EXPECT_EQ(group.exit_code, 0);
  EXPECT_NE(group.out.find("Commands for managing cached GeoPackage files."), std::string::npos);
}

TEST_F(LantmaterietCommands, SyncNeedsCredentialsBeforeAnything) {
  Configure(false);
  // --download-only needs the credentials as much as an import does, and a user name without a
  // password counts as none.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"lantmateriet", "sync", "byggnader"},
           {"lantmateriet", "sync", "byggnader", "--download-only"},
           {"lantmateriet", "sync", "byggnader", "--username", "anna"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kCredentialsMessage);
  }
  // No request at all in three runs: the check comes before the catalogue is asked for its items.
  EXPECT_EQ(cat_.Server().RequestCount(), 0u);

  // The configuration still lacks credentials, yet the complaint is about the arguments, so their
  // number is checked first.
  auto none = Run({"lantmateriet", "sync"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "Error: accepts 1 arg(s), received 0\n");
  auto two = Run({"lantmateriet", "sync", "a", "b"});
  EXPECT_EQ(two.err, "Error: accepts 1 arg(s), received 2\n");
}

// Three runs on one cache: the first fills it, the second is served from it, the third is forced
// past it. The catalogue's count of archive requests shows which runs really downloaded.
TEST_F(LantmaterietCommands, SyncDownloadOnlyFetchesIntoTheCacheAndReusesIt) {
  Configure();
  auto r = Run({"lantmateriet", "sync", "byggnader", "--download-only"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "");
  // rfind with position 0 can match only at the start, so this tests the beginning of the output
  // and lets the progress lines follow.
  EXPECT_EQ(r.out.rfind("Fetching byggnader municipalities...\nFound 3 municipalities\n"
                        "Total download size: " +
                            progress::FormatBytes(Total()) + "\n\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("  Downloaded: 3\n  From cache: 0\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nDownload complete (--download-only, skipping import)\n"));
  for (const char* id : {"0114", "0180", "1480"}) {
    const fs::path p = fs::path(cache_) / "byggnader" / (std::string("byggnader_kn") + id + ".gpkg");
    EXPECT_EQ(testsupport::ReadFile(p), GpkgOf(id));
  }
  // Exactly the three GeoPackages: neither the ZIP files nor partial files may remain after
  // extraction.
  EXPECT_EQ(testsupport::ListTree(fs::path(cache_) / "byggnader").size(), 3u);
  // The configured user name and password go with each archive request as HTTP Basic
  // authentication.
  for (const auto& req : cat_.ArchiveRequests()) {
    EXPECT_EQ(req.Header("Authorization"), "Basic YW5uYTpoZW1saWd0");
  }
  // Paging: two items a page.
  int pages = 0;
  // Each comparison adds 1 or 0. Three municipalities at two a page give two requests ending in
  // /items.
  for (const auto& req : cat_.Server().Requests()) pages += req.path.ends_with("/items");
  EXPECT_EQ(pages, 2);

  // --kommun takes comma-separated lists and may be repeated, and the values are joined. 1480,
  // 0114 and 0114 again make two municipalities, so a duplicate is not fetched or counted twice.
  auto again = Run({"lantmateriet", "sync", "byggnader", "--download-only", "--kommun", "1480,0114",
                    "--kommun", "0114"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("Filtered to 2/3 municipalities\n"), std::string::npos);
  EXPECT_NE(again.out.find("  Downloaded: 0\n  From cache: 2\n"), std::string::npos) << again.out;
  // Still the three requests of the first run, so both files came from the cache.
  EXPECT_EQ(cat_.ArchiveRequests().size(), 3u);

  // --force skips the cached copy, but only for the municipality chosen: one more request, 3 + 1 =
  // 4.
  auto forced =
      Run({"lantmateriet", "sync", "byggnader", "--download-only", "--force", "--kommun", "0180"});
  ASSERT_EQ(forced.exit_code, 0);
  EXPECT_NE(forced.out.find("  Downloaded: 1\n"), std::string::npos);
  EXPECT_EQ(cat_.ArchiveRequests().size(), 4u);
}

TEST_F(LantmaterietCommands, SyncFiltersAndNotes) {
  Configure();
  // A code that matches nothing is not an error. The command stops before the download stage and
  // exits with 0.
  auto unknown = Run({"lantmateriet", "sync", "byggnader", "--kommun", "9999"});
  EXPECT_EQ(unknown.exit_code, 0) << unknown.err;
  EXPECT_EQ(
      unknown.out,
      "Fetching byggnader municipalities...\nFiltered to 0/3 municipalities\nNo items to sync\n");

  // The files are downloaded and kept although no importer exists, and the run succeeds without a
  // database being configured.
  auto other = Run({"lantmateriet", "sync", "hojddata"});
  EXPECT_EQ(other.exit_code, 0) << other.err;
  EXPECT_TRUE(
      other.out.ends_with("\nNote: Collection 'hojddata' does not support database import yet\n"))
      << other.out;
  EXPECT_TRUE(fs::exists(fs::path(cache_) / "hojddata" / "hojddata_kn0114.gpkg"));

  // Every download failed: nothing to import, no database attempted.
  cat_.SetCredentials("anna", "other");
  // The summary is as before; the failure shows in the exit status, for a scheduler to see.
  auto failed = Run({"lantmateriet", "sync", "byggnader", "--kommun", "0114", "--db-url",
                     "postgres://nobody@127.0.0.1:1/none"});
  // 0114 is not cached yet, so the refused download leaves no file. The database URL leads to a
  // port with no server expected behind it; an attempt to connect would bring a different error
  // than the one below.
  EXPECT_EQ(failed.exit_code, 1) << failed.err;
  EXPECT_EQ(failed.err, "Error: 1 of 1 downloads failed\n");
  EXPECT_NE(failed.out.find("ERROR: authentication failed (401): check credentials\n"),
            std::string::npos);
  EXPECT_NE(failed.out.find("  Failed:     1\n"), std::string::npos) << failed.out;
  EXPECT_TRUE(failed.out.ends_with("\nNo files to import (all downloads may have failed)\n"))
      << failed.out;
  // Some failed, with --download-only and with workers alike.
  fs::remove_all(fs::path(cache_) / "byggnader");
  // A proper GeoPackage is needed here, since the cache rejects one without the collection's
  // layer. It makes 0180 a cache hit that needs no credentials, while 0114 and 1480 are refused: 1
  // from cache, 2 failed.
  dir_.Write("cache/byggnader/byggnader_kn0180.gpkg", GpkgOf("0180"));
  auto partly = Run({"lantmateriet", "sync", "byggnader", "--download-only", "--workers", "2"});
  EXPECT_EQ(partly.exit_code, 1) << partly.out;
  EXPECT_EQ(partly.err, "Error: 2 of 3 downloads failed\n");
  EXPECT_NE(partly.out.find("  From cache: 1\n  Failed:     2\n"), std::string::npos) << partly.out;
  // The closing line is printed even after failures, so scripts have to look at the exit status
  // and not at this text.
  EXPECT_TRUE(partly.out.ends_with("\nDownload complete (--download-only, skipping import)\n"));

  auto traversal = Run({"lantmateriet", "sync", "../../tmp"});
  EXPECT_EQ(traversal.exit_code, 1);
  EXPECT_EQ(traversal.err, "Error: invalid collection id \"../../tmp\": begins with \".\"\n");
}

TEST_F(LantmaterietCommands, HelpTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string text;  // what the help begins with, up to the usage lines
  };
  // Each text is the complete description down to the usage lines, so any change of wording in the
  // program has to be repeated here.
  const Case cases[] = {
      {{"lantmateriet", "--help"},
       "Commands for downloading and managing Swedish geodata from Lantm\xC3\xA4teriet's STAC "
       "API.\n\nAvailable collections:\n"
       "  belagenhetsadresser  - Location addresses (authoritative Swedish addresses)\n"
       "  byggnader            - Buildings (building footprints and metadata)\n\n"
       "Authentication:\n"
       "  Downloads require credentials from Lantm\xC3\xA4teriet's Geotorget portal.\n"
       "  Set via config file, environment variables, or --username/--password flags.\n\n"
       "Examples:\n  dorvelanth lantmateriet list belagenhetsadresser\n"
       "  dorvelanth lantmateriet sync byggnader --kommun 0180,1480\n\n"},
      {{"lantmateriet", "list", "--help"},
       "Lists all available municipality datasets in a STAC collection.\n\nCollections:\n"
       "  belagenhetsadresser  - Location addresses\n  byggnader            - Buildings\n\n"
       "If no collection is specified, lists all available collections.\n\n"},
      {{"lantmateriet", "status", "--help"},
       "Shows the current sync status for Lantm\xC3\xA4teriet data sources.\n\n"},
      {{"lantmateriet", "cache", "--help"}, "Commands for managing cached GeoPackage files.\n\n"},
      {{"lantmateriet", "cache", "clear", "--help"},
       "Removes cached GeoPackage files from the download directory.\n\n"
       "If a collection is specified, only clears that collection's cache.\n"
       "Otherwise, clears all cached files.\n\nExamples:\n"
       "  dorvelanth lantmateriet cache clear\n"
       "  dorvelanth lantmateriet cache clear belagenhetsadresser\n\n"},
      {{"lantmateriet", "sync", "--help"},
       "Downloads and imports geodata from a STAC collection into the database.\n\n"
       "This command:\n  1. Lists all municipalities in the collection\n"
       "  2. Downloads ZIP files (with progress)\n"
       "  3. Extracts GeoPackage files (ZIP is deleted after extraction)\n"
       "  4. Imports data into the database with change detection\n\n"
       "Supported collections:\n  belagenhetsadresser   - Location addresses\n"
       "  byggnader             - Buildings\n  fastighetsindelning   - Property boundaries\n\n"
       "Use --download-only to skip database import.\n"
       "Use --kommun to sync specific municipalities only.\n"
       "Use --force to re-download even if cached.\n\n"},
      {{"lantmateriet", "sync-all", "--help"},
       "Downloads and imports all supported geodata collections into the database.\n\n"
       "This command syncs all collections in order:\n"
       "  1. belagenhetsadresser (addresses)\n  2. byggnader (buildings)\n"
       "  3. fastighetsindelning (property boundaries)\n\n"
       "Each collection is fully downloaded and imported before moving to the next.\n"
       "Use --download-only to skip database import.\n\n"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.args[1];
    EXPECT_EQ(r.out.substr(0, c.text.size()), c.text) << r.out;
    // "Usage:" must follow directly after the expected text; this catches an added paragraph,
    // which the prefix comparison above would let through.
    EXPECT_EQ(r.out.compare(c.text.size(), 6, "Usage:"), 0) << r.out;
  }

  // The group's listing shows the short helps; sync and sync-all share their flags.
  auto group = Run({"lantmateriet"});
  EXPECT_EQ(group.exit_code, 0);
  for (const char* line :
       {"  cache       Manage Lantm\xC3\xA4teriet cache\n",
        "  list        List available municipalities for a collection\n",
        "  status      Show Lantm\xC3\xA4teriet sync status\n",
        "  sync        Download and import geodata from Lantm\xC3\xA4teriet\n",
        "  sync-all    Download and import all Lantm\xC3\xA4teriet collections\n"}) {
    EXPECT_NE(group.out.find(line), std::string::npos) << line << group.out;
  }
  EXPECT_NE(Run({"lantmateriet", "cache"}).out.find("  clear       Clear cached files\n"),
            std::string::npos);
  // The flag lines are searched one at a time, so other flags may stand between them, but spacing
  // and column widths must match exactly.
  for (const char* cmd : {"sync", "sync-all"}) {
    auto r = Run({"lantmateriet", cmd, "--help"});
    for (const char* line :
         {"      --download-only     Only download files, skip database import\n",
          "      --force             Force re-download even if cached\n",
          "      --kommun strings    Specific municipality codes to sync (comma-separated)\n",
          "      --password string   Lantm\xC3\xA4teriet API password\n",
          "      --username string   Lantm\xC3\xA4teriet API username\n",
          "      --workers int       Number of parallel download workers (0 = sequential, 1-8 = "
          "parallel)\n"}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << cmd << ": " << line << r.out;
    }
  }
}

TEST_F(LantmaterietCommands, WorkerCountIsClampedAndSequentialBelowOne) {
  Configure();
  // 20 is brought down to 8. The line of worker 8 is followed at once by the overall line, so no
  // ninth worker is drawn.
  auto many = Run({"lantmateriet", "sync", "byggnader", "--download-only", "--workers", "20"});
  ASSERT_EQ(many.exit_code, 0) << many.err;
  EXPECT_NE(many.out.find("Worker 8: initializing...\nOverall:  "), std::string::npos) << many.out;
  EXPECT_EQ(many.out.find("Worker 9"), std::string::npos);
  // Before each redraw the cursor goes up over the whole block: 8 worker lines and the overall
  // line make 9.
  EXPECT_NE(many.out.find("\x1b[9A"), std::string::npos);

  // A negative count means sequential, like 0. The run before has filled the cache, so --force is
  // needed for real downloads.
  auto seq =
      Run({"lantmateriet", "sync", "byggnader", "--download-only", "--workers", "-1", "--force"});
  ASSERT_EQ(seq.exit_code, 0) << seq.err;
  EXPECT_EQ(seq.out.find("Worker"), std::string::npos);
  EXPECT_NE(seq.out.find("[3/3] 1480 "), std::string::npos);

  // A value that is no number is refused when the flags are parsed, whereas a number out of range
  // is adjusted.
  auto bad = Run({"lantmateriet", "sync", "byggnader", "--workers", "many"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("invalid argument \"many\" for \"--workers\""), std::string::npos)
      << bad.err;
}

TEST_F(LantmaterietCommands, SyncAllUsesFlagCredentialsForEveryCollection) {
  Configure(false);
  // The configuration has no credentials, so each of the five collections has to receive them from
  // the flags. The stray word is ignored, unlike a second argument to `sync`.
  auto r = Run({"lantmateriet", "sync-all", "ignored", "--download-only", "--username", "anna",
                "--password", "hemligt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Syncing all Lantm\xC3\xA4teriet collections...\n\n=== [1/5] Syncing "
                        "belagenhetsadresser ===\nFetching belagenhetsadresser municipalities...\n",
                        0),
            0u)
      << r.out;
  for (const char* c :
       {"belagenhetsadresser", "byggnader", "fastighetsindelning", "ortnamn", "kommun-lan-rike"}) {
    EXPECT_NE(r.out.find(std::string("Syncing ") + c + " ===\n"), std::string::npos) << c;
    EXPECT_TRUE(fs::exists(fs::path(cache_) / c)) << c;
  }
  EXPECT_EQ(r.out.find("Error syncing"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nAll collections synced!\n"));

  // Without credentials each collection fails alone; the command still succeeds.
  auto none = Run({"lantmateriet", "sync-all"});
  EXPECT_EQ(none.exit_code, 0);
  // Reaching [5/5] shows that the four failures before did not end the walk. The message stands on
  // stdout, inside the progress output.
  EXPECT_NE(none.out.find("=== [5/5] Syncing kommun-lan-rike ===\nError syncing kommun-lan-rike: "
                          "Lantm\xC3\xA4teriet credentials required. Set via:\n"),
            std::string::npos)
      << none.out;
}

// Runs the same download sequentially and with two workers, stops it by signal while an archive is
// stuck, and expects the same exit status and error from both, though their last lines differ.
TEST_F(LantmaterietCommands, InterruptedSyncFailsWithTheCancellation) {
  // The second archive never finishes arriving.
  testsupport::HttpServer slow;
  StacCatalogue hang;
  CatalogueItem quick = Archived("0114", "Snabb");
  CatalogueItem stuck = Stuck(slow, "0180", "Seg");
  hang.Add({"byggnader", "Byggnader", {quick, stuck, Archived("1480", "Aldrig")}});
  hang.Start();
  dir_.Write("dorvelanth.yaml", "lantmateriet:\n  stac_url: " + hang.BaseUrl() +
                                   "\n  download_dir: " + cache_ +
                                   "\n  username: a\n  password: b\n");
  // Both rounds use the same cache directory, so the command below passes --force; otherwise the
  // second round could take 0114 from what the first one stored.
  for (const std::string workers : {"0", "2"}) {
    RunOptions o;
    o.cwd = dir_.Str();
    o.clean_env = true;
    testsupport::Child child({testsupport::ProgramPath(), "lantmateriet", "sync", "byggnader",
                              "--download-only", "--force", "--workers", workers},
                             o);
    // The sequential run names the item it starts, so its line shows that the stuck download is
    // next. The parallel display is recognised by its second worker line instead.
    ASSERT_TRUE(child.WaitForOutput(workers == "0" ? "[2/3] 0180" : "Worker 2:", 20s));
    // The text appears before the transfer itself; the pause gives the request time to be under
    // way when the signal comes.
    std::this_thread::sleep_for(200ms);
    // SIGINT for the sequential run, SIGTERM for the parallel one: both cancel.
    child.SendSignal(workers == "0" ? SIGINT : SIGTERM);
    // The stuck archive would need hours, so an end within 30 seconds can only come from the
    // cancellation.
    auto r = child.Wait(30s);
    EXPECT_EQ(r.exit_code, 1) << workers << r.out;
    EXPECT_EQ(r.err, "Error: context canceled\n") << workers;
    EXPECT_EQ(r.out.find("Download complete"), std::string::npos) << workers;
    if (workers == "0") {
      // The count includes the item that was cut off: 0114 finished, 0180 was interrupted, 1480
      // was not begun.
      EXPECT_TRUE(r.out.ends_with("\nInterrupted after 2/3\n")) << r.out;
    } else {
      // With workers the summary is still printed after a cancellation, so only the missing
      // "Download complete" line and the exit status tell it from a finished run.
      EXPECT_NE(r.out.find("Sync completed in"), std::string::npos) << r.out;
    }
  }
}

TEST_F(LantmaterietCommands, JunkInTheCacheIsDownloadedAgain) {
  Configure();
  // Zeros, text, and a GeoPackage without the collection's layer: none of them is reused.
  dir_.Write("cache/byggnader/byggnader_kn0114.gpkg", std::string(4096, '\0'));
  dir_.Write("cache/byggnader/byggnader_kn0180.gpkg", "not even SQLite");
  {
    // A real GeoPackage with a layer of another collection, so a check of the file format alone
    // would accept it. The block closes it before the program runs.
    testsupport::GpkgFile other(fs::path(cache_) / "byggnader" / "byggnader_kn1480.gpkg");
    other.AddTable("ortnamn", {{"fid", "INTEGER"}});
  }
  auto r = Run({"lantmateriet", "sync", "byggnader", "--download-only"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("  Downloaded: 3\n  From cache: 0\n"), std::string::npos) << r.out;
  // The new files must have replaced the junk under the same names, not merely been counted as
  // downloaded.
  for (const char* id : {"0114", "0180", "1480"}) {
    EXPECT_EQ(testsupport::ReadFile(fs::path(cache_) / "byggnader" /
                                    (std::string("byggnader_kn") + id + ".gpkg")),
              GpkgOf(id));
  }
  // Good files are reused from then on.
  auto again = Run({"lantmateriet", "sync", "byggnader", "--download-only"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("  Downloaded: 0\n  From cache: 3\n"), std::string::npos) << again.out;
  // The second run added no request to the three of the first.
  EXPECT_EQ(cat_.ArchiveRequests().size(), 3u);
}

TEST_F(LantmaterietCommands, LinksOutOfTheCacheAreNeverFollowed) {
  Configure();
  // The file outside would be a valid cache hit for 0114, so following the link would show as a
  // success instead of the failure expected below.
  dir_.Write("outside/byggnader_kn0114.gpkg", GpkgOf("0114"));
  fs::create_directories(cache_);
  fs::create_directory_symlink(dir_ / "outside", fs::path(cache_) / "byggnader");

  // Named directly, the linked directory is an error, so the operator learns why nothing was
  // cleared.
  auto clear = Run({"lantmateriet", "cache", "clear", "byggnader"});
  EXPECT_EQ(clear.exit_code, 1);
  EXPECT_EQ(clear.err,
            "Error: clearing cache: directory is a symbolic link: \"" + cache_ + "/byggnader\"\n");
  // When the whole cache is cleared, the link is passed over without an error and what lies behind
  // it is not counted.
  auto all = Run({"lantmateriet", "cache", "clear"});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out, "No cached files to clear\n");
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "byggnader_kn0114.gpkg"));

  // Nor does sync take a file found through the link as cached.
  auto sync = Run({"lantmateriet", "sync", "byggnader", "--kommun", "0114", "--db-url",
                   "postgres://nobody@127.0.0.1:1/none"});
  // The link makes the download of 0114 fail, and with nothing to import the database URL is not
  // used.
  EXPECT_EQ(sync.exit_code, 1);
  EXPECT_EQ(sync.err, "Error: 1 of 1 downloads failed\n");
  EXPECT_NE(sync.out.find("ERROR: directory is a symbolic link: \"" + cache_ + "/byggnader\"\n"),
            std::string::npos)
      << sync.out;
  // The directory is checked before the archive is requested, so no data is fetched that could not
  // be stored.
  EXPECT_EQ(cat_.ArchiveRequests().size(), 0u);
  // The listing is unchanged: sync put no partial file or archive behind the link either.
  EXPECT_EQ(testsupport::ListTree(dir_ / "outside"),
            std::vector<std::string>{"byggnader_kn0114.gpkg"});
}

TEST_F(LantmaterietCommands, CacheClearRemovesWhatKilledRunsLeftButNotALiveWrite) {
  Configure();
  dir_.Write("cache/byggnader/.dv-0123456789abcdef.part", std::string(1000, 'p'));
  dir_.Write("cache/ortnamn/.dv-fedcba9876543210.part", std::string(24, 'p'));
  // A download in progress holds the lock on its partial file.
  const fs::path live = dir_.Write("cache/ortnamn/.dv-00000000aaaaaaaa.part", "growing");
  // The test plays the running download. O_CLOEXEC keeps the descriptor out of the programs
  // started below, which would otherwise share the open file and its lock.
  const int fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // flock locks belong to the open file, so the program, which opens the file itself, finds it
  // taken. LOCK_NB makes the test fail instead of hang if the lock cannot be had.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

  auto one = Run({"-v", "lantmateriet", "cache", "clear", "byggnader"});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  // Leftover partial files are removed and counted like GeoPackages. 1000 bytes are below 1024 and
  // therefore shown in B.
  EXPECT_EQ(one.out, "Removed: " + cache_ +
                         "/byggnader/.dv-0123456789abcdef.part\n"
                         "Cleared 1 files (1000 B)\n");
  EXPECT_FALSE(fs::exists(fs::path(cache_) / "byggnader"));
  // Only the 24 bytes of the abandoned file are counted; the locked one stays, and its directory
  // with it.
  auto rest = Run({"lantmateriet", "cache", "clear"});
  EXPECT_EQ(rest.out, "Cleared 1 files (24 B)\n");
  EXPECT_EQ(testsupport::ListTree(fs::path(cache_) / "ortnamn"),
            std::vector<std::string>{".dv-00000000aaaaaaaa.part"});
  ::close(fd);
  // Closing the descriptor released the lock, so the same file is now a leftover: "growing" is 7
  // bytes.
  auto after = Run({"lantmateriet", "cache", "clear"});
  EXPECT_EQ(after.out, "Cleared 1 files (7 B)\n");
}

// The counterpart to the run without credentials: there a failed collection lets the next one
// start and the exit status is 0, while a cancellation stops the walk and gives 1.
TEST_F(LantmaterietCommands, AnInterruptEndsTheWholeSyncAll) {
  testsupport::HttpServer slow;
  StacCatalogue hang;
  CatalogueItem stuck = Stuck(slow, "0114", "Seg");
  // The stuck item is in the collection that `sync-all` takes first, so the interrupt comes while
  // four others are still to do.
  hang.Add({"belagenhetsadresser", "Adresser", {stuck}});
  for (const char* c : {"byggnader", "fastighetsindelning", "ortnamn", "kommun-lan-rike"}) {
    // These would download quickly, so a walk that went on after the signal would leave requests
    // and headings for the checks below to find.
    hang.Add({c, c, {Archived("0114", "Snabb")}});
  }
  hang.Start();
  dir_.Write("dorvelanth.yaml", "lantmateriet:\n  stac_url: " + hang.BaseUrl() +
                                    "\n  download_dir: " + cache_ +
                                    "\n  username: a\n  password: b\n");
  RunOptions o;
  o.cwd = dir_.Str();
  o.clean_env = true;
  testsupport::Child child(
      {testsupport::ProgramPath(), "lantmateriet", "sync-all", "--download-only"}, o);
  ASSERT_TRUE(child.WaitForOutput("[1/1] 0114", 20s));
  std::this_thread::sleep_for(200ms);
  child.SendSignal(SIGINT);
  auto r = child.Wait(30s);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.err, "Error: syncing belagenhetsadresser: context canceled\n");
  EXPECT_EQ(r.out.find("=== [2/5]"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("All collections synced!"), std::string::npos) << r.out;
  // The stuck archive is on the slow host, so a request counted here could only belong to a later
  // collection.
  EXPECT_EQ(hang.ArchiveRequests().size(), 0u);
}

}  // namespace
}  // namespace dv::cli
