// Result<T>: a value or an Error, and the early-return macros used across the
// engine. The engine never throws; every fallible call returns one of these.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/error.h"

namespace quarnel {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// Result<void>: success or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}  // NOLINT

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { assert(!ok()); return *e_; }
  Error&& error() && { assert(!ok()); return std::move(*e_); }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

inline Status OkStatus() { return {}; }

}  // namespace quarnel

#define QUARNEL_CONCAT_INNER(a, b) a##b
#define QUARNEL_CONCAT(a, b) QUARNEL_CONCAT_INNER(a, b)

// RETURN_IF_ERROR(expr): evaluate a Status/Result and return its error, if any.
#define RETURN_IF_ERROR(expr)                                   \
  do {                                                          \
    auto&& quarnel_status_ = (expr);                            \
    if (!quarnel_status_.ok()) return std::move(quarnel_status_).error(); \
  } while (0)

// ASSIGN_OR_RETURN(lhs, expr): evaluate a Result<T>; on error return it,
// otherwise move its value into lhs (which may be a declaration).
#define ASSIGN_OR_RETURN(lhs, expr) \
  QUARNEL_ASSIGN_OR_RETURN_IMPL(QUARNEL_CONCAT(quarnel_result_, __LINE__), lhs, expr)
#define QUARNEL_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                                  \
  if (!tmp.ok()) return std::move(tmp).error();       \
  lhs = std::move(tmp).value()
