// Prefilter: the positions where a secret pattern can begin.
//
// Every match starts with "eyJ", "sk-", "AKIA", "http:", "https" or an ASCII
// case variant of "beare", so only those positions need the exact matcher;
// five bytes rather than three keep common words (beautiful, beat) out. The
// scanner tests 32 positions per step with AVX2 when the processor has it,
// else 16 with SSE2 (scalar elsewhere), and keeps the hits of the current
// block, so dense candidates cost one load each, not one search each.
// Not thread-safe; use one scanner per thread and text. The tests build the
// narrower paths too, with KESTRUNE_SECRETS_NO_AVX2 and KESTRUNE_SECRETS_NO_SSE2.
#ifndef KESTRUNE_SECRETS_CANDIDATES_H_
#define KESTRUNE_SECRETS_CANDIDATES_H_

#include <cstddef>
#include <cstdint>

#include "secrets/pattern.h"

#if defined(__SSE2__) && !defined(KESTRUNE_SECRETS_NO_SSE2)
#include <emmintrin.h>
#define KESTRUNE_SECRETS_SSE2 1
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(KESTRUNE_SECRETS_NO_AVX2)
#include <immintrin.h>
#define KESTRUNE_SECRETS_AVX2 1
#endif

namespace kestrune::secrets {

// `mask` is a set of PatternBit.
template <unsigned mask>
class CandidateScanner {
 public:
  CandidateScanner(const uint8_t* s, size_t n) : s_(s), n_(n) {}

  // The least position p >= from at which a fingerprint of a pattern in
  // `mask` lies wholly inside the text, or n when there is none.
  size_t Next(size_t from) {
    if (from >= block_ && from < block_end_) {
      const unsigned bits = bits_ & (~0u << (from - block_));
      if (bits != 0) return block_ + static_cast<size_t>(__builtin_ctz(bits));
      from = block_end_;
    }
#if defined(KESTRUNE_SECRETS_AVX2)
    if (HasAvx2()) {
      unsigned bits = 0;
      from = ScanAvx2(s_, n_, from, &bits);
      if (bits != 0) {
        block_ = from;
        block_end_ = from + 32;
        bits_ = bits;
        return from + static_cast<size_t>(__builtin_ctz(bits));
      }
    }
#endif
#if defined(KESTRUNE_SECRETS_SSE2)
    while (from + kBlock + 4 <= n_) {
      const unsigned bits = BlockBits(s_ + from);
      if (bits != 0) {
        block_ = from;
        block_end_ = from + kBlock;
        bits_ = bits;
        return from + static_cast<size_t>(__builtin_ctz(bits));
      }
      from += kBlock;
    }
#endif
    for (; from + 3 <= n_; ++from) {
      if (FingerprintAt(s_ + from, n_ - from)) return from;
    }
    return n_;
  }

 private:
  static constexpr size_t kBlock = 16;

