// Creating rows, one and in bulk, against a migrated database: defaults, the clock's defaults
// read per row, required fields, validators in declaration order with their messages, the
// enumeration check, constraint violations told by SQLSTATE, and every entity's fields
// written and read back through the same generic runtime, in full and with only the required
// fields set.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "entity/bvarsredovisningdownload_ops.h"
#include "entity/bvarsredovisningfile_ops.h"
#include "entity/client.h"
#include "entity/create.h"
#include "entity/entity_client.h"
#include "entity/errors.h"
#include "entity/query.h"
#include "entity/record.h"
#include "entity/scbforetagapi_ops.h"
#include "entity/schema/entities.h"
#include "support/entity_db.h"
#include "support/entity_samples.h"

namespace dv::entity {
namespace {

using testsupport::EntityDB;

// Returns a filled but unsaved builder. Organisation number and year are parameters because the
// table has a unique index on the pair, and the tests need both distinct and clashing rows.
BvArsredovisningFileCreate File(const Client& c, const std::string& org, const std::string& year) {
  return testing::NewFile(c.bv_arsredovisning_file, org, year);
}

TEST(Create, RequiredFieldsAndDefaults) {
  EntityDB t;
  Context ctx;
  // The clock is read on both sides of the save. The checks below deny "before" instead of asking
  // for "after", so a time equal to either reading passes.
  const auto before = schema::Now();
  auto r = File(t.client, "5560001234", "2023").Save(ctx);
  const auto after = schema::Now();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_GT(r->id, 0);
  EXPECT_FALSE(r->has_text);
  EXPECT_EQ(r->parse_status, bvarsredovisningfile::kParseStatusPending);
  // The size was not given, so its column is NULL while the record shows 0. The SQL below is what
  // tells the two apart.
  EXPECT_EQ(r->file_size_bytes, 0);
  EXPECT_TRUE(r->error_message.empty());
  EXPECT_TRUE(r->parsed_at.IsZero());
  EXPECT_FALSE(r->created_at.Before(before));
  EXPECT_FALSE(after.Before(r->updated_at));
  // Three facts come back as one string. In SQL, joining with NULL gives NULL, so the size goes in
  // as an IS NULL test and not as a value.
  EXPECT_EQ(t.db.Value("SELECT parse_status || ',' || has_text || ',' || "
                       "(file_size_bytes IS NULL) FROM bolagsverket.arsredovisning_files"),
            "pending,false,true");
  // The record holds what the row holds.
  auto back = t.client.bv_arsredovisning_file.Get(ctx, r->id);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  // PostgreSQL keeps times to the microsecond. The record returned by Save must hold no finer
  // value, or it would differ from the row read back.
  EXPECT_TRUE(back->created_at.SameInstant(r->created_at));
  EXPECT_TRUE(back->updated_at.SameInstant(r->updated_at));
  // Two statements are expected, the insert and the Get. The SELECT sent through t.db in between
  // is not recorded.
  const auto q = t.TakeQueries();
  ASSERT_EQ(q.size(), 2u);
  // The columns are the four fields the helper fills and the four that took a default. Fields left
  // unset are not named at all, so the database stores NULL for them.
  EXPECT_EQ(q[0],
            "INSERT INTO \"bolagsverket\".\"arsredovisning_files\" (\"org_nr\", \"fiscal_year\", "
            "\"pdf_filename\", \"storage_path\", \"has_text\", \"parse_status\", \"created_at\", "
            "\"updated_at\") VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING \"id\"");
  // Get reads the row by id as a query for exactly one.
  EXPECT_EQ(q[1].substr(q[1].find(" FROM ")),
            " FROM \"bolagsverket\".\"arsredovisning_files\" WHERE "
            "\"arsredovisning_files\".\"id\" = $1 LIMIT 2");
}

TEST(Create, CallerValuesStayAndNillableSettersOnlySetWhatIsGiven) {
  EntityDB t;
  Context ctx;
  const auto created = testing::SampleTime(-20000);
  // An empty optional counts as not calling the setter: updated_at still gets the clock's time and
  // error_message stays NULL, while 12 is stored as given.
  auto r = File(t.client, "5560001234", "2023")
               .SetCreatedAt(created)
               .SetNillableUpdatedAt(std::nullopt)
               .SetNillablePageCount(12)
               .SetNillableErrorMessage(std::nullopt)
               .Save(ctx);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(r->created_at.SameInstant(created));
  EXPECT_FALSE(r->updated_at.IsZero());
  EXPECT_EQ(r->page_count, 12);
  // The epoch is compared as text, so the whole seconds and all six digits of the fraction must
  // survive the trip to the database.
  EXPECT_EQ(t.db.Value("SELECT extract(epoch FROM created_at)::text || '|' || page_count || '|' "
                       "|| (error_message IS NULL) FROM bolagsverket.arsredovisning_files"),
            std::to_string(created.seconds) + ".123456|12|true");
}

TEST(Create, ValidatorsInDeclarationOrderBeforeAnyStatement) {
  EntityDB t;
  Context ctx;
  const std::string prefix = "entity: validator failed for field ";
  struct Case {
    // Applied to a builder that is already valid, so the changed field is the sole reason for a
    // refusal.
    std::function<void(BvArsredovisningFileCreate&)> change;
    std::string field;  // empty: passes
    std::string message;
  };
  const Case cases[] = {
      {[](auto& b) { b.SetOrgNr("1234567890123"); }, "org_nr",
       prefix + "\"BvArsredovisningFile.org_nr\": value is greater than the required length"},
      // Lengths count bytes: six two-byte letters are 12 bytes, one more is 13.
      {[](auto& b) { b.SetOrgNr("\xC3\xA5\xC3\xA4\xC3\xB6\xC3\xA5\xC3\xA4\xC3\xB6"); }, "", ""},
      {[](auto& b) { b.SetOrgNr("\xC3\xA5\xC3\xA4\xC3\xB6\xC3\xA5\xC3\xA4\xC3\xB6x"); }, "org_nr",
       prefix + "\"BvArsredovisningFile.org_nr\": value is greater than the required length"},
      {[](auto& b) { b.SetOrgNr(""); }, "org_nr",
       prefix + "\"BvArsredovisningFile.org_nr\": value is less than the required length"},
      {[](auto& b) { b.SetFiscalYear(""); }, "", ""},  // no emptiness test
      {[](auto& b) { b.SetPdfFilename(""); }, "pdf_filename",
       prefix + "\"BvArsredovisningFile.pdf_filename\": value is less than the required length"},
      {[](auto& b) { b.SetStoragePath(std::string(501, 'p')); }, "storage_path",
       prefix + "\"BvArsredovisningFile.storage_path\": value is greater than the required length"},
      {[](auto& b) { b.SetParseStatus(bvarsredovisningfile::ParseStatus("archived")); },
       "parse_status",
       prefix + "\"BvArsredovisningFile.parse_status\": bvarsredovisningfile: invalid enum value "
                "for parse_status field: \"archived\""},
      {[](auto& b) { b.SetParseStatus(bvarsredovisningfile::ParseStatus("")); }, "parse_status",
       prefix + "\"BvArsredovisningFile.parse_status\": bvarsredovisningfile: invalid enum value "
                "for parse_status field: \"\""},
      {[](auto& b) { b.SetErrorMessage(std::string(1001, 'e')); }, "error_message",
       prefix + "\"BvArsredovisningFile.error_message\": value is greater than the required "
                "length"},
      // The first failing field in declaration order is reported.
      {[](auto& b) { b.SetErrorMessage(std::string(1001, 'e')).SetOrgNr(""); }, "org_nr",
       prefix + "\"BvArsredovisningFile.org_nr\": value is less than the required length"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The number grows with each case (5560001000, 5560001001 and so on), so a row saved by a
    // passing case cannot clash with a later one on the unique index.
    auto b = File(t.client, "556000" + std::to_string(1000 + n), "2023");
    ++n;
    c.change(b);
    // Cleared just before the save, so whatever is recorded afterwards was sent by this case.
    t.rec->Reset();
    auto r = b.Save(ctx);
    if (c.field.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().Message(), c.message);
    EXPECT_TRUE(r.error().Is(ErrorKind::kValidation));
    EXPECT_EQ(r.error().Field(), c.field);
    // The refusal comes from the validators and not from the database: no query was sent.
    EXPECT_TRUE(t.TakeQueries().empty()) << c.message;
  }
}

TEST(Create, MissingRequiredFieldsNameTheFirst) {
  EntityDB t;
  // Both org_nr and fiscal_year are missing, and the error names just the first.
  auto r = t.client.bv_arsredovisning_file.Create().SetPdfFilename("x").SetStoragePath("y").Save(
      Context());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "entity: missing required field \"BvArsredovisningFile.org_nr\"");
  EXPECT_EQ(r.error().Field(), "org_nr");
  EXPECT_TRUE(r.error().Is(ErrorKind::kValidation));
}

TEST(Create, ConstraintViolationsAreToldBySQLState) {
  EntityDB t;
  Context ctx;
  ASSERT_TRUE(File(t.client, "5560001234", "2023").Exec(ctx).ok());
  // The same organisation and year again, which breaks the unique index over the two columns.
  auto dup = File(t.client, "5560001234", "2023").Save(ctx);
  ASSERT_FALSE(dup.ok());
  EXPECT_TRUE(dup.error().Is(ErrorKind::kConstraint));
  EXPECT_EQ(dup.error().Message(),
            "entity: constraint failed: ERROR: duplicate key value violates unique constraint "
            "\"bvarsredovisningfile_org_nr_fiscal_year\" (SQLSTATE 23505)");
  // The full message puts "entity: constraint failed: " in front of the server's text;
  // CauseMessage gives that text without the prefix.
  EXPECT_EQ(dup.error().CauseMessage(),
            "ERROR: duplicate key value violates unique constraint "
            "\"bvarsredovisningfile_org_nr_fiscal_year\" (SQLSTATE 23505)");
  // A download that does not exist: a foreign-key violation.
  auto fk = File(t.client, "5560009999", "2023").SetDownloadID(424242).Save(ctx);
  // The organisation number is new, so the unique index plays no part and code 23503 comes from
  // the missing download.
  ASSERT_FALSE(fk.ok());
  EXPECT_TRUE(fk.error().Is(ErrorKind::kConstraint));
  EXPECT_EQ(fk.error().Code(), "23503");
  // Just the first file is stored; neither refused insert left a row.
  EXPECT_EQ(t.db.Value("SELECT count(*) FROM bolagsverket.arsredovisning_files"), "1");

  // The kinds by the server's SQLSTATE: a NOT NULL violation is not a constraint violation,
  // a check violation is.
  t.db.Exec("CREATE TABLE public.checked (n int NOT NULL CHECK (n > 0))");
  // Sent straight through the driver with no entity in between, so IsConstraintViolation is tried
  // on the driver's own error.
  auto null_ins = t.pg->Exec(ctx, "INSERT INTO public.checked (n) VALUES (NULL)", {});
  ASSERT_FALSE(null_ins.ok());
  EXPECT_EQ(null_ins.error().Code(), "23502");
  EXPECT_FALSE(IsConstraintViolation(null_ins.error()));
  // The value -1 passes NOT NULL and fails n > 0, which leaves the check as the only rule broken.
  auto check = t.pg->Exec(ctx, "INSERT INTO public.checked (n) VALUES ($1)", {sql::Arg::Int(-1)});
  ASSERT_FALSE(check.ok());
  EXPECT_TRUE(IsConstraintViolation(check.error()));
  // Wording alone is not enough: an error that reads like a unique violation but came from no
  // server is not taken for one.
  EXPECT_FALSE(IsConstraintViolation(MakeError("violates unique constraint \"x\"")));
}

TEST(Create, EdgesStoredInThisTableAndInAnother) {
  EntityDB t;
  Context ctx;
  auto download = t.client.bv_arsredovisning_download.Create()
                      .SetZipFilename("a.zip")
                      .SetZipURL("https://example.invalid/a.zip")
                      .SetZipDate(testing::SampleTime(0))
                      .Save(ctx);
  ASSERT_TRUE(download.ok()) << download.error().Message();
  // The link is a column of the file's own table, so from this side it is stored with the file's
  // insert.
  auto f = File(t.client, "5560001234", "2023").SetDownload(*download).Save(ctx);
  ASSERT_TRUE(f.ok()) << f.error().Message();
  EXPECT_EQ(f->bv_arsredovisning_download_files, std::optional<std::int64_t>(download->id));
  EXPECT_EQ(t.db.Value("SELECT bv_arsredovisning_download_files FROM "
                       "bolagsverket.arsredovisning_files"),
            std::to_string(download->id));
  // A download whose files are given: their rows are linked in the same transaction.
  t.rec->Reset();
  // From this side the link lies in the other table. The file rows need the new download's id, so
  // linking them is a separate step after its insert, and both must succeed or fail together.
  auto d2 = t.client.bv_arsredovisning_download.Create()
                .SetZipFilename("b.zip")
                .SetZipURL("https://example.invalid/b.zip")
                .SetZipDate(testing::SampleTime(1))
                .AddFiles({*f})
                .Save(ctx);
  ASSERT_FALSE(d2.ok());  // the file already belongs to the first download
  EXPECT_TRUE(d2.error().Is(ErrorKind::kConstraint));
  EXPECT_EQ(d2.error().Message(),
            "entity: constraint failed: one of [" + std::to_string(f->id) +
                "] is already connected to a different bv_arsredovisning_download_files");
  // Only a.zip is left: the rollback also removed the b.zip row, although what failed was linking
  // the file.
  EXPECT_EQ(t.db.Value("SELECT count(*) FROM bolagsverket.arsredovisning_downloads"), "1");
  const auto st = t.rec->Statements();
  ASSERT_FALSE(st.empty());
  EXPECT_EQ(st.front().kind, sql::RecordedStatement::Kind::kBegin);
  EXPECT_EQ(st.back().kind, sql::RecordedStatement::Kind::kRollback);
}

TEST(CreateBulk, NothingToInsertSendsNothing) {
  EntityDB t;
  auto none = t.client.bv_arsredovisning_file.CreateBulk({}).Save(Context());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // The callback fails the test if it is called, so this also shows that an empty input calls it
  // for no row.
  auto mapped = t.client.bv_arsredovisning_file
                    .MapCreateBulk(std::vector<int>{}, [](auto&, std::size_t) { FAIL(); })
                    .Save(Context());
  ASSERT_TRUE(mapped.ok());
  EXPECT_TRUE(mapped->empty());
  // Statements() also records the start and end of transactions, so an empty list rules out an
  // empty transaction as well.
  EXPECT_TRUE(t.rec->Statements().empty());
}

TEST(CreateBulk, OneStatementInBuilderOrderWithNullForUnsetColumns) {
  EntityDB t;
  Context ctx;
  std::vector<std::size_t> seen;
  const std::vector<std::string> orgs{"5560000001", "5560000002", "5560000003"};
  auto bulk = t.client.bv_arsredovisning_file.MapCreateBulk(orgs, [&](auto& b, std::size_t i) {
    seen.push_back(i);
    b.SetOrgNr(orgs[i]).SetFiscalYear("2024").SetPdfFilename("f").SetStoragePath("p");
    // One row with an error message is enough to bring that column into the statement for all
    // three rows.
    if (i == 0) b.SetErrorMessage("first only");
  });
  // Checked before Save: MapCreateBulk calls the callback at once, in input order, and not when
  // the rows are sent.
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2}));
  auto r = bulk.Save(ctx);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->size(), 3u);
  // The ids returned by the database are matched to the builders by position, so they rise in
  // builder order and each record keeps its own organisation number.
  EXPECT_LT((*r)[0].id, (*r)[1].id);
  EXPECT_LT((*r)[1].id, (*r)[2].id);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*r)[i].org_nr, orgs[i]);
  // coalesce turns NULL into a visible marker, so an unset column cannot be mistaken for an empty
  // string.
  EXPECT_EQ(t.db.Rows("SELECT org_nr, coalesce(error_message, '<NULL>') FROM "
                      "bolagsverket.arsredovisning_files ORDER BY id"),
            (std::vector<std::vector<std::string>>{
                {"5560000001", "first only"}, {"5560000002", "<NULL>"}, {"5560000003", "<NULL>"}}));
  // The column list is the union of the rows' columns, by name.
  EXPECT_EQ(t.TakeQueries(),
            std::vector<std::string>{
                "INSERT INTO \"bolagsverket\".\"arsredovisning_files\" (\"created_at\", "
                "\"error_message\", \"fiscal_year\", \"has_text\", \"org_nr\", \"parse_status\", "
                "\"pdf_filename\", \"storage_path\", \"updated_at\") VALUES ($1, $2, $3, $4, $5, "
                "$6, $7, $8, $9), ($10, $11, $12, $13, $14, $15, $16, $17, $18), ($19, $20, $21, "
                "$22, $23, $24, $25, $26, $27) RETURNING \"id\""});
}

