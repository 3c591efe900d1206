// The one error type of the program, and Result<T>, the way every fallible function returns.
//
// How failures travel (the same everywhere):
//   * A function that can fail returns Result<T> (Status for Result<void>). It never throws
//     for an expected failure; third-party exceptions are caught at the call site and turned
//     into an Error.
//   * An Error carries the text the user sees and the kinds it was given on the way up.
//     Each layer puts the step that failed in front: err.Wrap("connecting to database")
//     gives "connecting to database: <cause>" and keeps every kind, so callers test kinds
//     (err.Is(ErrorKind::kAuth)) and users read the exact chain.
//   * main is the only place that prints "Error: ..." and picks the exit status.
//   * The few APIs that deliberately throw (the "X" forms of the data-access layer) throw
//     ErrorException, which carries the same Error.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

namespace dv::common {

enum class ErrorKind : std::uint8_t {
  kOther,
  kNotFound,
  kValidation,
  kConstraint,
  kAuth,
  kRateLimit,
  kAPI,
  kNonRetryable,
  kCanceled,          // the run was interrupted (signal or explicit cancel)
  kDeadlineExceeded,  // a time limit ran out
  kNotLoaded,         // an edge was not loaded
  kNotSingular,       // a query expected exactly one row
  kUnavailable,       // the peer could not be reached or the exchange broke off; a later
                     // attempt may succeed
  kPermission,        // the system denied access to a file or directory
};

std::string_view KindName(ErrorKind k) noexcept;

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther);

  // The full text, outermost step first.
  const std::string& Message() const noexcept { return state_->message; }
  // The text the error was created with, before any step was put in front.
  const std::string& CauseMessage() const noexcept { return state_->cause; }

  // The outermost kind given; kOther when none was.
  ErrorKind Kind() const noexcept;
  // True when the kind was given anywhere on the way up.
  bool Is(ErrorKind k) const noexcept;

  // "step: message", keeping kinds and payload.
  [[nodiscard]] Error Wrap(std::string_view step) const;
  // Like Wrap, and adds a kind (becomes the outermost kind).
  [[nodiscard]] Error WrapAs(ErrorKind k, std::string_view step) const;
  // Adds a kind without changing the text.
  [[nodiscard]] Error WithKind(ErrorKind k) const;

  // Payload. status: an HTTP status or another numeric code (0 = none).
  int Status() const noexcept { return state_->status; }
  [[nodiscard]] Error WithStatus(int status) const;
  // field: the field, column or constraint an error is about (empty = none).
  const std::string& Field() const noexcept { return state_->field; }
  [[nodiscard]] Error WithField(std::string field) const;
  // code: a machine-readable code of the failure from its source, such as a database's
  // SQLSTATE ("23505"); empty = none. Kept through Wrap().
  const std::string& Code() const noexcept { return state_->code; }
  [[nodiscard]] Error WithCode(std::string code) const;
  // RetryAfter: how long a rate-limited peer asked us to wait.
  std::optional<std::chrono::nanoseconds> RetryAfter() const noexcept {
    return state_->retry_after;
  }
  [[nodiscard]] Error WithRetryAfter(std::chrono::nanoseconds d) const;

 private:
  struct State {
    std::string message;
    std::string cause;
    std::vector<ErrorKind> kinds;  // innermost first
    int status = 0;
    std::string field;
    std::string code;
    std::optional<std::chrono::nanoseconds> retry_after;
  };
  explicit Error(std::shared_ptr<const State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> CopyState() const;
  std::shared_ptr<const State> state_;
};

// Shorthands for creating errors.
inline Error MakeError(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return Error(std::move(message), kind);
}
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
Error Errorf(ErrorKind kind, fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...), kind);
}

// Thrown only by the APIs documented as throwing.
class ErrorException : public std::exception {
 public:
  explicit ErrorException(Error e) : error_(std::move(e)) {}
  const char* what() const noexcept override { return error_.Message().c_str(); }
  const Error& error() const noexcept { return error_; }

