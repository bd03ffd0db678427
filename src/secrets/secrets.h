// Secret detection and redaction.
//
// Five fixed patterns, applied in this order: JSON Web Tokens, secret API
// keys, AWS access key identifiers, passwords in http(s) URLs, and bearer
// tokens. Input is decoded as UTF-8 with invalid sequences replaced by
// U+FFFD first. Thread-safe; the matchers are immutable.
#ifndef KESTRUNE_SECRETS_SECRETS_H_
#define KESTRUNE_SECRETS_SECRETS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

struct Redaction {
  std::string text;      // the decoded, redacted text
  uint64_t matches = 0;  // matches replaced, summed over the five patterns
};

// Replaces every match of each pattern, in order, each on the previous
// pattern's output.
Redaction redact(std::string_view bytes);

// True exactly when redact(bytes).matches > 0.
bool contains_secret(std::string_view bytes);

}  // namespace kestrune

#endif  // KESTRUNE_SECRETS_SECRETS_H_
