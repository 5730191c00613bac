/*
 * Carries either a value or an error text out of a function that can fail. Result<T> holds a T or
 * an Error in a variant, with index 0 as the value. It converts implicitly from either, so a
 * function can return a T or err(...) alike. Status does the same without a value; its error is an
 * optional text.
 */
#pragma once
// A value or a short error text: how failures travel through the core.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vm {

struct Error {
  std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Check ok() first: std::get throws std::bad_variant_access when an Error is held.
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

// Success or an error text.
class Status {
 public:
  Status() = default;
  Status(Error e) : error_(std::move(e.text)) {}
  static Status success() { return {}; }
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  // Call only when ok() is false, since it dereferences the optional.
  const std::string& error() const { return *error_; }

 private:
  std::optional<std::string> error_;
};

}  // namespace vm
