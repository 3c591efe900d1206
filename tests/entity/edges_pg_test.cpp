// The edges of the annual-report entities against real rows: linking rows through edges on
// create, loading neighbours eagerly (one statement per edge) and by traversal, telling an
// edge that was not loaded from one that holds nothing, clearing and re-linking edges, and
// leaving a transaction with a record.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>
#include <vector>

#include "entity/bvarsredovisningdownload_ops.h"
#include "entity/bvarsredovisningfile_ops.h"
#include "entity/bvarsredovisningparsed_ops.h"
#include "entity/client.h"
#include "entity/errors.h"
#include "support/entity_db.h"
#include "support/entity_samples.h"

namespace dv::entity {
namespace {

namespace f = bvarsredovisningfile;
namespace d = bvarsredovisningdownload;
namespace p = bvarsredovisningparsed;
using testsupport::EntityDB;

// Saves at once and throws on failure, because callers need the id for linking.
BvArsredovisningDownload Download(const Client& c, const std::string& name) {
  return c.bv_arsredovisning_download.Create()
      .SetZipFilename(name)
      .SetZipURL("https://example.invalid/" + name)
      .SetZipDate(testing::SampleTime(0))
      .SaveX(Context());
}

// Returns the builder unsaved, so that a test can add the file link and choose between SaveX,
// which throws, and Save, which returns the error.
BvArsredovisningParsedCreate Parsed(const Client& c, const std::string& uuid) {
  return c.bv_arsredovisning_parsed.Create()
      .SetOrgNr("5560000001")
      .SetFiscalYear("2023")
      .SetReportUUID(uuid);
}

// Shortens rows to what follows the ninth character of the org number, in the order given:
// 5560000002 and 5560000001 become "2,1". That makes sort order visible in one comparison. An org
// number shorter than nine characters would make substr throw.
std::string Orgs(const std::vector<BvArsredovisningFile>& rows) {
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : ",") + r.org_nr.substr(9);
  return out;
}

// One download with files 1 and 2, file 3 without download, a parsed row of file 1, and an
// empty download.
struct Family {
  BvArsredovisningDownload zip, empty;
  BvArsredovisningFile f1, f2, f3;
  BvArsredovisningParsed p1;

  // The order matters: files need the id of the saved download, and the parsed row needs the id of
  // f1. f1 is linked by record and f2 by id, so both setters are used. The records are copies from
  // the time of saving and do not follow later updates.
  explicit Family(const Client& c) {
    Context ctx;
    zip = Download(c, "a.zip");
    empty = Download(c, "b.zip");
    f1 = testing::NewFile(c.bv_arsredovisning_file, "5560000001").SetDownload(zip).SaveX(ctx);
    f2 = testing::NewFile(c.bv_arsredovisning_file, "5560000002").SetDownloadID(zip.id).SaveX(ctx);
    f3 = testing::NewFile(c.bv_arsredovisning_file, "5560000003").SaveX(ctx);
    p1 = Parsed(c, "u1").SetFile(f1).SaveX(ctx);
  }
};

TEST(Edges, CreateLinksRowsInEitherTable) {
  EntityDB t;
  Context ctx;
  Family fam(t.client);
  // The parsed row holds the key of this edge itself, so the saved record already carries the
  // file's id.
  EXPECT_EQ(fam.p1.bv_arsredovisning_file_parsed, std::optional<std::int64_t>(fam.f1.id));
  // A download made with its files links them in the files' table.
  auto f4 = testing::NewFile(t.client.bv_arsredovisning_file, "5560000004").SaveX(ctx);
  auto zip = t.client.bv_arsredovisning_download.Create()
                 .SetZipFilename("c.zip")
                 .SetZipURL("https://example.invalid/c.zip")
                 .SetZipDate(testing::SampleTime(2))
                 .AddFiles({f4})
                 .SaveX(ctx);
  EXPECT_EQ(t.db.Value("SELECT bv_arsredovisning_download_files FROM "
                       "bolagsverket.arsredovisning_files WHERE org_nr = '5560000004'"),
            std::to_string(zip.id));
  // A second parsed row for a file that has one: the column is unique.
  auto second = Parsed(t.client, "u2").SetFileID(fam.f1.id).Save(ctx);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().Is(ErrorKind::kConstraint));
  // 23505 is PostgreSQL's code for a unique violation, passed on from the database through the
  // constraint error.
  EXPECT_EQ(second.error().Code(), "23505");
}

