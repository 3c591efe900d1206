// The failures callers tell apart: their messages, kinds and what they carry.
#include "entity/errors.h"

#include <gtest/gtest.h>

namespace dv::entity {
namespace {

TEST(Errors, MessagesKindsAndPayload) {
  struct Case {
    Error err;
    std::string message;
    ErrorKind kind;
    std::string field;
  };
  const Error cause = Error("value is greater than the required length", ErrorKind::Validation)
                          .wrap("entity: validator failed for field \"E.f\"");
  const Case cases[] = {
      {NotFoundError("bv_arsredovisning_file"), "entity: bv_arsredovisning_file not found",
       ErrorKind::NotFound, "bv_arsredovisning_file"},
      {NotSingularError("scb_foretag_api"), "entity: scb_foretag_api not singular",
       ErrorKind::NotSingular, "scb_foretag_api"},
      {NotLoadedError("download"), "entity: download edge was not loaded", ErrorKind::NotLoaded,
       "download"},
      {ValidationError("f", cause), cause.message(), ErrorKind::Validation, "f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.message(), c.message);
    EXPECT_TRUE(c.err.is(c.kind)) << c.message;
    EXPECT_EQ(c.err.field(), c.field);
  }
  // A validation failure reads exactly as its cause and keeps the cause's first text.
  EXPECT_EQ(ValidationError("f", cause).cause_message(), cause.cause_message());
}

TEST(Errors, ConstraintFailuresWrapTheDatabasesFailure) {
  const Error db = Error(
                       "ERROR: duplicate key value violates unique constraint \"k\" (SQLSTATE "
                       "23505)")
                       .with_code("23505");
  const Error c = ConstraintError(db);
  EXPECT_EQ(c.message(),
            "entity: constraint failed: ERROR: duplicate key value violates unique constraint "
            "\"k\" (SQLSTATE 23505)");
  EXPECT_EQ(c.cause_message(), db.message());
  EXPECT_EQ(c.code(), "23505");
  EXPECT_TRUE(c.is(ErrorKind::Constraint));
  // By SQLSTATE, whatever the text says.
  EXPECT_TRUE(IsConstraintViolation(Error("doppelter Schlüsselwert").with_code("23505")));
  EXPECT_TRUE(IsConstraintViolation(Error("x").with_code("23503")));
  EXPECT_TRUE(IsConstraintViolation(Error("x").with_code("23514")));
  EXPECT_FALSE(IsConstraintViolation(
      Error("null value in column violates not-null constraint", ErrorKind::Constraint)
          .with_code("23502")));
  EXPECT_FALSE(IsConstraintViolation(Error("violates foreign key constraint")));
  EXPECT_TRUE(
      IsConstraintViolation(Error("one of [1] is already connected", ErrorKind::Constraint)));
}

}  // namespace
}  // namespace dv::entity