TEST(CreateBulk, AFailingBuilderStopsEverything) {
  EntityDB t;
  // The faulty builder stands between two valid ones. All builders are checked before anything is
  // sent, so the valid first row is not stored either.
  auto r = t.client.bv_arsredovisning_file
               .CreateBulk({File(t.client, "5560000001", "2024"),
                            t.client.bv_arsredovisning_file.Create().SetFiscalYear("2024"),
                            File(t.client, "5560000003", "2024")})
               .Save(Context());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "entity: missing required field \"BvArsredovisningFile.org_nr\"");
  EXPECT_TRUE(t.rec->Statements().empty());
  EXPECT_EQ(t.db.Value("SELECT count(*) FROM bolagsverket.arsredovisning_files"), "0");
}

TEST(CreateBulk, MoreValuesThanOneStatementTakesGoInOneTransaction) {
  EntityDB t;
  // 62 fields and the two times: more than 65535 arguments for 1100 rows.
  std::vector<int> rows(1100);
  // Just the number of elements matters here; the callback takes its values from the index.
  auto bulk = t.client.scb_foretag_api.MapCreateBulk(rows, [](auto& b, std::size_t i) {
    const auto& d = scbforetagapi::kDescriptor;
    for (std::size_t f = 0; f < d.fields.size(); ++f) {
      // The fields are set by name through the generic mutation, with the row index as the
      // sample's seed.
      ASSERT_TRUE(b.Mutation()
                      ->SetField(d.fields[f].name,
                                 testing::SampleValue(d, d.fields[f], static_cast<int>(i)))
                      .ok());
    }
    // Must follow the loop, which has already put a sample value in this field. The result is a
    // distinct, known key for each row, P0 to P1099.
    b.SetPeOrgNr("P" + std::to_string(i));
  });
  auto r = bulk.Save(Context());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->size(), 1100u);
  EXPECT_EQ(t.db.Value("SELECT count(*) FROM scb.foretag_api"), "1100");
  const auto st = t.rec->Statements();
  // A row takes 62 arguments, so 1100 rows need 68200. At most 1057 rows (65534 arguments) fit in
  // one statement, which leaves two inserts between begin and commit.
  ASSERT_EQ(st.size(), 4u);
  EXPECT_EQ(st[0].kind, sql::RecordedStatement::Kind::kBegin);
  EXPECT_EQ(st[3].kind, sql::RecordedStatement::Kind::kCommit);
  // Checks the sum and not the exact split, so rows may be divided differently as long as none is
  // lost.
  EXPECT_EQ(st[1].args.size() + st[2].args.size(), 1100u * 62);
  EXPECT_LE(st[1].args.size(), 65535u);
  // The last record must belong to the last builder even though it came from the second insert;
  // looking its key up in the table confirms the id.
  EXPECT_EQ(r->back().pe_org_nr, "P1099");
  EXPECT_EQ(t.db.Value("SELECT id FROM scb.foretag_api WHERE pe_org_nr = 'P1099'"),
            std::to_string(r->back().id));
}