TEST(Edges, EagerLoadingOneStatementPerEdge) {
  EntityDB t;
  Context ctx;
  Family fam(t.client);
  // Discards the inserts made by Family, so that the next call returns only the statements of the
  // query under test.
  t.TakeQueries();
  auto files =
      t.client.bv_arsredovisning_file.Query().WithDownload().WithParsed().Order(f::ByID()).AllX(ctx);
  ASSERT_EQ(files.size(), 3u);
  const auto q = t.TakeQueries();
  // One statement for the files, one for the downloads and one for the parsed rows, although there
  // are three files. The indexing below relies on this count, hence ASSERT.
  ASSERT_EQ(q.size(), 3u);
  // The main statement reads the key column; the parsed rows bring theirs.
  EXPECT_NE(q[0].find("\"arsredovisning_files\".\"bv_arsredovisning_download_files\" FROM"),
            std::string::npos)
      << q[0];
  // f1 and f2 share a download and f3 has none, so the keys shrink to a single id.
  EXPECT_NE(q[1].find("FROM \"bolagsverket\".\"arsredovisning_downloads\" WHERE "
                      "\"arsredovisning_downloads\".\"id\" IN ($1)"),
            std::string::npos)
      << q[1];
  // Here the key is on the neighbour's side. Whether a file has a parsed row is not known
  // beforehand, so the ids of all three files are asked for.
  EXPECT_NE(
      q[2].find("\"arsredovisning_parsed\".\"bv_arsredovisning_file_parsed\" FROM "
                "\"bolagsverket\".\"arsredovisning_parsed\" WHERE "
                "\"arsredovisning_parsed\".\"bv_arsredovisning_file_parsed\" IN ($1, $2, $3)"),
      std::string::npos)
      << q[2];

  // Ordering by id puts f1, f2 and f3 at indexes 0, 1 and 2.
  ASSERT_TRUE(files[0].edges.download);
  EXPECT_EQ(files[0].edges.download->zip_url, "https://example.invalid/a.zip");
  EXPECT_EQ(files[0].edges.DownloadOrErr().value()->id, fam.zip.id);
  EXPECT_EQ(files[0].edges.ParsedOrErr().value()->report_uuid, "u1");
  // Files of one download share it.
  EXPECT_EQ(files[1].edges.download.get(), files[0].edges.download.get());
  // Loaded but empty: not found, with the neighbour's label.
  auto none = files[1].edges.ParsedOrErr();
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(none.error().Message(), "entity: bv_arsredovisning_parsed not found");
  // f3 has no key at all, yet the edge was asked for, so the answer is not found rather than not
  // loaded.
  EXPECT_EQ(files[2].edges.DownloadOrErr().error().Message(),
            "entity: bv_arsredovisning_download not found");

  // Not asked for: not loaded, although the key is there.
  auto plain = t.client.bv_arsredovisning_file.Get(ctx, fam.f1.id).value();
  auto unloaded = plain.edges.DownloadOrErr();
  ASSERT_FALSE(unloaded.ok());
  EXPECT_TRUE(unloaded.error().Is(ErrorKind::kNotLoaded));
  EXPECT_EQ(unloaded.error().Message(), "entity: download edge was not loaded");
}

