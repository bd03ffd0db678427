// Exact matchers for the five secret patterns.
//
// Each tries its pattern at one position, as a leftmost-first regex engine
// would: every quantifier in these patterns is followed by something its own
// class excludes, so the greedy run is the only one that can succeed and one
// forward walk decides the match. Inline: the scan loop calls them at every
// candidate, and inlining speeds dense inputs up by about half. Thread-safe.
#ifndef KESTRUNE_SECRETS_MATCHERS_H_
#define KESTRUNE_SECRETS_MATCHERS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "secrets/character_classes.h"
#include "secrets/pattern.h"

namespace kestrune::secrets {

namespace matching {

inline Attempt Fail(size_t resume) { return Attempt{false, 0, 0, resume}; }
inline Attempt Success(size_t end, size_t scheme_length = 0) {
  return Attempt{true, end, scheme_length, 0};
}

inline bool StartsWith(const uint8_t* s, size_t n, size_t p, const char* literal, size_t length) {
  return p + length <= n && std::memcmp(s + p, literal, length) == 0;
}

inline size_t SkipClass(const uint8_t* s, size_t n, size_t i, AsciiClass bit) {
  while (i < n && HasClass(s[i], bit)) ++i;
  return i;
}

inline Attempt MatchJwt(const uint8_t* s, size_t n, size_t p) {
  if (!StartsWith(s, n, p, "eyJ", 3)) return Fail(p + 1);
  // A failure at the end of a segment dooms every "eyJ" inside the segments
  // walked so far, so the caller may resume there.
  const size_t first = p + 3;
  const size_t first_end = SkipClass(s, n, first, kJwtChar);
  if (first_end == first || first_end == n || s[first_end] != '.') return Fail(first_end);
  const size_t second = first_end + 1;
  const size_t second_end = SkipClass(s, n, second, kJwtChar);
  if (second_end == second || second_end == n || s[second_end] != '.') return Fail(second_end);
  const size_t third = second_end + 1;
  const size_t third_end = SkipClass(s, n, third, kJwtChar);
  if (third_end == third) return Fail(third);
  return Success(third_end);
}

inline Attempt MatchApiKey(const uint8_t* s, size_t n, size_t p) {
  if (!StartsWith(s, n, p, "sk-", 3)) return Fail(p + 1);
  const size_t end = SkipClass(s, n, p + 3, kAlphanumeric);
  if (end - (p + 3) < 20) return Fail(p + 1);
  return Success(end);
}

inline Attempt MatchAwsKey(const uint8_t* s, size_t n, size_t p) {
  if (!StartsWith(s, n, p, "AKIA", 4) || p + 20 > n) return Fail(p + 1);
  for (size_t i = p + 4; i < p + 20; ++i) {
    if (!HasClass(s[i], kUpperOrDigit)) return Fail(p + 1);
  }
  return Success(p + 20);
}

// Walks [^:/\s@]+ (user) or [^@/\s]+ (password); other non-ASCII bytes,
// including U+FFFD, belong to both.
inline size_t SkipCredential(const uint8_t* s, size_t n, size_t i, AsciiClass excluded) {
  while (i < n) {
    const uint8_t b = s[i];
    if (b < 0x80) {
      if (HasClass(b, excluded)) break;
    } else if (WhiteSpaceLength(s, i, n) != 0) {
      break;
    }
    ++i;
  }
  return i;
}

inline Attempt MatchBasicAuth(const uint8_t* s, size_t n, size_t p) {
  size_t scheme = 0;
  if (StartsWith(s, n, p, "https://", 8)) {
    scheme = 8;
  } else if (StartsWith(s, n, p, "http://", 7)) {
    scheme = 7;
  } else {
    return Fail(p + 1);
  }
  const size_t user = p + scheme;
  const size_t user_end = SkipCredential(s, n, user, kNotUserChar);
  if (user_end == user || user_end == n || s[user_end] != ':') return Fail(p + 1);
  const size_t password = user_end + 1;
  const size_t password_end = SkipCredential(s, n, password, kNotPasswordChar);
  if (password_end == password || password_end == n || s[password_end] != '@') return Fail(p + 1);
  return Success(password_end + 1, scheme);
}

inline Attempt MatchBearer(const uint8_t* s, size_t n, size_t p) {
  // No non-ASCII character case-folds to a letter of "bearer".
  static constexpr char kWord[] = "bearer";
  if (p + 6 > n) return Fail(p + 1);
  for (size_t k = 0; k < 6; ++k) {
    if ((s[p + k] | 0x20) != kWord[k]) return Fail(p + 1);
  }
  size_t i = p + 6;
  const size_t space = i;
  while (i < n) {
    const size_t length = WhiteSpaceLength(s, i, n);
    if (length == 0) break;
    i += length;
  }
  if (i == space) return Fail(p + 1);
  const size_t token = i;
  while (i < n) {
    const size_t length = TokenCharLength(s, i, n);
    if (length == 0) break;
    i += length;
  }
  if (i == token) return Fail(p + 1);
  while (i < n && s[i] == '=') ++i;
  return Success(i);
}

}  // namespace matching

// Tries `pattern` at s[p] (REQUIRES: p + 3 <= n). When unmatched, `resume`
// lets the caller skip positions that are bound to fail the same way, which
// keeps runs like "eyJeyJeyJ..." linear.
inline Attempt MatchAt(Pattern pattern, const uint8_t* s, size_t n, size_t p) {
  using namespace matching;
  switch (pattern) {
    case Pattern::kJwt: return MatchJwt(s, n, p);
    case Pattern::kApiKey: return MatchApiKey(s, n, p);
    case Pattern::kAwsKey: return MatchAwsKey(s, n, p);
    case Pattern::kBasicAuth: return MatchBasicAuth(s, n, p);
    case Pattern::kBearer: return MatchBearer(s, n, p);
  }
  return Fail(p + 1);
}

}  // namespace kestrune::secrets

#endif  // KESTRUNE_SECRETS_MATCHERS_H_
