// The failures of the data-access layer that callers tell apart, as errors of the program's one
// error type with a kind of their own (test with err.Is(ErrorKind::kNotFound) and so on; a kind
// given anywhere on the way up counts):
//
//   NotFoundError     "entity: <label> not found"            kNotFound, field() = the label
//   NotSingularError  "entity: <label> not singular"         kNotSingular, field() = the label
//   NotLoadedError    "entity: <edge> edge was not loaded"   kNotLoaded, field() = the edge
//   ValidationError   exactly its cause's message            Validation, field() = the column
//   ConstraintError   "entity: constraint failed: <cause>"   Constraint; CauseMessage() is
//                                                            the database's message
//
// Most messages of the layer carry the prefix "entity: "; kPrefix and Prefixed write it.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace dv::entity {

inline constexpr std::string_view kPrefix = "entity: ";

// The message with the layer's prefix in front.
std::string Prefixed(std::string_view message);

Error NotFoundError(std::string_view label);
Error NotSingularError(std::string_view label);
Error NotLoadedError(std::string_view edge);
// Reading an edge that holds no neighbour: NotFoundError with the target's label when the edge
// was loaded, NotLoadedError for the edge otherwise.
Error EdgeError(bool loaded, std::string_view label, std::string_view edge);
// A failed check of field `name` (its column); the message is the cause's.
Error ValidationError(std::string_view name, const Error& cause);
// A database failure that violated a constraint.
Error ConstraintError(const Error& cause);

// Whether a database failure is a constraint violation: a unique, foreign-key or check
// violation as the database's SQLSTATE (err.code()) tells it: 23505, 23503, 23514; or, for a
// failure without SQLSTATE, one of kind Constraint (the layer raises its own that way). The
// server's message text is not looked at, so the test holds whatever language it speaks. A
// NOT NULL violation (23502) is not a constraint violation by this test.
bool IsConstraintViolation(const Error& err);

}  // namespace dv::entity
