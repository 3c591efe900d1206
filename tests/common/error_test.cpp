#include "common/error.h"

#include <gtest/gtest.h>

namespace dv::common {
namespace {

Result<int> ParsePositive(int v) {
  if (v <= 0) return Errorf(ErrorKind::kValidation, "value {} is not positive", v);
  return v;
}

Result<int> Doubled(int v) {
  DV_ASSIGN_WRAP(int x, ParsePositive(v), fmt::format("checking {}", v));
  return 2 * x;
}

Status Outer(int v) {
  DV_TRY_WRAP(Doubled(v), "processing batch 1");
  return {};
}

TEST(Error, WrappingBuildsTheChainAndKeepsKinds) {
  auto st = Outer(-3);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "processing batch 1: checking -3: value -3 is not positive");
  EXPECT_EQ(st.error().CauseMessage(), "value -3 is not positive");
  EXPECT_EQ(st.error().Kind(), ErrorKind::kValidation);
  EXPECT_TRUE(st.error().Is(ErrorKind::kValidation));
  EXPECT_FALSE(st.error().Is(ErrorKind::kAuth));
  EXPECT_TRUE(Outer(2).ok());
  EXPECT_EQ(*Doubled(4), 8);
}

TEST(Error, KindsAccumulateOutermostFirst) {
  Error e = Error("401 Unauthorized", ErrorKind::kAuth).WithStatus(401);
  Error w = e.WrapAs(ErrorKind::kNonRetryable, "fetching page");
  EXPECT_EQ(w.Kind(), ErrorKind::kNonRetryable);
  EXPECT_TRUE(w.Is(ErrorKind::kAuth));
  EXPECT_EQ(w.Status(), 401);
  EXPECT_EQ(w.Message(), "fetching page: 401 Unauthorized");
  // The original is unchanged: errors are values.
  EXPECT_EQ(e.Message(), "401 Unauthorized");
  EXPECT_EQ(e.Kind(), ErrorKind::kAuth);
  EXPECT_TRUE(Error("plain").Is(ErrorKind::kOther));
  EXPECT_FALSE(e.Is(ErrorKind::kOther));
}

TEST(Error, PayloadAndFormatting) {
  using namespace std::chrono_literals;
  Error e = Error("slow down", ErrorKind::kRateLimit).WithRetryAfter(3s).WithField("orgnr");
  EXPECT_EQ(e.RetryAfter(), 3s);
  EXPECT_EQ(e.Field(), "orgnr");
  EXPECT_EQ(fmt::format("x: {}", e), "x: slow down");
  Result<std::string> r = Error("boom");
  EXPECT_THROW((void)r.ValueOrThrow(), ErrorException);
  try {
    (void)r.ValueOrThrow();
  } catch (const ErrorException& ex) {
    EXPECT_STREQ(ex.what(), "boom");
  }
  EXPECT_EQ(r.value_or("fallback"), "fallback");
}

}  // namespace
}  // namespace dv::common