  static bool FingerprintAt(const uint8_t* s, size_t left) {
    auto lower = [](uint8_t c) { return static_cast<uint8_t>(c | 0x20); };
    return ((mask & PatternBit(Pattern::kJwt)) && s[0] == 'e' && s[1] == 'y' && s[2] == 'J') ||
           ((mask & PatternBit(Pattern::kApiKey)) && s[0] == 's' && s[1] == 'k' && s[2] == '-') ||
           ((mask & PatternBit(Pattern::kAwsKey)) && left >= 4 && s[0] == 'A' && s[1] == 'K' &&
            s[2] == 'I' && s[3] == 'A') ||
           ((mask & PatternBit(Pattern::kBasicAuth)) && left >= 5 && s[0] == 'h' && s[1] == 't' &&
            s[2] == 't' && s[3] == 'p' && (s[4] == ':' || s[4] == 's')) ||
           ((mask & PatternBit(Pattern::kBearer)) && left >= 5 && lower(s[0]) == 'b' &&
            lower(s[1]) == 'e' && lower(s[2]) == 'a' && lower(s[3]) == 'r' && lower(s[4]) == 'e');
  }

#if defined(KESTRUNE_SECRETS_SSE2)
  // Bit k set when a fingerprint begins at s[k], for k in 0..15; reads s[0..19].
  static unsigned BlockBits(const uint8_t* s) {
    __m128i v[5];
    for (int k = 0; k < 5; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
    auto eq = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    auto both = [](__m128i x, __m128i y) { return _mm_and_si128(x, y); };
    __m128i hits = _mm_setzero_si128();
    if constexpr ((mask & PatternBit(Pattern::kJwt)) != 0) {
      hits = _mm_or_si128(hits, both(both(eq(v[0], 'e'), eq(v[1], 'y')), eq(v[2], 'J')));
    }
    if constexpr ((mask & PatternBit(Pattern::kApiKey)) != 0) {
      hits = _mm_or_si128(hits, both(both(eq(v[0], 's'), eq(v[1], 'k')), eq(v[2], '-')));
    }
    if constexpr ((mask & PatternBit(Pattern::kAwsKey)) != 0) {
      hits = _mm_or_si128(
          hits, both(both(eq(v[0], 'A'), eq(v[1], 'K')), both(eq(v[2], 'I'), eq(v[3], 'A'))));
    }
    if constexpr ((mask & PatternBit(Pattern::kBasicAuth)) != 0) {
      const __m128i scheme_end = _mm_or_si128(eq(v[4], ':'), eq(v[4], 's'));
      hits = _mm_or_si128(hits, both(both(both(eq(v[0], 'h'), eq(v[1], 't')),
                                          both(eq(v[2], 't'), eq(v[3], 'p'))),
                                     scheme_end));
    }
    if constexpr ((mask & PatternBit(Pattern::kBearer)) != 0) {
      const __m128i case_bit = _mm_set1_epi8(0x20);
      auto ieq = [&](__m128i x, char c) { return eq(_mm_or_si128(x, case_bit), c); };
      hits = _mm_or_si128(hits, both(both(both(ieq(v[0], 'b'), ieq(v[1], 'e')),
                                          both(ieq(v[2], 'a'), ieq(v[3], 'r'))),
                                     ieq(v[4], 'e')));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  }
#endif

#if defined(KESTRUNE_SECRETS_AVX2)
  __attribute__((target("avx2"), always_inline)) static __m256i eq(__m256i x, char c) {
    return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(c));
  }
  __attribute__((target("avx2"), always_inline)) static __m256i both(__m256i x, __m256i y) {
    return _mm256_and_si256(x, y);
  }

  static bool HasAvx2() {
    // cpu_init makes the answer right even from a static initializer.
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return has;
  }

  // Scans 32 positions per step from `from`; stops at the first block with
  // hits (stored in *bits) or where fewer than 36 bytes are left.
  __attribute__((target("avx2"))) static size_t ScanAvx2(const uint8_t* s, size_t n, size_t from,
                                                         unsigned* bits) {
    const __m256i case_bit = _mm256_set1_epi8(0x20);
    for (; from + 36 <= n; from += 32) {
      __m256i v[5];
      for (int k = 0; k < 5; ++k) {
        v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + from + k));
      }
      __m256i hits = _mm256_setzero_si256();
      if constexpr ((mask & PatternBit(Pattern::kJwt)) != 0) {
        hits = _mm256_or_si256(hits, both(both(eq(v[0], 'e'), eq(v[1], 'y')), eq(v[2], 'J')));
      }
      if constexpr ((mask & PatternBit(Pattern::kApiKey)) != 0) {
        hits = _mm256_or_si256(hits, both(both(eq(v[0], 's'), eq(v[1], 'k')), eq(v[2], '-')));
      }
      if constexpr ((mask & PatternBit(Pattern::kAwsKey)) != 0) {
        hits = _mm256_or_si256(
            hits, both(both(eq(v[0], 'A'), eq(v[1], 'K')), both(eq(v[2], 'I'), eq(v[3], 'A'))));
      }
      if constexpr ((mask & PatternBit(Pattern::kBasicAuth)) != 0) {
        const __m256i scheme_end = _mm256_or_si256(eq(v[4], ':'), eq(v[4], 's'));
        hits = _mm256_or_si256(hits, both(both(both(eq(v[0], 'h'), eq(v[1], 't')),
                                               both(eq(v[2], 't'), eq(v[3], 'p'))),
                                          scheme_end));
      }
      if constexpr ((mask & PatternBit(Pattern::kBearer)) != 0) {
        __m256i l[5];
        for (int k = 0; k < 5; ++k) l[k] = _mm256_or_si256(v[k], case_bit);
        hits = _mm256_or_si256(hits, both(both(both(eq(l[0], 'b'), eq(l[1], 'e')),
                                               both(eq(l[2], 'a'), eq(l[3], 'r'))),
                                          eq(l[4], 'e')));
      }
      const unsigned found = static_cast<unsigned>(_mm256_movemask_epi8(hits));
      if (found != 0) {
        *bits = found;
        return from;
      }
    }
    return from;
  }
#endif

  const uint8_t* s_;
  size_t n_;
  size_t block_ = SIZE_MAX;  // the block whose hits are in bits_
  size_t block_end_ = SIZE_MAX;
  unsigned bits_ = 0;
};

}  // namespace kestrune::secrets

#endif  // KESTRUNE_SECRETS_CANDIDATES_H_