// True for the fields a caller has to supply. A required field with a default is filled in by the
// runtime, so leaving it out is no error.
bool RequiredWithoutDefault(const schema::Field& f) {
  return f.Required() && f.def.kind == schema::DefaultKind::kNone;
}

FieldValue ConstantDefault(const schema::Entity& e, const schema::Field& f) {
  // Builds the default in the kind the field itself uses, because the result is compared with ==
  // against the value read from the record. A text default becomes an enum value or a string, an
  // integer default Int64 or Int.
  switch (f.def.kind) {
    case schema::DefaultKind::kText:
      return KindOf(f) == ValueKind::kEnum
                 ? FieldValue::Enum(e.package, f.enum_type, std::string(f.def.text))
                 : FieldValue::String(std::string(f.def.text));
    case schema::DefaultKind::kInt:
      return KindOf(f) == ValueKind::kInt64 ? FieldValue::Int64(f.def.integer)
                                           : FieldValue::Int(f.def.integer);
    case schema::DefaultKind::kBool:
      return FieldValue::Bool(f.def.boolean);
    default:
      break;
  }
  // Reached for fields without a default and for those that take the clock's time. Callers test
  // Constant() first, so getting here is a mistake in the test.
  throw std::logic_error("no constant default");
}

// A create builder with the required fields without default set, except `skip`.
CreateBuilder Minimal(const EntityClient& c, const schema::Entity& e, std::string_view skip) {
  // An empty skip matches no field name and so leaves nothing out. The samples use seed 2, and
  // whoever checks the stored row has to use the same seed.
  CreateBuilder b = c.Create();
  for (const auto& f : e.fields) {
    if (!RequiredWithoutDefault(f) || f.name == skip) continue;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(b.Mutation().SetField(f.name, testing::SampleValue(e, f, 2)).ok()) << f.name;
  }
  return b;
}

