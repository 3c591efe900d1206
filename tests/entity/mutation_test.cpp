// The mutation that every builder fills: value, amount, element and cleared slots, the generic
// operations by name with their type checks, edges, and the operation kinds.
#include "entity/mutation.h"

#include <gtest/gtest.h>

#include "entity/bvarsredovisningdownload_ops.h"
#include "entity/bvarsredovisningfile_ops.h"
#include "entity/client.h"
#include "entity/scbforetagchangelog_ops.h"

namespace dv::entity {
namespace {

using bvarsredovisningfile::ParseStatus;

// Builders need no database until they save.
Client Offline() { return Client(NewConfig({})); }

// Copies the views into owned strings, so that a result can be compared with a vector of strings.
std::vector<std::string> Names(const std::vector<std::string_view>& v) {
  return {v.begin(), v.end()};
}

// The fields are set in the reverse of their declared order, so the list can match only if it
// follows the declaration and not the calls. The dot reaches the entity's typed methods, the arrow
// the generic mutation under them; both work on the same state.
TEST(Mutation, FieldsInDeclarationOrder) {
  auto up = Offline().bv_arsredovisning_file.Update();
  auto m = up.Mutation();
  EXPECT_TRUE(m->Fields().empty());
  m.SetUpdatedAt(schema::Now());
  m.SetOrgNr("5560001234");
  EXPECT_EQ(Names(m->Fields()), (std::vector<std::string>{"org_nr", "updated_at"}));
  EXPECT_EQ(m.OrgNr(), std::optional<std::string>("5560001234"));
  EXPECT_FALSE(m.FiscalYear().has_value());
  EXPECT_EQ(m->Type(), "BvArsredovisningFile");
  EXPECT_EQ(m->TypeName(), "BvArsredovisningFileMutation");
  EXPECT_EQ(m->Op(), MutationOp::kOpUpdate);
}

// A value and an amount are kept in separate slots: after setting 10 and adding 5 the value still
// reads 10 and the amount 5, not 15 in either.
TEST(Mutation, AmountsAndValues) {
  auto m = Offline().bv_arsredovisning_file.Update().Mutation();
  m.SetFileSizeBytes(10);
  m.AddFileSizeBytes(5);
  EXPECT_EQ(m.FileSizeBytes(), std::optional<std::int64_t>(10));
  EXPECT_EQ(m.AddedFileSizeBytes(), std::optional<std::int64_t>(5));
  m.SetFileSizeBytes(10);  // a set withdraws the amount
  EXPECT_FALSE(m.AddedFileSizeBytes().has_value());
  m.AddPageCount(2);
  m.AddPageCount(2);
  // Amounts for one field add up, 2 + 2 = 4, rather than the last one winning.
  EXPECT_EQ(m.AddedPageCount(), std::optional<std::int64_t>(4));
  EXPECT_EQ(Names(m->AddedFields()), std::vector<std::string>{"page_count"});
  // Clearing a field drops its pending amount as well, so it is not both set to NULL and added to.
  m.ClearPageCount();
  EXPECT_FALSE(m.AddedPageCount().has_value());
  EXPECT_EQ(Names(m->ClearedFields()), std::vector<std::string>{"page_count"});
}

// Set and clear are not mirror images. A clear drops the value set before it, while a set leaves
// an earlier clear in place, so the order of calls matters. Only a reset empties both slots.
TEST(Mutation, ClearAndSet) {
  auto m = Offline().bv_arsredovisning_file.Update().Mutation();
  m.ClearErrorMessage();
  m.SetErrorMessage("boom");
  EXPECT_TRUE(m.ErrorMessage().has_value());
  EXPECT_TRUE(m.ErrorMessageCleared());  // the cleared set is not touched by a set
  m.ResetErrorMessage();
  EXPECT_FALSE(m.ErrorMessageCleared());
  EXPECT_FALSE(m.ErrorMessage().has_value());
  m.SetErrorMessage("boom");
  m.ClearErrorMessage();
  EXPECT_FALSE(m.ErrorMessage().has_value());
  EXPECT_TRUE(m.ErrorMessageCleared());
}

// Each append extends one list, so {"a"} and then {"b", "c"} give a, b, c in the order of the
// calls.
TEST(Mutation, JSONListAppends) {
  auto m = Offline().scb_foretag_changelog.Update().Mutation();
  EXPECT_FALSE(m.AppendedChangedFields().has_value());
  m.AppendChangedFields({"a"});
  m.AppendChangedFields({"b", "c"});
  EXPECT_EQ(m.AppendedChangedFields(), (std::optional<std::vector<std::string>>{{"a", "b", "c"}}));
  m.SetChangedFields({"x"});  // a set empties the element list
  EXPECT_FALSE(m.AppendedChangedFields().has_value());
  m.AppendChangedFields({});
  EXPECT_FALSE(m.AppendedChangedFields().has_value());  // an empty list is no append
}

// The name is looked up before the type is judged, so an unknown field is reported as unknown
// whatever value comes with it.
TEST(Mutation, GenericOperationsCheckNamesThenTypes) {
  auto m = Offline().bv_arsredovisning_file.Update().Mutation();
  Mutation& g = m.Generic();
  struct Case {
    Status st;
    std::string want;  // empty: success
  };
  // The initializers run from top to bottom on one mutation, before the loop looks at the first
  // status. The checks after the loop therefore see the joint effect of all the calls. The two
  // integer kinds are distinct: page_count takes Int and refuses Int64, while file_size_bytes
  // takes Int64. org_nr exists but cannot be NULL, so a clear reports it as an unknown nullable
  // field.
  const Case cases[] = {
      {g.SetField("parse_status", FieldValue::String("parsed")),
       "unexpected type string for field parse_status"},
      {g.SetField("parse_status", FieldValue::Enum(ParseStatus("parsed"))), ""},
      {g.SetField("page_count", FieldValue::Int64(3)),
       "unexpected type int64 for field page_count"},
      {g.SetField("file_size_bytes", FieldValue::Int64(3)), ""},
      {g.SetField("nope", FieldValue::Bool(true)), "unknown BvArsredovisningFile field nope"},
      {g.ClearField("org_nr"), "unknown BvArsredovisningFile nullable field org_nr"},
      {g.AddField("has_text", FieldValue::Bool(true)),
       "unknown BvArsredovisningFile numeric field has_text"},
      {g.AddField("page_count", FieldValue::Int64(1)),
       "unexpected type int64 for field page_count"},
      {g.AddField("page_count", FieldValue::Int(1)), ""},
      {g.ResetField("nope"), "unknown BvArsredovisningFile field nope"},
      {g.ClearEdge("nope"), "unknown BvArsredovisningFile unique edge nope"},
      {g.ResetEdge("nope"), "unknown BvArsredovisningFile edge nope"},
  };
  for (const auto& c : cases) {
    if (c.want.empty()) {
      EXPECT_TRUE(c.st.ok()) << c.st.error().Message();
    } else {
      ASSERT_FALSE(c.st.ok()) << c.want;
      EXPECT_EQ(c.st.error().Message(), c.want);
    }
  }
  EXPECT_EQ(m.ParseStatus(), std::optional<ParseStatus>(ParseStatus("parsed")));
  // Refused calls leave no trace: page_count has no value after the failed set, and its amount is
  // 1 from the one accepted add, not 2.
  EXPECT_EQ(g.Field("page_count"), std::nullopt);
  EXPECT_EQ(g.AddedField("page_count"), std::optional<FieldValue>(FieldValue::Int(1)));
  // Reading an unknown name gives nothing or false, unlike the changing operations, which return
  // an error.
  EXPECT_FALSE(g.Field("nope").has_value());
  EXPECT_FALSE(g.FieldCleared("nope"));
}

// A unique edge can hold a new id and a clear at the same time, whichever came first, and is then
// listed as both added and cleared. Its reset drops both.
TEST(Mutation, UniqueAndNonUniqueEdges) {
  auto client = Offline();
  auto m = client.bv_arsredovisning_file.Update().Mutation();
  m.SetDownloadID(7);
  m.ClearDownload();
  EXPECT_TRUE(m.DownloadCleared());
  EXPECT_EQ(m.DownloadID(), std::optional<std::int64_t>(7));
  EXPECT_EQ(m.DownloadIDs(), std::vector<std::int64_t>{7});
  EXPECT_EQ(Names(m->AddedEdges()), std::vector<std::string>{"download"});
  EXPECT_EQ(Names(m->ClearedEdges()), std::vector<std::string>{"download"});
  EXPECT_TRUE(m->RemovedEdges().empty());
  m.ResetDownload();
  EXPECT_FALSE(m.DownloadID().has_value());
  EXPECT_FALSE(m.DownloadCleared());

  // An edge to many rows keeps added and removed ids in two lists without duplicates. Adding 1, 2,
  // 2 and then removing 2 and 5 leaves 1 as added. Both 2 and 5 stay listed as removed, although 5
  // was not added before.
  auto d = client.bv_arsredovisning_download.Update().Mutation();
  d.AddFileIDs({1, 2, 2});
  d.RemoveFileIDs({2, 5});
  EXPECT_EQ(d.FilesIDs(), std::vector<std::int64_t>{1});
  EXPECT_EQ(d.RemovedFilesIDs(), (std::vector<std::int64_t>{2, 5}));
  EXPECT_EQ(Names(d->RemovedEdges()), std::vector<std::string>{"files"});
  // The generic clear takes unique edges only, so "files" is refused by name although the edge
  // exists. A reset accepts either sort of edge.
  auto st = d->ClearEdge("files");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "unknown BvArsredovisningDownload unique edge files");
  EXPECT_TRUE(d->ResetEdge("files").ok());
  EXPECT_TRUE(d.FilesIDs().empty());

