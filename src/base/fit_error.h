// FitError: the error every fit operation returns (sessions, requests,
// counters, receipts).
//
// The kind decides the error code the host sees; the message is a fixed text
// that stays inside the engine (it is for tests and debugging, never shown to
// JavaScript). Messages always point at string literals, so a FitError is a
// cheap, trivially copyable value. Safety, Internal and Cancelled carry no
// message: a Safety error must not hint at where a secret was found.
#ifndef KESTRUNE_BASE_FIT_ERROR_H_
#define KESTRUNE_BASE_FIT_ERROR_H_

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace kestrune {

// Declaration order is the order of any integer code.
enum class FitErrorKind : uint8_t {
  kInvalidInput,
  kConfig,
  kSafety,
  kAccounting,
  kInternal,
  kCancelled,
};

struct FitError {
  FitErrorKind kind = FitErrorKind::kInternal;
  std::string_view message;  // a string literal, or empty

  static constexpr FitError InvalidInput(std::string_view message) {
    return {FitErrorKind::kInvalidInput, message};
  }
  static constexpr FitError Config(std::string_view message) {
    return {FitErrorKind::kConfig, message};
  }
  static constexpr FitError Accounting(std::string_view message) {
    return {FitErrorKind::kAccounting, message};
  }
  static constexpr FitError Safety() { return {FitErrorKind::kSafety, {}}; }
  static constexpr FitError Internal() { return {FitErrorKind::kInternal, {}}; }
  static constexpr FitError Cancelled() { return {FitErrorKind::kCancelled, {}}; }

  friend bool operator==(const FitError&, const FitError&) = default;
};

template <typename T>
using FitResult = Result<T, FitError>;
using FitStatus = Result<void, FitError>;

// The name of a kind ("InvalidInput", ...), for test output.
std::string_view FitErrorKindName(FitErrorKind kind);

}  // namespace kestrune

#endif  // KESTRUNE_BASE_FIT_ERROR_H_
