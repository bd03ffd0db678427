// Result<T, E>: either a value of type T or an error of type E.
//
// Every fallible operation in the core returns one of these; nothing in the
// core throws across a module boundary. A Result is constructed implicitly
// from either a T or an E, so a function returns `value` on success and
// `error` on failure. Result<void, E> carries no value.
//
// Thread safety: a plain value type; no internal synchronisation.
#ifndef KESTRUNE_BASE_RESULT_H_
#define KESTRUNE_BASE_RESULT_H_

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/variant_copy.h"

namespace kestrune {

template <typename T, typename E>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, std::decay_t<E>>,
                "value and error types must differ");

 public:
  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(const E& error) : state_(std::in_place_index<1>, error) {}
  Result(E&& error) : state_(std::in_place_index<1>, std::move(error)) {}

  // Copies build the value or error in place (see base/variant_copy.h).
  Result(const Result& other)
    requires std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>
      : state_(CopyVariant(other.state_)) {}
  Result(Result&&) = default;
  Result& operator=(const Result&) = default;
  Result& operator=(Result&&) = default;

  // Builds the value in place from constructor arguments of T.
  template <typename... Args>
  static Result emplace(Args&&... args) {
    return Result(std::in_place_index<0>, std::forward<Args>(args)...);
  }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok()
  T& value() & { assert(ok()); return *std::get_if<0>(&state_); }
  const T& value() const& { assert(ok()); return *std::get_if<0>(&state_); }
  T&& value() && { assert(ok()); return std::move(*std::get_if<0>(&state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // REQUIRES: !ok()
  const E& error() const& { assert(!ok()); return *std::get_if<1>(&state_); }
  E&& error() && { assert(!ok()); return std::move(*std::get_if<1>(&state_)); }

 private:
  template <typename... Args>
  explicit Result(std::in_place_index_t<0> tag, Args&&... args)
      : state_(tag, std::forward<Args>(args)...) {}

  std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(const E& error) : error_(error), failed_(true) {}
  Result(E&& error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: !ok()
  const E& error() const& { assert(failed_); return error_; }
  E&& error() && { assert(failed_); return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace kestrune

#endif  // KESTRUNE_BASE_RESULT_H_