TEST(Edges, LoadingListsNestedAndRefined) {
  EntityDB t;
  Context ctx;
  Family fam(t.client);
  auto zips = t.client.bv_arsredovisning_download.Query()
                  .WithFiles([](BvArsredovisningFileQuery& q) {
                    q.Order(f::ByOrgNr(sql::OrderDesc())).WithParsed();
                  })
                  .Order(d::ByID())
                  .AllX(ctx);
  ASSERT_EQ(zips.size(), 2u);
  // Descending org number puts f2 before f1, so the refinement's order survives the distribution
  // of files to their downloads.
  EXPECT_EQ(Orgs(zips[0].edges.FilesOrErr().value()), "2,1");
  // Index 1 is f1 because of that descending order. Its own parsed row was loaded by the nested
  // WithParsed.
  EXPECT_EQ(zips[0].edges.files[1].edges.ParsedOrErr().value()->id, fam.p1.id);
  // A download without files has an empty, loaded list.
  auto empty = zips[1].edges.FilesOrErr();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(
      t.client.bv_arsredovisning_download.Query().FirstX(ctx)->edges.FilesOrErr().error().Message(),
      "entity: files edge was not loaded");

  // The eager query's own conditions leave neighbours out without error.
  auto only_one = t.client.bv_arsredovisning_download.Query()
                      .Where(d::ID(fam.zip.id))
                      .WithFiles([&](auto& q) { q.Where(f::OrgNr("5560000002")); })
                      .OnlyX(ctx);
  EXPECT_EQ(Orgs(only_one.edges.files), "2");

  // The other way round along the one-to-one edge.
  auto p = t.client.bv_arsredovisning_parsed.Query().WithFile().OnlyX(ctx);
  EXPECT_EQ(p.edges.FileOrErr().value()->org_nr, "5560000001");
}

TEST(Edges, NoKeysNoRowsNoSecondStatement) {
  EntityDB t;
  Context ctx;
  auto none = t.client.bv_arsredovisning_file.Query().WithDownload().WithParsed().AllX(ctx);
  EXPECT_TRUE(none.empty());
  // With no files there are no keys to look up, so neither of the two requested edges costs a
  // statement.
  EXPECT_EQ(t.TakeQueries().size(), 1u);

  testing::NewFile(t.client.bv_arsredovisning_file, "5560000001").ExecX(ctx);
  t.TakeQueries();
  auto files = t.client.bv_arsredovisning_file.Query().WithDownload().AllX(ctx);
  EXPECT_EQ(t.TakeQueries().size(), 1u);  // no file has a download key
  ASSERT_EQ(files.size(), 1u);
  // Slot 0 stands for the download edge and slot 1 for the parsed edge. The download edge counts
  // as loaded although no statement ran for it, which is what makes the next line answer not
  // found; the parsed edge was not asked for.
  EXPECT_TRUE(files[0].edges.loaded_types[0]);
  EXPECT_TRUE(files[0].edges.DownloadOrErr().error().Is(ErrorKind::kNotFound));
  EXPECT_FALSE(files[0].edges.loaded_types[1]);
}

TEST(Edges, AQueryRunTwiceLoadsTheNeighboursOfItsNewRows) {
  EntityDB t;
  Context ctx;
  Family fam(t.client);
  // The builder is kept in a variable and run twice. Conditions that the first run needs for its
  // neighbours must not stay in it.
  auto q = t.client.bv_arsredovisning_file.Query().WithDownload().Order(f::ByID());
  EXPECT_EQ(q.AllX(ctx).size(), 3u);
  auto other = Download(t.client, "c.zip");
  testing::NewFile(t.client.bv_arsredovisning_file, "5560000004").SetDownload(other).ExecX(ctx);
  auto again = q.AllX(ctx);
  // The second run needs the downloads a.zip and c.zip. Were the key list of the first run still
  // in force, only a.zip would be found and the fourth file would have no download.
  ASSERT_EQ(again.size(), 4u);
  ASSERT_TRUE(again[3].edges.download);
  EXPECT_EQ(again[3].edges.download->id, other.id);
  EXPECT_EQ(again[0].edges.download->id, fam.zip.id);
}

