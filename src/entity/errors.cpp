#include "entity/errors.h"

#include <fmt/core.h>

namespace dv::entity {

std::string Prefixed(std::string_view message) {
  std::string out(kPrefix);
  out += message;
  return out;
}

Error NotFoundError(std::string_view label) {
  return Error(fmt::format("{}{} not found", kPrefix, label), ErrorKind::NotFound)
      .with_field(std::string(label));
}

Error NotSingularError(std::string_view label) {
  return Error(fmt::format("{}{} not singular", kPrefix, label), ErrorKind::NotSingular)
      .with_field(std::string(label));
}

Error NotLoadedError(std::string_view edge) {
  return Error(fmt::format("{}{} edge was not loaded", kPrefix, edge), ErrorKind::NotLoaded)
      .with_field(std::string(edge));
}

Error EdgeError(bool loaded, std::string_view label, std::string_view edge) {
  return loaded ? NotFoundError(label) : NotLoadedError(edge);
}

Error ValidationError(std::string_view name, const Error& cause) {
  return cause.with_kind(ErrorKind::Validation).with_field(std::string(name));
}

Error ConstraintError(const Error& cause) {
  return cause.wrap(Prefixed("constraint failed")).with_kind(ErrorKind::Constraint);
}

bool IsConstraintViolation(const Error& err) {
  const std::string& code = err.code();
  if (code.empty()) return err.is(ErrorKind::Constraint);
  return code == "23505" || code == "23503" || code == "23514";
}

}  // namespace dv::entity
