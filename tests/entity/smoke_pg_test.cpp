/*
 * Saves one row through the client and reads it back by its org_nr, expecting exactly one match,
 * with the statements and the record printed to stderr for a human reader. Each result is asserted
 * before it is dereferenced, so a failed step ends the test with its error message.
 */
#include <gtest/gtest.h>

#include "entity/bvarsredovisningfile_ops.h"
#include "support/entity_db.h"

namespace dv::entity {
namespace {

TEST(Smoke, CreateAndQuery) {
  testsupport::EntityDB t;
  Context ctx;
  auto r = t.client.BvArsredovisningFile.Create()
               .SetOrgNr("5560001234")
               .SetFiscalYear("2023")
               .SetPdfFilename("a.xhtml")
               .SetStoragePath("/tmp/a")
               .Save(ctx);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_GT(r->ID, 0);
  for (auto& q : t.take_queries()) std::cerr << q << "\n";
  auto all = t.client.BvArsredovisningFile.Query()
                 .Where(bvarsredovisningfile::OrgNr("5560001234"))
                 .All(ctx);
  ASSERT_TRUE(all.ok()) << all.error().message();
  ASSERT_EQ(all->size(), 1u);
  std::cerr << (*all)[0].String() << "\n";
  for (auto& q : t.take_queries()) std::cerr << q << "\n";
}

}  // namespace
}  // namespace dv::entity
