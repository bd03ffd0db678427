// TokenCount: one token count and how it was obtained.
//
// JSON form: {"tokens":<integer or null>,"basis":<CountBasis name>}. Valid
// when `tokens` is absent exactly for basis "unavailable" and a present
// count is at most 2^53 - 1 (the largest integer a JavaScript number holds).
#ifndef KESTRUNE_FIT_TOKEN_COUNT_H_
#define KESTRUNE_FIT_TOKEN_COUNT_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/fit_error.h"
#include "fit/vocabulary.h"
#include "json/value.h"

namespace kestrune {

inline constexpr uint64_t kMaxSafeInteger = 9007199254740991ull;  // 2^53 - 1

struct TokenCount {
  std::optional<uint64_t> tokens;
  CountBasis basis = CountBasis::kUnavailable;

  static TokenCount Exact(uint64_t tokens) { return {tokens, CountBasis::kExact}; }
  static TokenCount Estimated(uint64_t tokens) { return {tokens, CountBasis::kEstimated}; }
  static TokenCount Unavailable() { return {std::nullopt, CountBasis::kUnavailable}; }

  // Accounting "invalid token count" when the invariant above is broken.
  FitStatus validate() const;

  friend bool operator==(const TokenCount&, const TokenCount&) = default;
};

// The compact JSON text, tokens first.
std::string TokenCountToJson(const TokenCount& count);

// Reads the JSON form: "basis" required, "tokens" optional (absent means
// null), any other key rejected. Does not validate the invariant.
std::optional<TokenCount> TokenCountFromJson(const json::Value& value);

}  // namespace kestrune

#endif  // KESTRUNE_FIT_TOKEN_COUNT_H_
