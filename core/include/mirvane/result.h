#pragma once
// Expected failures travel as values: a Result holds either a value or a message fit to follow
// "Could not load image: " or "Export failed: ". Nothing in the core throws.

#include <optional>
#include <string>
#include <utility>

namespace mirvane {

struct Status {
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
  static Status success() { return {}; }
  static Status failure(std::string message) { return {std::move(message)}; }
};

template <class T>
struct Result {
  std::optional<T> value;
  std::string error;  // set exactly when value is empty

  bool ok() const { return value.has_value(); }
  explicit operator bool() const { return ok(); }
  T& operator*() { return *value; }
  const T& operator*() const { return *value; }
  T* operator->() { return &*value; }
  const T* operator->() const { return &*value; }

  static Result success(T v) {
    Result r;
    r.value.emplace(std::move(v));
    return r;
  }
  static Result failure(std::string message) {
    Result r;
    r.error = std::move(message);
    return r;
  }
};

}  // namespace mirvane
