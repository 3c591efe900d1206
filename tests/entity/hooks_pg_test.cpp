// The chains around writes (hooks) and reads (interceptors): registration order, what a hook
// may change or refuse, the type checks of the innermost steps, empty entries, and the list a
// builder takes when it is made.
#include <gtest/gtest.h>

#include "entity/bvarsredovisningfile_ops.h"
#include "entity/client.h"
#include "entity/scbforetag_ops.h"
#include "support/entity_db.h"
#include "support/entity_samples.h"

namespace dv::entity {
namespace {

namespace f = bvarsredovisningfile;
using testsupport::EntityDB;
using Log = std::vector<std::string>;

// The outer function is called with the rest of the chain, the inner one for each mutation.
// Logging on both sides of next makes the nesting visible. The log is held by reference and must
// outlive the client's use of the hook; name and next are copied because the handler outlives the
// call that made it.
MutationHook Tracing(Log& log, std::string name) {
  return [&log, name](MutationHandler next) -> MutationHandler {
    return [&log, name, next](const Context& ctx, Mutation& m) -> Result<Value> {
      log.push_back(name + " " + OpString(m.Op()));
      auto r = next(ctx, m);
      log.push_back(name + " done");
      return r;
    };
  };
}

// The counterpart for reads, which also logs the operation and the entity type from the query's
// context. The same lifetime rule holds for the log.
QueryInterceptor TracingInterceptor(Log& log, std::string name) {
  return InterceptFunc([&log, name](QueryHandler next) -> QueryHandler {
    return [&log, name, next](const Context& ctx, QueryBuilder& q) -> Result<Value> {
      log.push_back(name + " " + q.Ctx().op + " " + q.Ctx().type);
      auto r = next(ctx, q);
      log.push_back(name + " done");
      return r;
    };
  });
}

// Returns an unsaved builder. Since a builder takes its hooks when it is made, the place where a
// test calls this decides which hooks run.
BvArsredovisningFileCreate File(const Client& c, const std::string& org) {
  return testing::NewFile(c.bv_arsredovisning_file, org);
}

std::string Count(const EntityDB& t) {
  return t.db.Value("SELECT count(*) FROM bolagsverket.arsredovisning_files");
}

TEST(Hooks, RunInRegistrationOrderAroundWrites) {
  EntityDB t;
  Log log;
  t.client.Use(Tracing(log, "h1"));
  t.client.bv_arsredovisning_file.Use(Tracing(log, "h2"));
  t.client.Use(Tracing(log, "h3"));
  t.client.Use();  // nothing
  // h1 and h3 from the client plus h2 from the entity, in the order they were registered, not
  // grouped by where they were registered. The empty Use added no entry.
  EXPECT_EQ(t.client.bv_arsredovisning_file.Hooks().size(), 3u);
  EXPECT_EQ(t.client.scb_foretag.Hooks().size(), 2u);  // the per-entity hook is its own

  // The hook registered first is the outermost: it starts first and finishes last.
  auto rec = File(t.client, "5560000001").SaveX(Context());
  EXPECT_EQ(log,
            (Log{"h1 OpCreate", "h2 OpCreate", "h3 OpCreate", "h3 done", "h2 done", "h1 done"}));
  log.clear();
  EXPECT_TRUE(t.client.bv_arsredovisning_file.DeleteOne(rec).Exec(Context()).ok());
  EXPECT_EQ(log, (Log{"h1 OpDeleteOne", "h2 OpDeleteOne", "h3 OpDeleteOne", "h3 done", "h2 done",
                      "h1 done"}));
}

TEST(Hooks, SeeDefaultsAndValidationSeesWhatTheyLeave) {
  EntityDB t;
  std::optional<FieldValue> seen;
  t.client.bv_arsredovisning_file.Use([&seen](MutationHandler next) -> MutationHandler {
    return [&seen, next](const Context& ctx, Mutation& m) -> Result<Value> {
      // Read before next is called, so the value seen is already in the mutation when the hook
      // starts.
      seen = m.Field("parse_status");
      // Replaces the valid org number given by the builder. DV_TRY would return early if the field
      // could not be set.
      DV_TRY(m.SetField("org_nr", FieldValue::String("")));
      return next(ctx, m);
    };
  });
  auto r = File(t.client, "5560000001").Save(Context());
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->Text(), "pending");
  ASSERT_FALSE(r.ok());
  // The builder's own value was fine, so the failure shows that validation runs after the hook, on
  // the changed mutation.
  EXPECT_EQ(r.error().Field(), "org_nr");
  EXPECT_EQ(Count(t), "0");
}

TEST(Hooks, RefuseReplaceAndMismatch) {
  struct Case {
    std::string name;
    MutationHook hook;
    std::string error;  // empty: succeeds
    // The org numbers stored afterwards, joined by commas, or "0" for an empty table.
    std::string rows;
  };
  Context ctx;
  const Case cases[] = {
      {"refuses",
       [](MutationHandler) -> MutationHandler {
         // Never calls next, so the chain ends here and no insert is made.
         return [](const Context&, Mutation&) -> Result<Value> { return MakeError("no"); };
       },
       "no", "0"},
      {"passes another mutation of the entity",
       [](MutationHandler next) -> MutationHandler {
         return [next](const Context& c, Mutation& m) -> Result<Value> {
           // A copy of the mutation: the row is written from what is handed to next, not from the
           // builder's original, hence the stored number 5569999999.
           Mutation other = m;
           (void)other.SetField("org_nr", FieldValue::String("5569999999"));
           return next(c, other);
         };
       },
       "", "5569999999"},
      {"passes a mutation of another entity",
       [](MutationHandler next) -> MutationHandler {
         return [next](const Context& c, Mutation& m) -> Result<Value> {
           // Built on another entity's descriptor; the innermost step compares types and refuses
           // it before anything is inserted.
           Mutation other(m.Config(), scbforetag::kDescriptor, MutationOp::kOpCreate);
           return next(c, other);
         };
       },
       "unexpected mutation type ScbForetagMutation", "0"},
      {"answers a count",
       [](MutationHandler next) -> MutationHandler {
         return [next](const Context& c, Mutation& m) -> Result<Value> {
           // Runs the insert and drops the record it returns. The wrong answer is noticed only
           // afterwards, so this case ends with an error and a stored row: an error from a hooked
           // write does not prove that nothing was written.
           DV_TRY(next(c, m));
           return Value::Count(1);
         };
       },
       "unexpected node type int returned from BvArsredovisningFileMutation", "5560000001"},
      {"is empty", MutationHook(), "entity: uninitialized hook (forgotten import entity/runtime?)",
       "0"},
  };
  for (const auto& c : cases) {
    // A new database and client for each case, as hooks would otherwise pile up on the client and
    // rows would mix.
    EntityDB t;
    t.client.bv_arsredovisning_file.Use(c.hook);
    auto r = File(t.client, "5560000001").Save(ctx);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().Message(), c.error) << c.name;
    }
    const std::string rows = t.db.Value(
        "SELECT coalesce(string_agg(org_nr, ','), '0') FROM "
        "bolagsverket.arsredovisning_files");
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

TEST(Hooks, ABuilderKeepsTheListOfItsMaking) {
  EntityDB t;
  Log log;
  // Made before the hook is registered and saved after it. The empty log below shows that saving
  // does not look up the hooks again.
  auto early = File(t.client, "5560000001");
  t.client.Use(Tracing(log, "late"));
  ASSERT_TRUE(early.Exec(Context()).ok());
  EXPECT_TRUE(log.empty());
  ASSERT_TRUE(File(t.client, "5560000002").Exec(Context()).ok());
  EXPECT_EQ(log, (Log{"late OpCreate", "late done"}));
}

TEST(Hooks, BulkRunsEveryBuildersHooksBeforeTheOneInsert) {
  EntityDB t;
  Log log;
  t.client.bv_arsredovisning_file.Use([&log, &t](MutationHandler next) -> MutationHandler {
    return [&log, &t, next](const Context& ctx, Mutation& m) -> Result<Value> {
      // Counts the rows through t.db in the middle of the chain, to show whether anything has been
      // inserted yet.
      log.push_back("before " + m.Field("org_nr")->Text() + " rows " +
                    t.db.Value("SELECT count(*) FROM bolagsverket.arsredovisning_files"));
      auto r = next(ctx, m);
      log.push_back("after " + m.Field("org_nr")->Text());
      return r;
    };
  });
  auto r = t.client.bv_arsredovisning_file
               .CreateBulk({File(t.client, "5560000001"), File(t.client, "5560000002")})
               .Save(Context());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // Zero rows in the second entry means that the first builder had not inserted when the second
  // one's hook began. The hooks nest across builders, with the single insert innermost, so the
  // second finishes before the first.
  EXPECT_EQ(log, (Log{"before 5560000001 rows 0", "before 5560000002 rows 0", "after 5560000002",
                      "after 5560000001"}));
}

TEST(Interceptors, RunAroundReadsAndSeeTheOperation) {
  EntityDB t;
  Context ctx;
  Log log;
  // One row is needed for the id; it is stored before the interceptors are registered.
  ASSERT_TRUE(File(t.client, "5560000001").Exec(ctx).ok());
  t.client.Intercept(TracingInterceptor(log, "i1"));
  t.client.bv_arsredovisning_file.Intercept(TracingInterceptor(log, "i2"));
  auto id = t.client.bv_arsredovisning_file.Query().FirstIDX(ctx);
  ASSERT_TRUE(t.client.bv_arsredovisning_file.Query().All(ctx).ok());
  ASSERT_TRUE(t.client.bv_arsredovisning_file.Query().Count(ctx).ok());
  ASSERT_TRUE(t.client.bv_arsredovisning_file.Get(ctx, id).ok());
  ASSERT_TRUE(t.client.bv_arsredovisning_file.Query().ExistX(ctx));
  // Five reads give four entries each, with i1 outside i2. Get appears as Only, so an interceptor
  // cannot tell a lookup by id from a query with Only by the operation's name.
  EXPECT_EQ(log, (Log{"i1 FirstID BvArsredovisningFile",
                      "i2 FirstID BvArsredovisningFile",
                      "i2 done",
                      "i1 done",
                      "i1 All BvArsredovisningFile",
                      "i2 All BvArsredovisningFile",
                      "i2 done",
                      "i1 done",
                      "i1 Count BvArsredovisningFile",
                      "i2 Count BvArsredovisningFile",
                      "i2 done",
                      "i1 done",
                      "i1 Only BvArsredovisningFile",
                      "i2 Only BvArsredovisningFile",
                      "i2 done",
                      "i1 done",
                      "i1 Exist BvArsredovisningFile",
                      "i2 Exist BvArsredovisningFile",
                      "i2 done",
                      "i1 done"}));
}

TEST(Interceptors, RefuseBeforeAnyStatementAndCheckTypes) {
  Context ctx;
  {
    EntityDB t;
    bool traversed = false;
    // TraverseFunc takes no next: it looks at the query and returns a status, and a failed status
    // stops the read.
    QueryInterceptor failing = TraverseFunc([&traversed](const Context&, QueryBuilder&) {
      traversed = true;
      return Status(MakeError("not now"));
    });
    t.client.bv_arsredovisning_file.Intercept(failing);
    // The unknown field would be an error of its own; the message shows which check comes first.
    auto r = t.client.bv_arsredovisning_file.Query().Select("no_such_field").All(ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(traversed);
    EXPECT_EQ(r.error().Message(), "not now");  // before the field check
    EXPECT_TRUE(t.rec->Statements().empty());
  }
  {
    EntityDB t;
    t.client.bv_arsredovisning_file.Intercept(QueryInterceptor{});
    auto r = t.client.bv_arsredovisning_file.Query().Count(ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(),
              "entity: uninitialized interceptor (forgotten import entity/runtime?)");
    EXPECT_TRUE(t.rec->Statements().empty());
  }
  {
    EntityDB t;
    // Answers without calling next. All expects a list of records, so the count is refused by type
    // and is not turned into an empty result.
    t.client.bv_arsredovisning_file.Intercept(InterceptFunc([](QueryHandler) -> QueryHandler {
      return [](const Context&, QueryBuilder&) -> Result<Value> { return Value::Count(3); };
    }));
    auto r = t.client.bv_arsredovisning_file.Query().All(ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(),
              "unexpected type int returned from BvArsredovisningFileQuery. expected type: "
              "[]BvArsredovisningFile");
  }
  {
    EntityDB t;
    // A handler handed a query of another entity.
    t.client.bv_arsredovisning_file.Intercept(InterceptFunc([&t](QueryHandler next) -> QueryHandler {
      return [&t, next](const Context& c, QueryBuilder&) -> Result<Value> {
        // Must be a named local: next receives its builder by reference and uses it until the call
        // returns.
        auto other = t.client.scb_foretag.Query();
        return next(c, other.Builder());
      };
    }));
    auto r = t.client.bv_arsredovisning_file.Query().Count(ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "unexpected query type ScbForetagQuery");
  }
}

TEST(Interceptors, CanReplaceTheResult) {
  EntityDB t;
  Context ctx;
  ASSERT_TRUE(File(t.client, "5560000001").Exec(ctx).ok());
  t.client.bv_arsredovisning_file.Intercept(InterceptFunc([](QueryHandler next) -> QueryHandler {
    return [next](const Context& c, QueryBuilder& q) -> Result<Value> {
      q.Limit(0);  // the interceptor may change the query before it runs
      DV_ASSIGN(Value v, next(c, q));
      // Changes counts only and passes other results on, so that reads expecting another type keep
      // working.
      if (v.Is(Value::Tag::kCount)) return Value::Count(v.Count() + 100);
      return v;
    };
  }));
  // One stored row plus 100; the limit of 0 set above does not take the row out of the count.
  EXPECT_EQ(t.client.bv_arsredovisning_file.Query().CountX(ctx), 101);
}

}  // namespace
}  // namespace dv::entity
