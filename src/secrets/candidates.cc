/*
 * Finds the next position where a secret pattern selected by a compile-time mask could begin,
 * judging by three bytes alone. NextCandidate tests sixteen positions per step through
 * FingerprintBits where SSE2 exists, then finishes with FingerprintAt one position at a time. Both
 * apply the same byte tests, so the result does not depend on which one finds it. A hit is only a
 * candidate: "htt" counts without the rest of a URL.
 */
#include "secrets/candidates.h"

#include "secrets/pattern.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune::secrets {
namespace {

// Reads s[0..2], so the caller must guarantee three bytes.
template <unsigned mask>
bool FingerprintAt(const uint8_t* s) {
  const uint8_t a = s[0], b = s[1], c = s[2];
  return ((mask & PatternBit(Pattern::kJwt)) && a == 'e' && b == 'y' && c == 'J') ||
         ((mask & PatternBit(Pattern::kApiKey)) && a == 's' && b == 'k' && c == '-') ||
         ((mask & PatternBit(Pattern::kAwsKey)) && a == 'A' && b == 'K' && c == 'I') ||
         ((mask & PatternBit(Pattern::kBasicAuth)) && a == 'h' && b == 't' && c == 't') ||
         ((mask & PatternBit(Pattern::kBearer)) && (a | 0x20) == 'b' && (b | 0x20) == 'e' &&
          (c | 0x20) == 'a');
}

#if defined(__SSE2__)
// Bit k set when a fingerprint begins at s[k], for k in 0..15; reads s[0..17].
template <unsigned mask>
unsigned FingerprintBits(const uint8_t* s) {
  // Loads shifted by 0, 1 and 2 bytes put the three bytes of the fingerprint starting at s[k] into
  // lane k of v0, v1 and v2.
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2));
  auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  auto all3 = [](__m128i x, __m128i y, __m128i z) { return _mm_and_si128(_mm_and_si128(x, y), z); };
  __m128i hits = _mm_setzero_si128();
  if constexpr ((mask & PatternBit(Pattern::kJwt)) != 0) {
    hits = _mm_or_si128(hits, all3(eq(v0, 'e'), eq(v1, 'y'), eq(v2, 'J')));
  }
  if constexpr ((mask & PatternBit(Pattern::kApiKey)) != 0) {
    hits = _mm_or_si128(hits, all3(eq(v0, 's'), eq(v1, 'k'), eq(v2, '-')));
  }
  if constexpr ((mask & PatternBit(Pattern::kAwsKey)) != 0) {
    hits = _mm_or_si128(hits, all3(eq(v0, 'A'), eq(v1, 'K'), eq(v2, 'I')));
  }
  if constexpr ((mask & PatternBit(Pattern::kBasicAuth)) != 0) {
    hits = _mm_or_si128(hits, all3(eq(v0, 'h'), eq(v1, 't'), eq(v2, 't')));
  }
  if constexpr ((mask & PatternBit(Pattern::kBearer)) != 0) {
    // Setting bit 0x20 folds case exactly here: only 'B' (0x42) and 'b' (0x62) become 0x62.
    const __m128i lower = _mm_set1_epi8(0x20);
    hits = _mm_or_si128(hits, all3(eq(_mm_or_si128(v0, lower), 'b'), eq(_mm_or_si128(v1, lower), 'e'),
                                   eq(_mm_or_si128(v2, lower), 'a')));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

}  // namespace

// Returns the least candidate position at or after `from`, or n when there is none.
template <unsigned mask>
size_t NextCandidate(const uint8_t* s, size_t n, size_t from) {
  size_t i = from;
#if defined(__SSE2__)
  // Sixteen starts need 18 readable bytes. With n = 40 and from = 0, blocks run at 0 and 16, and
  // the scalar loop takes 32 to 37.
  while (i + 18 <= n) {
    const unsigned bits = FingerprintBits<mask>(s + i);
    // The lowest set bit is the earliest position in the block.
    if (bits != 0) return i + static_cast<size_t>(__builtin_ctz(bits));
    i += 16;
  }
#endif
  for (; i + 3 <= n; ++i) {
    if (FingerprintAt<mask>(s + i)) return i;
  }
  return n;
}

// The template body is visible only here, so a mask without an instantiation below would fail to
// link.
template size_t NextCandidate<kAllPatterns>(const uint8_t*, size_t, size_t);
template size_t NextCandidate<PatternBit(Pattern::kJwt)>(const uint8_t*, size_t, size_t);
template size_t NextCandidate<PatternBit(Pattern::kApiKey)>(const uint8_t*, size_t, size_t);
template size_t NextCandidate<PatternBit(Pattern::kAwsKey)>(const uint8_t*, size_t, size_t);
template size_t NextCandidate<PatternBit(Pattern::kBasicAuth)>(const uint8_t*, size_t, size_t);
template size_t NextCandidate<PatternBit(Pattern::kBearer)>(const uint8_t*, size_t, size_t);

}  // namespace kestrune::secrets
