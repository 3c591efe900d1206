/*
 * Builds and queries errors whose state is shared and immutable. Copies of an Error point to the
 * same State; each operation that changes something copies that State, edits the copy and wraps it
 * in a new Error, so earlier holders see no change. Kinds accumulate in the order given, while
 * status, field, code and retry delay hold the latest value set.
 */
#include "common/error.h"

#include <algorithm>

namespace dv::common {

std::string_view KindName(ErrorKind k) noexcept {
  switch (k) {
    case ErrorKind::kOther: return "other";
    case ErrorKind::kNotFound: return "not-found";
    case ErrorKind::kValidation: return "validation";
    case ErrorKind::kConstraint: return "constraint";
    case ErrorKind::kAuth: return "auth";
    case ErrorKind::kRateLimit: return "rate-limit";
    case ErrorKind::kAPI: return "api";
    case ErrorKind::kNonRetryable: return "non-retryable";
    case ErrorKind::kCanceled: return "canceled";
    case ErrorKind::kDeadlineExceeded: return "deadline-exceeded";
    case ErrorKind::kNotLoaded: return "not-loaded";
    case ErrorKind::kNotSingular: return "not-singular";
    case ErrorKind::kUnavailable: return "unavailable";
    case ErrorKind::kPermission: return "permission";
  }
  // Reached only by a value outside the listed enumerators.
  return "other";
}

Error::Error(std::string message, ErrorKind kind) {
  auto s = std::make_shared<State>();
  // Copied before message is moved away; later wrapping changes message and leaves cause alone.
  s->cause = message;
  s->message = std::move(message);
  // kOther is not stored, so an empty list stands for it. Kind and Is rely on this.
  if (kind != ErrorKind::kOther) s->kinds.push_back(kind);
  state_ = std::move(s);
}

std::shared_ptr<Error::State> Error::CopyState() const {
  return std::make_shared<State>(*state_);
}

ErrorKind Error::Kind() const noexcept {
  return state_->kinds.empty() ? ErrorKind::kOther : state_->kinds.back();
}

bool Error::Is(ErrorKind k) const noexcept {
  // kOther matches only when no other kind was given, so it is no catch-all.
  if (k == ErrorKind::kOther) return state_->kinds.empty();
  return std::find(state_->kinds.begin(), state_->kinds.end(), k) != state_->kinds.end();
}

Error Error::Wrap(std::string_view step) const {
  auto s = CopyState();
  std::string m;
  m.reserve(step.size() + 2 + s->message.size());
  m.append(step).append(": ").append(s->message);
  s->message = std::move(m);
  return Error(std::shared_ptr<const State>(std::move(s)));
}

Error Error::WrapAs(ErrorKind k, std::string_view step) const {
  // The kind is appended after wrapping and so becomes what Kind returns; passing kOther just
  // wraps.
  return Wrap(step).WithKind(k);
}

Error Error::WithKind(ErrorKind k) const {
  if (k == ErrorKind::kOther) return *this;
  auto s = CopyState();
  s->kinds.push_back(k);
  return Error(std::shared_ptr<const State>(std::move(s)));
}

Error Error::WithStatus(int status) const {
  auto s = CopyState();
  s->status = status;
  return Error(std::shared_ptr<const State>(std::move(s)));
}

Error Error::WithField(std::string field) const {
  auto s = CopyState();
  s->field = std::move(field);
  return Error(std::shared_ptr<const State>(std::move(s)));
}

Error Error::WithCode(std::string code) const {
  auto s = CopyState();
  s->code = std::move(code);
  return Error(std::shared_ptr<const State>(std::move(s)));
}

Error Error::WithRetryAfter(std::chrono::nanoseconds d) const {
  auto s = CopyState();
  s->retry_after = d;
  return Error(std::shared_ptr<const State>(std::move(s)));
}

}  // namespace dv::common
