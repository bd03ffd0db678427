// Exact matchers for the five secret patterns.
//
// Each tries its pattern at one position, as a leftmost-first regex engine
// would: every quantifier in these patterns is followed by something its own
// class excludes, so the greedy run is the only one that can succeed and one
// forward walk decides the match. Thread-safe.
#ifndef KESTRUNE_SECRETS_MATCHERS_H_
#define KESTRUNE_SECRETS_MATCHERS_H_

#include <cstddef>
#include <cstdint>

#include "secrets/pattern.h"

namespace kestrune::secrets {

// Tries `pattern` at s[p] (REQUIRES: p + 3 <= n). When unmatched, `resume`
// lets the caller skip positions that are bound to fail the same way, which
// keeps runs like "eyJeyJeyJ..." linear.
Attempt MatchAt(Pattern pattern, const uint8_t* s, size_t n, size_t p);

}  // namespace kestrune::secrets

#endif  // KESTRUNE_SECRETS_MATCHERS_H_
