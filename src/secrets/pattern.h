// The five secret patterns, in the order redaction applies them, and the
// outcome of trying one of them at a position.
#ifndef KESTRUNE_SECRETS_PATTERN_H_
#define KESTRUNE_SECRETS_PATTERN_H_

#include <cstddef>
#include <string_view>

namespace kestrune::secrets {

enum class Pattern {
  kJwt,        // eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+
  kApiKey,     // sk-[A-Za-z0-9]{20,}
  kAwsKey,     // AKIA[0-9A-Z]{16}
  kBasicAuth,  // (https?://)[^:/\s@]+:[^@/\s]+@
  kBearer,     // (?i)Bearer\s+[A-Za-z0-9\-._~+/]+=*
};

// Bit of a pattern in a candidate mask.
constexpr unsigned PatternBit(Pattern pattern) { return 1u << static_cast<unsigned>(pattern); }
inline constexpr unsigned kAllPatterns = 0x1F;

// The fixed text that replaces a match; the basic-auth match keeps its scheme
// in front of it.
inline std::string_view Replacement(Pattern pattern) {
  switch (pattern) {
    case Pattern::kJwt: return "[REDACTED:jwt]";
    case Pattern::kApiKey: return "[REDACTED:api_key]";
    case Pattern::kAwsKey: return "[REDACTED:aws_key]";
    case Pattern::kBasicAuth: return "[REDACTED-BASIC-AUTH]@";
    case Pattern::kBearer: return "Bearer [REDACTED:bearer_token]";
  }
  return {};
}

struct Attempt {
  bool matched = false;
  size_t end = 0;            // one past the match
  size_t scheme_length = 0;  // basic auth: bytes of "http://" or "https://"
  size_t resume = 0;         // when unmatched: no match of this pattern starts before it
};

}  // namespace kestrune::secrets

#endif  // KESTRUNE_SECRETS_PATTERN_H_