// Every entity: each declared field set through the generic mutation, written, read back
// by id and compared; the record's text form holds each column.
class EveryEntity : public ::testing::TestWithParam<schema::EntityId> {
 protected:
  // The order of these members matters: they are initialised from top to bottom, and the entity
  // client needs both the database and the entity description. GoogleTest builds a new fixture for
  // each test, so tests share no rows.
  EntityDB t_;
  Context ctx_;
  const schema::Entity& e_ = schema::Describe(GetParam());
  EntityClient c_{t_.client.Config(), RecordTypeOf(e_.id)};

  // Saves the builder's row and reads it back by id into `got`, setting `id`.
  void SaveAndGet(CreateBuilder& b) {
    // A fatal assertion leaves just this function, which is why results go into members and
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    auto created = b.Save(ctx_);
    ASSERT_TRUE(created.ok()) << e_.name << ": " << created.error().Message();
    // The record's type is not known here, so its id is reached through the accessor in the record
    // type's description.
    id_ = *RecordTypeOf(e_.id).id(created->Pointer().get());
    auto back = c_.Get(ctx_, id_);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    got_ = std::move(*back);
  }
  std::int64_t id_ = 0;
  // Owns the record read back. The raw pointers the tests take from it are good only while this
  // value is kept.
  Value got_;
};