 private:
  Error error_;
};

template <typename T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, Error>, "Result<Error> makes no sense");

 public:
  using value_type = T;

  Result(const Error& e) : v_(std::in_place_index<1>, e) {}  // NOLINT(implicit)
  Result(Error&& e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT(implicit)
  template <typename U = T,
            typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                        !std::is_same_v<std::decay_t<U>, Error> &&
                                        !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT(implicit)
  Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return Get(); }
  const T& value() const& { return const_cast<Result*>(this)->Get(); }
  T&& value() && { return std::move(Get()); }
  T* operator->() { return &Get(); }
  const T* operator->() const { return &const_cast<Result*>(this)->Get(); }
  T& operator*() & { return Get(); }
  const T& operator*() const& { return const_cast<Result*>(this)->Get(); }
  T&& operator*() && { return std::move(Get()); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

  // The value, or throws ErrorException.
  T& ValueOrThrow() & {
    if (!ok()) throw ErrorException(error());
    return Get();
  }
  T ValueOrThrow() && {
    if (!ok()) throw ErrorException(error());
    return std::move(Get());
  }

 private:
  T& Get() {
    if (!ok()) throw ErrorException(std::get<1>(v_));  // a bug: value of a failed result
    return std::get<0>(v_);
  }
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(const Error& e) : e_(e) {}        // NOLINT(implicit)
  Result(Error&& e) : e_(std::move(e)) {}  // NOLINT(implicit)

  bool ok() const noexcept { return !e_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const Error& error() const& { return *e_; }
  Error&& error() && { return std::move(*e_); }
  void ValueOrThrow() const {
    if (e_) throw ErrorException(*e_);
  }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

}  // namespace dv::common

namespace dv {
using common::Error;
using common::ErrorKind;
using common::Errorf;
using common::ErrorException;
using common::MakeError;
using common::Result;
using common::Status;
}  // namespace dv

// fmt::format("...: {}", err) prints the message.
template <>
struct fmt::formatter<dv::common::Error> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename Ctx>
  auto format(const dv::common::Error& e, Ctx& ctx) const {
    const std::string& m = e.Message();
    auto out = ctx.out();
    for (char c : m) *out++ = c;
    return out;
  }
};

#define DV_CONCAT_INNER(a, b) a##b
#define DV_CONCAT(a, b) DV_CONCAT_INNER(a, b)

// Returns the error of a failed Result/Status from the enclosing function.
#define DV_TRY(expr)                                                        \
  do {                                                                      \
    auto&& dv_try_r_ = (expr);                                              \
    if (!dv_try_r_.ok()) return std::move(dv_try_r_).error();               \
  } while (0)

// Like DV_TRY, putting the step in front: DV_TRY_WRAP(open(), "opening file").
// The step expression is evaluated only on failure.
#define DV_TRY_WRAP(expr, step)                                             \
  do {                                                                      \
    auto&& dv_try_r_ = (expr);                                              \
    if (!dv_try_r_.ok()) return std::move(dv_try_r_).error().Wrap(step);    \
  } while (0)

// DV_ASSIGN(auto x, f()) declares x with the value or returns the error.
#define DV_ASSIGN(lhs, expr) DV_ASSIGN_IMPL(DV_CONCAT(dv_assign_r_, __LINE__), lhs, expr)
#define DV_ASSIGN_IMPL(tmp, lhs, expr)                                      \
  auto tmp = (expr);                                                        \
  if (!tmp.ok()) return std::move(tmp).error();                             \
  lhs = std::move(tmp).value()

#define DV_ASSIGN_WRAP(lhs, expr, step)                                     \
  DV_ASSIGN_WRAP_IMPL(DV_CONCAT(dv_assign_r_, __LINE__), lhs, expr, step)
#define DV_ASSIGN_WRAP_IMPL(tmp, lhs, expr, step)                           \
  auto tmp = (expr);                                                        \
  if (!tmp.ok()) return std::move(tmp).error().Wrap(step);                  \
  lhs = std::move(tmp).value()