TEST(Edges, EagerLoadsRunInsideTheTargetsInterceptorsAsTheLoadingOperation) {
  EntityDB t;
  Context ctx;
  Family fam(t.client);
  std::vector<std::string> seen;
  // Registered after Family and on downloads only, so it sees neither the inserts nor the query
  // for files.
  t.client.bv_arsredovisning_download.Intercept(
      InterceptFunc([&seen](QueryHandler next) -> QueryHandler {
        return [&seen, next](const Context& c, QueryBuilder& q) -> Result<Value> {
          seen.push_back(q.Ctx().op + " " + q.Ctx().type);
          return next(c, q);
        };
      }));
  auto first = t.client.bv_arsredovisning_file.Query().Order(f::ByID()).WithDownload().FirstX(ctx);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->edges.download->id, fam.zip.id);
  // One entry: the eager load reports First, the operation of the outer query, together with the
  // neighbour's type. An interceptor that tells operations apart therefore sees the caller's
  // operation, not a plain All.
  EXPECT_EQ(seen, std::vector<std::string>{"First BvArsredovisningDownload"});
}

TEST(Edges, TraversalFromARecord) {
  EntityDB t;
  Context ctx;
  Family fam(t.client);
  const auto& files = t.client.bv_arsredovisning_file;
  EXPECT_EQ(files.QueryDownload(fam.f1).OnlyX(ctx).id, fam.zip.id);
  // f3 has no download key and f2 below has no parsed row; a traversal over a missing link is an
  // empty query, not an error.
  EXPECT_FALSE(files.QueryDownload(fam.f3).ExistX(ctx));
  EXPECT_EQ(files.QueryParsed(fam.f1).OnlyX(ctx).id, fam.p1.id);
  EXPECT_FALSE(files.QueryParsed(fam.f2).ExistX(ctx));
  EXPECT_EQ(
      Orgs(t.client.bv_arsredovisning_download.QueryFiles(fam.zip).Order(f::ByOrgNr()).AllX(ctx)),
      "1,2");
  EXPECT_EQ(t.client.bv_arsredovisning_parsed.QueryFile(fam.p1).OnlyX(ctx).id, fam.f1.id);
  // The record forwards to its client; a record read from the database as well.
  EXPECT_EQ(fam.p1.QueryFile().OnlyX(ctx).org_nr, "5560000001");
  auto read = files.Get(ctx, fam.f2.id).value();
  EXPECT_EQ(read.QueryDownload().OnlyX(ctx).zip_filename, "a.zip");

  // Only the statement texts matter from here on; the rows returned by the two traversals are
  // ignored.
  t.TakeQueries();
  files.QueryDownload(fam.f1).AllX(ctx);
  files.QueryParsed(fam.f1).AllX(ctx);
  const auto q = t.TakeQueries();
  ASSERT_EQ(q.size(), 2u);
  // The prefix is 16 characters long with its trailing space. The column list after it is skipped
  // by searching for the first FROM.
  EXPECT_EQ(q[0].substr(0, 16), "SELECT DISTINCT ");
  // The download key is in the files row, so the statement fetches it through a subselect by file
  // id and does not use the key held in the record.
  EXPECT_EQ(q[0].substr(q[0].find(" FROM ")),
            " FROM \"bolagsverket\".\"arsredovisning_downloads\" JOIN (SELECT "
            "\"arsredovisning_files\".\"bv_arsredovisning_download_files\" FROM "
            "\"bolagsverket\".\"arsredovisning_files\" WHERE \"arsredovisning_files\".\"id\" = $1) "
            "AS \"t1\" ON \"arsredovisning_downloads\".\"id\" = "
            "\"t1\".\"bv_arsredovisning_download_files\"");
  // The parsed row itself holds the file's id, so a plain condition is enough and no join is
  // needed.
  EXPECT_EQ(q[1].substr(q[1].find(" FROM ")),
            " FROM \"bolagsverket\".\"arsredovisning_parsed\" WHERE "
            "\"arsredovisning_parsed\".\"bv_arsredovisning_file_parsed\" = $1");
}