TEST_P(EveryEntity, WritesAndReadsBackEveryField) {
  CreateBuilder b = c_.Create();
  for (const auto& f : e_.fields) {
    ASSERT_TRUE(b.Mutation().SetField(f.name, testing::SampleValue(e_, f, 1)).ok()) << f.name;
  }
  ASSERT_NO_FATAL_FAILURE(SaveAndGet(b));
  void* rec = got_.Pointer().get();
  // ReadField takes a position, not a name: index i must mean the same field in the entity's list
  // and in the record type.
  for (std::size_t i = 0; i < e_.fields.size(); ++i) {
    auto v = ReadField(RecordTypeOf(e_.id), rec, i);
    ASSERT_TRUE(v.has_value()) << e_.fields[i].name;
    // The expected value is made again with the same seed 1 and not remembered, so SampleValue has
    // to give equal values for equal arguments.
    EXPECT_TRUE(testing::SameValue(*v, testing::SampleValue(e_, e_.fields[i], 1)))
        << e_.name << "." << e_.fields[i].name;
  }
  const std::string text = RecordString(RecordTypeOf(e_.id), rec);
  // A prefix test: the text has to start with the entity's name and the id, as in
  // "BvArsredovisningFile(id=7, ".
  EXPECT_EQ(text.rfind(std::string(e_.name) + "(id=" + std::to_string(id_) + ", ", 0), 0u) << text;
  // Looks just for each field's name and an equals sign; the values were compared above.
  for (const auto& f : e_.fields) EXPECT_NE(text.find(std::string(f.name) + "="), std::string::npos);
}

