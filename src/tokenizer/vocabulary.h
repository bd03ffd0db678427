// Vocabulary: one byte-pair vocabulary as embedded in the binary by
// tools/vocab/embed_vocabulary.js, and the lookup from token bytes to rank.
//
// Layout: the bytes of every ordinary token concatenated in rank order, with
// token_count + 1 offsets into them; an open-addressing hash table of
// (mask + 1) slots, each holding the top 32 bits of the token's hash above its
// rank (all ones when empty), probed linearly and never more than
// longest_probe steps past the home slot. Everything is constant data, so a
// Vocabulary is shared freely between threads.
#ifndef KESTRUNE_TOKENIZER_VOCABULARY_H_
#define KESTRUNE_TOKENIZER_VOCABULARY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrune::tokenizer {

inline constexpr uint32_t kNoRank = 0xffffffffu;

struct SpecialToken {
  const char* text;
  uint32_t rank;
};

struct Vocabulary {
  const char* name;
  const char* token_bytes;
  const uint32_t* offsets;  // token_count + 1 entries
  uint32_t token_count;
  const uint64_t* slots;
  uint32_t mask;
  uint32_t longest_probe;
  uint32_t longest_token;  // bytes of the longest ordinary token
  const SpecialToken* specials;
  uint32_t special_count;
};

extern const Vocabulary kO200kBase;
extern const Vocabulary kCl100kBase;

// The hash the generator uses to place tokens; the two must stay identical.
inline uint64_t HashBytes(const char* data, size_t size) {
  constexpr uint64_t kSeed = 0x9E3779B97F4A7C15u;
  constexpr uint64_t kMix = 0xBF58476D1CE4E5B9u;
  constexpr uint64_t kFinal = 0x94D049BB133111EBu;
  uint64_t h = static_cast<uint64_t>(size) * kSeed;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);  // little-endian hosts only
    h = (h ^ word) * kMix;
    h ^= h >> 31;
  }
  if (i < size) {
    uint64_t word = 0;
    std::memcpy(&word, data + i, size - i);
    h = (h ^ word) * kMix;
    h ^= h >> 31;
  }
  h ^= h >> 29;
  h *= kFinal;
  return h ^ (h >> 32);
}

// The rank of the ordinary token whose bytes are `data[0, size)`, or kNoRank.
inline uint32_t FindRank(const Vocabulary& vocabulary, const char* data, size_t size) {
  const uint64_t hash = HashBytes(data, size);
  const uint32_t tag = static_cast<uint32_t>(hash >> 32);
  uint32_t index = static_cast<uint32_t>(hash) & vocabulary.mask;
  for (uint32_t probe = 0; probe <= vocabulary.longest_probe; ++probe) {
    const uint64_t slot = vocabulary.slots[index];
    const uint32_t rank = static_cast<uint32_t>(slot);
    if (rank == kNoRank) return kNoRank;
    if (static_cast<uint32_t>(slot >> 32) == tag) {
      const uint32_t begin = vocabulary.offsets[rank];
      if (vocabulary.offsets[rank + 1] - begin == size &&
          std::memcmp(vocabulary.token_bytes + begin, data, size) == 0) {
        return rank;
      }
    }
    index = (index + 1) & vocabulary.mask;
  }
  return kNoRank;
}

// The bytes of ordinary token `rank` (REQUIRES: rank < token_count).
inline std::string_view TokenBytes(const Vocabulary& vocabulary, uint32_t rank) {
  const uint32_t begin = vocabulary.offsets[rank];
  return {vocabulary.token_bytes + begin, vocabulary.offsets[rank + 1] - begin};
}

}  // namespace kestrune::tokenizer

#endif  // KESTRUNE_TOKENIZER_VOCABULARY_H_
