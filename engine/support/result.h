// Result<T, E>: a value or an error, the engine's only way of reporting a
// failure across a function boundary. Exceptions never leave a module.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace support {

// Wraps an error so that Result<T, E> can be built from it even when T and
// E are the same type (a string result with a string error).
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }
  // Re-wraps the error for a caller whose Result holds another value type.
  Failure<E> failure() const& { return {error()}; }
  Failure<E> failure() && { return {std::get<1>(std::move(state_))}; }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F> failure) : error_(E(std::move(failure.error))) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }
  Failure<E> failure() const& { return {*error_}; }
  Failure<E> failure() && { return {std::move(*error_)}; }

 private:
  std::optional<E> error_;
};

}  // namespace support

// Returns the error of `expr` from the enclosing function when it failed.
#define KELBO_TRY(expr)                                                         \
  do {                                                                          \
    auto&& kelbo_try_result_ = (expr);                                          \
    if (!kelbo_try_result_.ok()) return std::move(kelbo_try_result_).failure(); \
  } while (0)

#define KELBO_CONCAT_(a, b) a##b
#define KELBO_CONCAT(a, b) KELBO_CONCAT_(a, b)

// Declares `decl` (for example `auto x` or `const Value& v`... by value) from
// the value of `expr`, or returns its error from the enclosing function.
#define KELBO_ASSIGN_OR_RETURN(decl, expr) \
  KELBO_ASSIGN_OR_RETURN_IMPL_(KELBO_CONCAT(kelbo_result_, __LINE__), decl, expr)
#define KELBO_ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr) \
  auto&& tmp = (expr);                                \
  if (!tmp.ok()) return std::move(tmp).failure();     \
  decl = std::move(tmp).value()
