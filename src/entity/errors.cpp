/*
 * Builds the layer's errors, so that message, kind and field are set in one place, and tells
 * constraint violations from other database failures by their SQLSTATE.
 */
#include "entity/errors.h"

#include <fmt/core.h>

namespace dv::entity {

std::string Prefixed(std::string_view message) {
  std::string out(kPrefix);
  out += message;
  return out;
}

Error NotFoundError(std::string_view label) {
  return Error(fmt::format("{}{} not found", kPrefix, label), ErrorKind::kNotFound)
      .WithField(std::string(label));
}

Error NotSingularError(std::string_view label) {
  return Error(fmt::format("{}{} not singular", kPrefix, label), ErrorKind::kNotSingular)
      .WithField(std::string(label));
}

Error NotLoadedError(std::string_view edge) {
  return Error(fmt::format("{}{} edge was not loaded", kPrefix, edge), ErrorKind::kNotLoaded)
      .WithField(std::string(edge));
}

Error EdgeError(bool loaded, std::string_view label, std::string_view edge) {
  return loaded ? NotFoundError(label) : NotLoadedError(edge);
}

Error ValidationError(std::string_view name, const Error& cause) {
  return cause.WithKind(ErrorKind::kValidation).WithField(std::string(name));
}

Error ConstraintError(const Error& cause) {
  // Wrapping comes first, so the kind is set on the error that carries the prefixed text.
  return cause.Wrap(Prefixed("constraint failed")).WithKind(ErrorKind::kConstraint);
}

bool IsConstraintViolation(const Error& err) {
  const std::string& code = err.Code();
  // A code, when present, decides alone: an error of kind Constraint that carries 23502 yields
  // false. The kind counts only when the code is empty.
  if (code.empty()) return err.Is(ErrorKind::kConstraint);
  return code == "23505" || code == "23503" || code == "23514";
}

}  // namespace dv::entity