TEST(Edges, TraversalFromAQuery) {
  EntityDB t;
  Context ctx;
  Family fam(t.client);
  // Kept in a variable because the traversal built from it is affected by conditions added to it
  // later, as shown further down.
  auto source =
      t.client.bv_arsredovisning_file.Query().Where(f::OrgNrIn({"5560000001", "5560000002"}));
  // Each check below runs on a clone, so that settings such as Unique or Select do not carry over
  // to the next one.
  auto zips = source.QueryDownload();
  // Both files point to one download: it comes once.
  EXPECT_EQ(zips.Clone().AllX(ctx).size(), 1u);
  // The count is distinct as well; counting joined rows would give 2.
  EXPECT_EQ(zips.Clone().CountX(ctx), 1);
  EXPECT_EQ(zips.Clone().IDsX(ctx), std::vector<std::int64_t>{fam.zip.id});
  // Without distinct the join yields one row per source file, so the same download id comes twice.
  EXPECT_EQ(zips.Clone().Unique(false).IDsX(ctx).size(), 2u);
  // A select over the traversal is not distinct unless asked.
  EXPECT_EQ(zips.Clone().Select(d::kFieldZipFilename).StringsX(ctx),
            (std::vector<std::string>{"a.zip", "a.zip"}));
  EXPECT_EQ(zips.Clone().Unique(true).Select(d::kFieldZipFilename).StringsX(ctx),
            (std::vector<std::string>{"a.zip"}));

  // The traversal refers to the source query itself.
  source.Where(f::OrgNr("5560000003"));
  // The new condition contradicts the earlier list of org numbers 1 and 2, so no file is left to
  // lead to a download. The traversal was made before the condition was added and still obeys it.
  EXPECT_FALSE(zips.Clone().ExistX(ctx));

  t.TakeQueries();
  auto chained = t.client.bv_arsredovisning_download.Query()
                     .Where(d::ZipFilename("a.zip"))
                     .QueryFiles()
                     .Where(f::OrgNr("5560000001"))
                     .QueryParsed()
                     .AllX(ctx);
  ASSERT_EQ(chained.size(), 1u);
  EXPECT_EQ(chained[0].id, fam.p1.id);
  const auto q = t.TakeQueries();
  // Three entities are crossed in a single statement; no ids are fetched in between.
  ASSERT_EQ(q.size(), 1u);
  // The source queries nest as subselects. Arguments are numbered in the order of the text, so the
  // innermost condition on the zip name gets $1 and the one on the org number $2. Both levels use
  // the alias t1 without clashing, since each is visible only in its own select.
  EXPECT_EQ(q[0].substr(q[0].find(" FROM ")),
            " FROM \"bolagsverket\".\"arsredovisning_parsed\" JOIN (SELECT "
            "\"arsredovisning_files\".\"id\" FROM \"bolagsverket\".\"arsredovisning_files\" JOIN "
            "(SELECT \"arsredovisning_downloads\".\"id\" FROM "
            "\"bolagsverket\".\"arsredovisning_downloads\" WHERE "
            "\"arsredovisning_downloads\".\"zip_filename\" = $1) AS \"t1\" ON "
            "\"arsredovisning_files\".\"bv_arsredovisning_download_files\" = \"t1\".\"id\" WHERE "
            "\"arsredovisning_files\".\"org_nr\" = $2) AS \"t1\" ON "
            "\"arsredovisning_parsed\".\"bv_arsredovisning_file_parsed\" = \"t1\".\"id\"");
}