// Every entity, companions included, created with only its required fields that have no
// default: leaving out any one of them is refused before a statement is sent; with all of them
// set, the constant defaults and the clock's defaults fill what was left unset, and the other
// columns stay NULL and read back as absent (nillable) or as the kind's zero value. So an
// archive row needs its archived version's times, a DNS archive row its class, and an
// administrative unit's archive row keeps no dataset version unless one is given.
TEST_P(EveryEntity, RequiredFieldsAloneMakeARow) {
  // Leaving out any one required field without default is refused before any statement.
  std::size_t required = 0;
  for (const auto& f : e_.fields) {
    if (!RequiredWithoutDefault(f)) continue;
    ++required;
    // The result is dropped on purpose: the call empties the record, so the check at the end of
    // the round sees just this save.
    t_.TakeQueries();
    auto r = Minimal(c_, e_, f.name).Save(ctx_);
    ASSERT_FALSE(r.ok()) << e_.name << " saved without " << f.name;
    // With a single field missing the message must name exactly that one, whatever its place in
    // the entity.
    EXPECT_EQ(r.error().Message(),
              fmt::format("entity: missing required field \"{}.{}\"", e_.name, f.name));
    EXPECT_EQ(r.error().Field(), f.name);
    EXPECT_TRUE(r.error().Is(ErrorKind::kValidation));
    EXPECT_TRUE(t_.TakeQueries().empty()) << f.name;
  }
  // Without this the loop could pass by finding no such field and testing nothing.
  EXPECT_GT(required, 0u) << "every entity has a required field without default";

  // With all of them set, the rest takes its default or stays NULL.
  const auto before = schema::Now();
  CreateBuilder b = Minimal(c_, e_, "");
  ASSERT_NO_FATAL_FAILURE(SaveAndGet(b));
  const auto after = schema::Now();
  void* rec = got_.Pointer().get();
  for (std::size_t i = 0; i < e_.fields.size(); ++i) {
    const schema::Field& f = e_.fields[i];
    // One loop covers all fields, so a failure has to say which field it belongs to.
    SCOPED_TRACE(std::string(e_.name) + "." + std::string(f.name));
    const auto v = ReadField(RecordTypeOf(e_.id), rec, i);
    // The table is asked directly because the record cannot tell: a NULL column that is not
    // nillable reads back as a zero value, just like a stored zero.
    const std::string stored = t_.db.Value(
        fmt::format(R"(SELECT CASE WHEN "{}" IS NULL THEN 'NULL' ELSE 'set' END FROM "{}"."{}" )"
                    R"(WHERE id = {})",
                    f.name, e_.schema, e_.table, id_));
    // The order of the branches matters: fields the caller had to supply are settled first, then
    // those with a constant default, then those filled by the clock. What is left has no default.
    if (RequiredWithoutDefault(f)) {
      ASSERT_TRUE(v.has_value());
      EXPECT_TRUE(testing::SameValue(*v, testing::SampleValue(e_, f, 2)));
      EXPECT_EQ(stored, "set");
    } else if (f.def.Constant()) {
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(*v, ConstantDefault(e_, f));
      EXPECT_EQ(stored, "set");
    } else if (f.def.kind == schema::DefaultKind::kNow) {
      ASSERT_TRUE(v.has_value());
      // As in the single create test, a time equal to either bound passes.
      EXPECT_FALSE(v->Time().Before(before));
      EXPECT_FALSE(after.Before(v->Time()));
      EXPECT_EQ(stored, "set");
    } else {
      // A field that reaches this branch has no default and was not set, so it has to be optional,
      // or the insert would have been refused.
      ASSERT_TRUE(f.Optional());
      EXPECT_EQ(stored, "NULL");
      // The same NULL reads back in two ways: no value for a nillable field, the kind's zero for
      // the others, such as 0 for a number.
      if (f.Nillable()) {
        EXPECT_FALSE(v.has_value());
      } else {
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, FieldValue::Zero(e_, f));
      }
    }
  }
}

// Runs both tests once for each entity that AllEntities() returns, so an entity added to that list
// is covered without a change here.
INSTANTIATE_TEST_SUITE_P(All, EveryEntity, ::testing::ValuesIn(testing::AllEntities()),
                         testing::EntityParamName());

}  // namespace
}  // namespace dv::entity
