/*
 * Compares an import's six counters with the expected numbers, each on its own, so one run shows
 * every mismatch.
 */
#include "support/import_stats.h"

#include <gtest/gtest.h>

namespace dv::testsupport {

void ExpectCounts(const Result<importer::Stats>& r, long long total, long long inserted,
                  long long updated, long long unchanged, long long deleted, long long errors) {
  // Returns before r-> is used on a failure; the calling test itself runs on.
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->total_records, total);
  EXPECT_EQ(r->inserted, inserted);
  EXPECT_EQ(r->updated, updated);
  EXPECT_EQ(r->unchanged, unchanged);
  EXPECT_EQ(r->deleted, deleted);
  EXPECT_EQ(r->errors, errors);
}

}  // namespace dv::testsupport
