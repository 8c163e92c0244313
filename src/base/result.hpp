/*
 * Carries either a value or an error, which callers tell apart with ok() before reading one side.
 * The general form keeps them in a variant; the void form has no value to store, so it keeps an
 * error beside a flag.
 */
#pragma once

#include <cassert>
#include <utility>
#include <variant>

namespace vantro {

// A value or an error, never an exception. Results are [[nodiscard]]: a
// caller that drops one says so with a cast to void.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  // Both constructors are implicit, so a function can return a plain value or error. T and E must
  // differ, or the two would clash.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  // On a temporary Result the value is moved out, which also suits move-only types.
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { assert(!ok()); return std::get<1>(state_); }
  const E& error() const& { assert(!ok()); return std::get<1>(state_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

struct Ok {};

// Success without a value.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // The default argument lets `return {};` mean success.
  Result(Ok = {}) {}
  Result(E error) : error_(std::move(error)), failed_(true) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  E& error() & { assert(failed_); return error_; }
  const E& error() const& { assert(failed_); return error_; }
  E&& error() && { assert(failed_); return std::move(error_); }

 private:
  // Success holds a default-constructed E, so E needs a default constructor; failed_ alone decides
  // the state.
  E error_{};
  bool failed_ = false;
};

}  // namespace vantro
