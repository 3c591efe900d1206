#include "common/error.h"

#include <algorithm>

namespace dv::common {

std::string_view kind_name(ErrorKind k) noexcept {
  switch (k) {
    case ErrorKind::Other: return "other";
    case ErrorKind::NotFound: return "not-found";
    case ErrorKind::Validation: return "validation";
    case ErrorKind::Constraint: return "constraint";
    case ErrorKind::Auth: return "auth";
    case ErrorKind::RateLimit: return "rate-limit";
    case ErrorKind::API: return "api";
    case ErrorKind::NonRetryable: return "non-retryable";
    case ErrorKind::Canceled: return "canceled";
    case ErrorKind::DeadlineExceeded: return "deadline-exceeded";
    case ErrorKind::NotLoaded: return "not-loaded";
    case ErrorKind::NotSingular: return "not-singular";
    case ErrorKind::Unavailable: return "unavailable";
  }
  return "other";
}

Error::Error(std::string message, ErrorKind kind) {
  auto s = std::make_shared<State>();
  s->cause = message;
  s->message = std::move(message);
  if (kind != ErrorKind::Other) s->kinds.push_back(kind);
  state_ = std::move(s);
}

std::shared_ptr<Error::State> Error::copy_state() const {
  return std::make_shared<State>(*state_);
}

ErrorKind Error::kind() const noexcept {
  return state_->kinds.empty() ? ErrorKind::Other : state_->kinds.back();
}

bool Error::is(ErrorKind k) const noexcept {
  if (k == ErrorKind::Other) return state_->kinds.empty();
  return std::find(state_->kinds.begin(), state_->kinds.end(), k) != state_->kinds.end();
}

Error Error::wrap(std::string_view step) const {
  auto s = copy_state();
  std::string m;
  m.reserve(step.size() + 2 + s->message.size());
  m.append(step).append(": ").append(s->message);
  s->message = std::move(m);
  return Error(std::shared_ptr<const State>(std::move(s)));
}

Error Error::wrap_as(ErrorKind k, std::string_view step) const {
  return wrap(step).with_kind(k);
}

Error Error::with_kind(ErrorKind k) const {
  if (k == ErrorKind::Other) return *this;
  auto s = copy_state();
  s->kinds.push_back(k);
  return Error(std::shared_ptr<const State>(std::move(s)));
}

Error Error::with_status(int status) const {
  auto s = copy_state();
  s->status = status;
  return Error(std::shared_ptr<const State>(std::move(s)));
}

Error Error::with_field(std::string field) const {
  auto s = copy_state();
  s->field = std::move(field);
  return Error(std::shared_ptr<const State>(std::move(s)));
}

Error Error::with_code(std::string code) const {
  auto s = copy_state();
  s->code = std::move(code);
  return Error(std::shared_ptr<const State>(std::move(s)));
}

Error Error::with_retry_after(std::chrono::nanoseconds d) const {
  auto s = copy_state();
  s->retry_after = d;
  return Error(std::shared_ptr<const State>(std::move(s)));
}

}  // namespace dv::common