TEST(Edges, ClearAndRelink) {
  EntityDB t;
  Context ctx;
  Family fam(t.client);
  const auto& files = t.client.bv_arsredovisning_file;
  // The update returns a new record with the key cleared, while fam.f2 keeps the old key in
  // memory.
  auto f2 = files.UpdateOne(fam.f2).ClearDownload().SaveX(ctx);
  EXPECT_FALSE(f2.bv_arsredovisning_download_files);
  // Passing the outdated fam.f2 still works: the traversal goes by its id and reads the link from
  // the database.
  EXPECT_FALSE(files.QueryDownload(fam.f2).ExistX(ctx));
  auto other = Download(t.client, "c.zip");
  files.UpdateOneID(fam.f2.id).SetDownload(other).ExecX(ctx);
  EXPECT_EQ(files.QueryDownload(fam.f2).OnlyX(ctx).id, other.id);

  // A parsed row that belongs to another file is refused, and nothing changes.
  auto taken = files.UpdateOne(fam.f2).SetParsedID(fam.p1.id).SetPageCount(9).Save(ctx);
  ASSERT_FALSE(taken.ok());
  EXPECT_TRUE(taken.error().Is(ErrorKind::kConstraint));
  EXPECT_EQ(taken.error().Message(),
            "entity: constraint failed: one of [" + std::to_string(fam.p1.id) +
                "] is already connected to a different bv_arsredovisning_file_parsed");
  // p1 still belongs to f1, and the page count is still 0 although the refused update also set it
  // to 9. The update takes effect as a whole or not at all.
  EXPECT_EQ(files.QueryParsed(fam.f1).OnlyX(ctx).id, fam.p1.id);
  EXPECT_EQ(files.GetX(ctx, fam.f2.id).page_count, 0);
  // Released by its file, it can be linked to another.
  files.UpdateOne(fam.f1).ClearParsed().ExecX(ctx);
  // Works only after the clearing above; before it, the same link was refused. That fam.p1 still
  // names f1 in memory does not matter.
  files.UpdateOne(fam.f2).SetParsed(fam.p1).ExecX(ctx);
  EXPECT_EQ(files.QueryParsed(fam.f2).OnlyX(ctx).id, fam.p1.id);
  EXPECT_FALSE(files.QueryParsed(fam.f1).ExistX(ctx));
  // One parsed row cannot go to several files.
  auto many =
      files.Update().Where(f::IDIn({fam.f1.id, fam.f3.id})).SetParsedID(fam.p1.id).Save(ctx);
  // Two files match the predicate, but a parsed row has one key column and can point to only one
  // of them.
  ASSERT_FALSE(many.ok());
  // The ids in the order the database found them.
  EXPECT_TRUE(
      many.error().Message() == fmt::format("unable to link FK edge to more than 1 node: [{} {}]",
                                            fam.f1.id, fam.f3.id) ||
      many.error().Message() ==
          fmt::format("unable to link FK edge to more than 1 node: [{} {}]", fam.f3.id, fam.f1.id))
      << many.error().Message();

  // The files of a download: removed, added, all cleared.
  const auto& zips = t.client.bv_arsredovisning_download;
  // At this point f1 is on a.zip, f2 on c.zip and f3 on none. Adding f3 leaves f1 where it is,
  // which gives "1,3".
  zips.UpdateOne(fam.zip).AddFileIDs({fam.f3.id}).ExecX(ctx);
  EXPECT_EQ(Orgs(zips.QueryFiles(fam.zip).Order(f::ByOrgNr()).AllX(ctx)), "1,3");
  zips.UpdateOne(fam.zip).RemoveFiles({fam.f1}).ExecX(ctx);
  EXPECT_EQ(Orgs(zips.QueryFiles(fam.zip).AllX(ctx)), "3");
  zips.UpdateOne(fam.zip).ClearFiles().ExecX(ctx);
  EXPECT_FALSE(zips.QueryFiles(fam.zip).ExistX(ctx));
  // Counts over the whole table, to show that clearing the files of one download leaves those of
  // another alone.
  EXPECT_EQ(t.db.Value("SELECT count(*) FROM bolagsverket.arsredovisning_files WHERE "
                       "bv_arsredovisning_download_files IS NOT NULL"),
            "1");  // f2, on the other download
}