  // An entity without edges answers empty lists.
  auto c = client.scb_foretag_changelog.Update().Mutation();
  // Questions about edges are answered with an empty list or false, but a reset by name still
  // fails, as there is no edge it could match.
  EXPECT_TRUE(c->AddedEdges().empty());
  EXPECT_FALSE(c->EdgeCleared("files"));
  EXPECT_EQ(c->ResetEdge("x").error().Message(), "unknown ScbForetagChangelog edge x");
}

// An old value needs an UpdateOne operation and an id, checked in that order.
TEST(Mutation, OldValuesOnlyForUpdatesOfOneRow) {
  auto client = Offline();
  Context ctx;
  auto upd = client.bv_arsredovisning_file.Update().Mutation();
  EXPECT_EQ(upd.OldOrgNr(ctx).error().Message(),
            "OldOrgNr is only allowed on UpdateOne operations");
  // The id is set here, yet the call is still refused, because the operation is judged first. The
  // next mutation has the right operation and fails only for want of an id.
  Mutation del(client.Config(), bvarsredovisningfile::kDescriptor, MutationOp::kOpDeleteOne);
  del.SetID(3);
  EXPECT_EQ(BvArsredovisningFileMutation(del).OldOrgNr(ctx).error().Message(),
            "OldOrgNr is only allowed on UpdateOne operations");
  Mutation one(client.Config(), bvarsredovisningfile::kDescriptor, MutationOp::kOpUpdateOne);
  BvArsredovisningFileMutation view(one);
  EXPECT_EQ(view.OldOrgNr(ctx).error().Message(), "OldOrgNr requires an ID field in the mutation");

  // A mutation made from a record answers from it, without a query.
  BvArsredovisningFile rec;
  // Only two members are filled in. The old file size is read from the same record and so comes
  // back as 0 rather than as an error.
  rec.id = 5;
  rec.org_nr = "5560001234";
  auto uo = client.bv_arsredovisning_file.UpdateOne(rec);
  EXPECT_EQ(uo.Mutation().OldOrgNr(ctx).value(), "5560001234");
  EXPECT_EQ(uo.Mutation().OldFileSizeBytes(ctx).value(), 0);
  EXPECT_EQ(uo.Mutation()->ID(), std::optional<std::int64_t>(5));
  // With the id already known, the list of ids is just that one, which works on a client without a
  // database.
  EXPECT_EQ(uo.Mutation()->IDs(ctx).value(), std::vector<std::int64_t>{5});
}

// A create has no existing rows to name, so asking for its ids is an error and not an empty list.
// Asking for the transaction outside of one is an error too.
TEST(Mutation, IDsOfACreateAreRefused) {
  auto m = Offline().bv_arsredovisning_file.Create().Mutation();
  EXPECT_EQ(m->IDs(Context()).error().Message(), "IDs is not allowed on OpCreate operations");
  EXPECT_EQ(m->Tx().error().Message(), "entity: mutation is not running in a transaction");
}

TEST(Mutation, OperationKinds) {
  EXPECT_EQ(OpString(MutationOp::kOpCreate), "OpCreate");
  EXPECT_EQ(OpString(MutationOp::kOpDeleteOne), "OpDeleteOne");
  // A value that is not one of the named kinds is printed with its number instead of failing.
  EXPECT_EQ(OpString(static_cast<MutationOp>(3)), "Op(3)");
  // The second argument is a set of kinds joined with |, and the answer is whether the first is
  // among them. UpdateOne is in the first set; Create is not in the second.
  EXPECT_TRUE(Is(MutationOp::kOpUpdateOne, MutationOp::kOpUpdate | MutationOp::kOpUpdateOne));
  EXPECT_FALSE(Is(MutationOp::kOpCreate, MutationOp::kOpUpdate | MutationOp::kOpDelete));
}

}  // namespace
}  // namespace dv::entity
