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
  // Two layers: Wrap puts its text before the first one. Message gives both, CauseMessage only the
  // innermost.
  const Error cause = Error("value is greater than the required length", ErrorKind::kValidation)
                          .Wrap("entity: validator failed for field \"E.f\"");
  // What Field carries depends on the kind: the entity's label for not found and not singular, the
  // edge's name for not loaded, the field's name for validation.
  const Case cases[] = {
      {NotFoundError("bv_arsredovisning_file"), "entity: bv_arsredovisning_file not found",
       ErrorKind::kNotFound, "bv_arsredovisning_file"},
      {NotSingularError("scb_foretag_api"), "entity: scb_foretag_api not singular",
       ErrorKind::kNotSingular, "scb_foretag_api"},
      {NotLoadedError("download"), "entity: download edge was not loaded", ErrorKind::kNotLoaded,
       "download"},
      {ValidationError("f", cause), cause.Message(), ErrorKind::kValidation, "f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.Message(), c.message);
    EXPECT_TRUE(c.err.Is(c.kind)) << c.message;
    EXPECT_EQ(c.err.Field(), c.field);
  }
  // A validation failure reads exactly as its cause and keeps the cause's first text.
  EXPECT_EQ(ValidationError("f", cause).CauseMessage(), cause.CauseMessage());
}

TEST(Errors, ConstraintFailuresWrapTheDatabasesFailure) {
  const Error db = Error(
                       "ERROR: duplicate key value violates unique constraint \"k\" (SQLSTATE "
                       "23505)")
                       .WithCode("23505");
  const Error c = ConstraintError(db);
  EXPECT_EQ(c.Message(),
            "entity: constraint failed: ERROR: duplicate key value violates unique constraint "
            "\"k\" (SQLSTATE 23505)");
  // The database's own text can still be read without the added prefix.
  EXPECT_EQ(c.CauseMessage(), db.Message());
  EXPECT_EQ(c.Code(), "23505");
  EXPECT_TRUE(c.Is(ErrorKind::kConstraint));
  // By SQLSTATE, whatever the text says.
  EXPECT_TRUE(IsConstraintViolation(Error("doppelter Schlüsselwert").WithCode("23505")));
  // In PostgreSQL 23503 is a foreign key violation and 23514 a check violation.
  EXPECT_TRUE(IsConstraintViolation(Error("x").WithCode("23503")));
  EXPECT_TRUE(IsConstraintViolation(Error("x").WithCode("23514")));
  // A code, where there is one, outweighs the kind: 23502, a missing value in a required column,
  // does not count even though the error is marked as a constraint failure.
  EXPECT_FALSE(IsConstraintViolation(
      Error("null value in column violates not-null constraint", ErrorKind::kConstraint)
          .WithCode("23502")));
  // Neither a code nor the constraint kind: the wording alone is not enough.
  EXPECT_FALSE(IsConstraintViolation(Error("violates foreign key constraint")));
  // Without a code the kind decides, which covers refusals that carry no SQLSTATE.
  EXPECT_TRUE(
      IsConstraintViolation(Error("one of [1] is already connected", ErrorKind::kConstraint)));
}

}  // namespace
}  // namespace dv::entity
