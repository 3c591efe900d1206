#include "common/error.h"

#include <gtest/gtest.h>

namespace dv::common {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return errorf(ErrorKind::Validation, "value {} is not positive", v);
  return v;
}

Result<int> doubled(int v) {
  DV_ASSIGN_WRAP(int x, parse_positive(v), fmt::format("checking {}", v));
  return 2 * x;
}

Status outer(int v) {
  DV_TRY_WRAP(doubled(v), "processing batch 1");
  return {};
}

TEST(Error, WrappingBuildsTheChainAndKeepsKinds) {
  auto st = outer(-3);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "processing batch 1: checking -3: value -3 is not positive");
  EXPECT_EQ(st.error().cause_message(), "value -3 is not positive");
  EXPECT_EQ(st.error().kind(), ErrorKind::Validation);
  EXPECT_TRUE(st.error().is(ErrorKind::Validation));
  EXPECT_FALSE(st.error().is(ErrorKind::Auth));
  EXPECT_TRUE(outer(2).ok());
  EXPECT_EQ(*doubled(4), 8);
}

TEST(Error, KindsAccumulateOutermostFirst) {
  Error e = Error("401 Unauthorized", ErrorKind::Auth).with_status(401);
  Error w = e.wrap_as(ErrorKind::NonRetryable, "fetching page");
  EXPECT_EQ(w.kind(), ErrorKind::NonRetryable);
  EXPECT_TRUE(w.is(ErrorKind::Auth));
  EXPECT_EQ(w.status(), 401);
  EXPECT_EQ(w.message(), "fetching page: 401 Unauthorized");
  // The original is unchanged: errors are values.
  EXPECT_EQ(e.message(), "401 Unauthorized");
  EXPECT_EQ(e.kind(), ErrorKind::Auth);
  EXPECT_TRUE(Error("plain").is(ErrorKind::Other));
  EXPECT_FALSE(e.is(ErrorKind::Other));
}

TEST(Error, PayloadAndFormatting) {
  using namespace std::chrono_literals;
  Error e = Error("slow down", ErrorKind::RateLimit).with_retry_after(3s).with_field("orgnr");
  EXPECT_EQ(e.retry_after(), 3s);
  EXPECT_EQ(e.field(), "orgnr");
  EXPECT_EQ(fmt::format("x: {}", e), "x: slow down");
  Result<std::string> r = Error("boom");
  EXPECT_THROW((void)r.value_or_throw(), ErrorException);
  try {
    (void)r.value_or_throw();
  } catch (const ErrorException& ex) {
    EXPECT_STREQ(ex.what(), "boom");
  }
  EXPECT_EQ(r.value_or("fallback"), "fallback");
}

}  // namespace
}  // namespace dv::common
