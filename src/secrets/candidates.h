// Prefilter: positions where a pattern's first three bytes occur.
//
// Every match starts with "eyJ", "sk-", "AKI", "htt" or an ASCII case variant
// of "bea", so only those positions need the exact matcher. The search reads
// sixteen positions per step with SSE2 (scalar elsewhere). Thread-safe.
#ifndef KESTRUNE_SECRETS_CANDIDATES_H_
#define KESTRUNE_SECRETS_CANDIDATES_H_

#include <cstddef>
#include <cstdint>

namespace kestrune::secrets {

// The least position p >= from with p + 3 <= n at which the first three bytes
// of a pattern in `mask` (a set of PatternBit) begin, or n when there is none.
template <unsigned mask>
size_t NextCandidate(const uint8_t* s, size_t n, size_t from);

}  // namespace kestrune::secrets

#endif  // KESTRUNE_SECRETS_CANDIDATES_H_
