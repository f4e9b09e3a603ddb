// The error vocabulary of the core: a value or an error with a code and a message.
//
// The code says what kind of failure it was; whether it is fatal is the caller's decision.
// Preconditions: `value()`, `->` and `*` only when `ok()`; `error()` only when `!ok()`. What a
// call against them answers is not part of the contract.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quorvex {

enum class ErrorCode {
  kInvalidArgument,  // bad input: from a caller (page, bridge client, environment) or a configuration
  kNotFound,
  kIo,        // file system, socket, display, bus or database failure
  kInternal,  // a fault of the program itself, or a resource it could not get
};

struct Error {
  ErrorCode code = ErrorCode::kInternal;
  std::string message;
};

// Result<T>: either a T or an Error. Result<void> carries only success or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

inline Error make_error(ErrorCode code, std::string message) { return Error{code, std::move(message)}; }

}  // namespace quorvex