TEST(Edges, UnwrapLeavesTheTransaction) {
  EntityDB t;
  Context ctx;
  testing::NewFile(t.client.bv_arsredovisning_file, "5560000001").ExecX(ctx);
  auto outside = t.client.bv_arsredovisning_file.Query().OnlyX(ctx);
  // Written out instead of using EXPECT_THROW because the message is checked too; ADD_FAILURE
  // catches the case where nothing is thrown.
  try {
    outside.Unwrap();
    ADD_FAILURE() << "a record read outside a transaction was unwrapped";
  } catch (const ErrorException& e) {
    EXPECT_EQ(e.error().Message(), "entity: BvArsredovisningFile is not a transactional entity");
  }

  auto tx = t.client.Tx(ctx);
  ASSERT_TRUE(tx.ok());
  // Two records of the same row, both read through the transaction, differ only in that one is
  // unwrapped before the commit.
  auto kept = tx->bv_arsredovisning_file.Query().OnlyX(ctx);
  auto unwrapped = tx->bv_arsredovisning_file.Query().OnlyX(ctx);
  // Unwrap changes the record in place and returns a reference to it, not a copy.
  EXPECT_EQ(&unwrapped.Unwrap(), &unwrapped);
  ASSERT_TRUE(tx->Commit().ok());
  // The unwrapped record works on after the transaction; the other stays bound to it.
  EXPECT_TRUE(unwrapped.Update().SetPageCount(5).Exec(ctx).ok());
  EXPECT_EQ(t.db.Value("SELECT page_count FROM bolagsverket.arsredovisning_files"), "5");
  // This record still writes through the transaction, which has ended, so the update fails.
  EXPECT_FALSE(kept.Update().SetPageCount(6).Exec(ctx).ok());
}

TEST(Edges, JSONFormOfRecordsAndTheirNeighbours) {
  EntityDB t;
  Context ctx;
  Family fam(t.client);
  // Select narrows the columns of the neighbours. Their id is written even though it was not
  // named, while amendment_seq was selected and does not appear in the expected text.
  auto file = t.client.bv_arsredovisning_file.Query()
                  .Where(f::ID(fam.f1.id))
                  .WithDownload([](auto& q) { q.Select(d::kFieldZipFilename); })
                  .WithParsed([](auto& q) { q.Select(p::kFieldReportUUID, p::kFieldAmendmentSeq); })
                  .OnlyX(ctx);
  // The times differ from run to run, so the expected text is built from the loaded record.
  const std::string created = common::FormatRfc3339(file.created_at, true);
  const std::string updated = common::FormatRfc3339(file.updated_at, true);
  // Doubled braces are literal ones for fmt. The text has no page_count, which is 0, and no
  // download key, though f1 has one: the link shows only under "edges".
  EXPECT_EQ(file.JSON(),
            fmt::format(R"({{"id":{},"org_nr":"5560000001","fiscal_year":"2023",)"
                        R"("pdf_filename":"5560000001_2023.xhtml",)"
                        R"("storage_path":"/reports/5560000001/2023","parse_status":"pending",)"
                        R"("created_at":"{}","updated_at":"{}","edges":{{)"
                        R"("download":{{"id":{},"zip_filename":"a.zip","edges":{{}}}},)"
                        R"("parsed":{{"id":{},"report_uuid":"u1","edges":{{}}}}}}}})",
                        fam.f1.id, created, updated, fam.zip.id, fam.p1.id));
  // Nothing loaded: "edges" is written all the same; an entity without edges has none.
  BvArsredovisningFile zero;
  // A default record has no field worth writing, not even an id.
  EXPECT_EQ(zero.JSON(), R"({"edges":{}})");
  EXPECT_EQ(BvCompany().JSON(), "{}");
}

}  // namespace
}  // namespace dv::entity
