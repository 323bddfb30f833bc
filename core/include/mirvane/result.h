#pragma once
// Expected failures travel as values: a Result holds either a value or an Error whose message is
// fit to follow "Could not load image: " or "Export failed: ". Nothing in the core throws.
//
//   Result<Image> load(...) { if (bad) return Error{ErrorKind::invalid, "not a PNG file"};
//                             return image; }
//   if (!img) return img.asError();   // forwards the error to a Result of another type

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace mirvane {

// What went wrong, for callers and tests that act on the kind rather than on the text.
enum class ErrorKind {
  invalid,      // the input is malformed or names something that is not there
  tooLarge,     // the input or the output exceeds a size limit
  outOfMemory,  // an allocation failed
};

struct Error {
  ErrorKind kind = ErrorKind::invalid;
  std::string message;
};

// Success, or an Error; for operations that return nothing.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error e) : error(std::move(e.message)), kind_(e.kind) { assert(!error.empty()); }

  static Status success() { return {}; }
  static Status failure(std::string message) {
    return Error{ErrorKind::invalid, std::move(message)};
  }

  bool ok() const { return error.empty(); }
  explicit operator bool() const { return ok(); }
  ErrorKind kind() const {
    assert(!ok());
    return kind_;
  }
  Error asError() const {
    assert(!ok());
    return {kind_, error};
  }

  std::string error;  // the message; empty exactly on success

 private:
  ErrorKind kind_ = ErrorKind::invalid;
};

// A value, or an Error. Access to the value is checked: reading it from a failure asserts.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T v) : value_(std::move(v)) {}
  Result(Error e) : error(std::move(e.message)), kind_(e.kind) { assert(!error.empty()); }

  static Result success(T v) { return Result(std::move(v)); }
  static Result failure(std::string message) {
    return Error{ErrorKind::invalid, std::move(message)};
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  T& operator*() {
    assert(ok());
    return *value_;
  }
  const T& operator*() const {
    assert(ok());
    return *value_;
  }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }

  ErrorKind kind() const {
    assert(!ok());
    return kind_;
  }
  // The error, to hand on from a function returning another Result or a Status.
  Error asError() const {
    assert(!ok());
    return {kind_, error};
  }

  std::string error;  // the message; set exactly when there is no value

 private:
  std::optional<T> value_;
  ErrorKind kind_ = ErrorKind::invalid;
};

}  // namespace mirvane
