// Vocabulary: one byte-pair vocabulary as embedded in the binary by
// tools/vocab/embed_vocabulary.js, and the lookup from token bytes to rank.
//
// Layout: the bytes of every ordinary token concatenated in rank order, with
// token_count + 1 offsets into them; an open-addressing hash table of
// (mask + 1) slots, probed linearly and never more than longest_probe steps
// past the home slot. A slot keeps the token's first eight bytes, its rank
// (kNoRank when empty) and a check word (24 hash bits over the length), so a
// lookup of a token of up to eight bytes, the common case in merging, touches
// one cache line; a longer one also reads the token's next eight bytes, kept
// as one word per rank. Everything is constant data, shared freely between
// threads.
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

struct VocabularySlot {
  uint64_t head;   // the first eight bytes, zero-padded, little-endian
  uint32_t rank;   // kNoRank when the slot is empty
  uint32_t check;  // hash bits 40..63 over the length in bits 0..7
};

struct Vocabulary {
  const char* name;
  const char* token_bytes;
  const uint32_t* offsets;  // token_count + 1 entries
  // Bytes 8..15 of each token, zero-padded (0 for tokens of up to eight
  // bytes), so that a longer key is checked without the offsets.
  const uint64_t* second_words;
  uint32_t token_count;
  const VocabularySlot* slots;
  uint32_t mask;
  uint32_t longest_probe;
  uint32_t longest_token;  // bytes of the longest ordinary token
  const uint32_t* pairs;   // rank of each two-byte token by (first | second << 8)
  // Bit (first | second << 8) is set when some token of three or more bytes
  // starts (long_heads) or ends (long_tails) with those two bytes.
  const uint64_t* long_heads;
  const uint64_t* long_tails;
  // A Bloom filter of the tokens of three or more bytes (FilterBits()).
  const uint64_t* long_filter;
  // How the merge may start each three-byte character (CharStart(), see
  // byte_pair_merge.cc), and the tokens that join part of such a character
  // to the bytes beside it: for each CutKey, the bytes beside it of rests
  // [cut_index[key], cut_index[key + 1]), rest i being
  // cut_bytes[cut_offsets[i], cut_offsets[i + 1]).
  const uint64_t* char_starts;  // two bits per code point below U+10000
  const uint32_t* cut_index;  // kCutKeys + 1 entries
  const uint32_t* cut_offsets;
  const char* cut_bytes;
  // For each CutKey with rests, the bytes those rests put right beside the
  // character, as 256 bits at cut_filters[4 * cut_filter_index[key]]; index
  // 0, an empty set of zero words, means the key has no rests.
  // cut_side_index gives, in the same way, the union of the sets of the
  // two keys on one side of a character (CutSideBefore(), CutSideAfter()).
  const uint16_t* cut_filter_index;
  const uint16_t* cut_side_index;  // kCutSides entries
  const uint64_t* cut_filters;
  // The pairs of whole-starting characters that stand side by side in some
  // token (FindCharPair()): 2^char_pair_bits keys, each followed by the rank
  // of the token that the two characters make alone.
  const uint32_t* char_pairs;
  uint32_t char_pair_bits;
  const SpecialToken* specials;
  uint32_t special_count;
};

// The parts the merge may start the character `code_point` (below U+10000)
// as: 0 its bytes, 1 one byte then two, 2 two bytes then one, 3 whole.
inline uint32_t CharStart(const Vocabulary& vocabulary, uint32_t code_point) {
  return static_cast<uint32_t>(vocabulary.char_starts[code_point >> 5] >> (2 * (code_point & 31))) &
         3;
}

// Keys of the cut tables, by the part of a three-byte character that a
// token holds: its lead byte (at the token's end), its lead and second
// bytes (at the end), its last byte (at the start), its last two bytes (at
// the start). Bytes are given as they are in the text.
inline constexpr uint32_t kCutKeys = 5200;
inline uint32_t CutKeyLead(uint8_t lead) { return lead - 0xe0u; }
inline uint32_t CutKeyLeadSecond(uint8_t lead, uint8_t second) {
  return 16 + (lead - 0xe0u) * 64 + (second - 0x80u);
}
inline uint32_t CutKeyLast(uint8_t last) { return 1040 + (last - 0x80u); }
inline uint32_t CutKeyLastTwo(uint8_t second, uint8_t last) {
  return 1104 + (second - 0x80u) * 64 + (last - 0x80u);
}

// Keys of cut_side_index: the side before a three-byte character, where
// the keys CutKeyLead and CutKeyLeadSecond apply, and the side after it,
// where CutKeyLast and CutKeyLastTwo do.
inline constexpr uint32_t kCutSides = 1024 + 4096;
inline uint32_t CutSideBefore(uint8_t lead, uint8_t second) {
  return (lead - 0xe0u) * 64 + (second - 0x80u);
}
inline uint32_t CutSideAfter(uint8_t second, uint8_t last) {
  return 1024 + (second - 0x80u) * 64 + (last - 0x80u);
}

// True when the characters `first` and `second` (three-byte code points
// that both start whole, CharStart 3) stand side by side in some token; then
// *rank is the rank of the token the two make alone, or kNoRank.
inline bool FindCharPair(const Vocabulary& vocabulary, uint32_t first, uint32_t second,
                         uint32_t* rank) {
  const uint32_t key = first << 16 | second;
  const uint32_t mask = (1u << vocabulary.char_pair_bits) - 1;
  for (uint32_t index = (key * 0x9e3779b1u) >> (32 - vocabulary.char_pair_bits);;
       index = (index + 1) & mask) {
    const uint32_t found = vocabulary.char_pairs[2 * index];
    if (found == key) {
      *rank = vocabulary.char_pairs[2 * index + 1];
      return true;
    }
    if (found == 0) return false;
  }
}

// The rank of the token that `first` and `second` (as for FindCharPair)
// make together, or kNoRank.
inline uint32_t CharPairRank(const Vocabulary& vocabulary, uint32_t first, uint32_t second) {
  uint32_t rank;
  return FindCharPair(vocabulary, first, second, &rank) ? rank : kNoRank;
}

extern const Vocabulary kO200kBase;
extern const Vocabulary kCl100kBase;

// Up to eight bytes of `data` (REQUIRES: 1 <= size <= 8) as a zero-padded
// little-endian word, with fixed-size loads only (little-endian hosts).
inline uint64_t LoadShort(const char* data, size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (size >= 4) {
    uint32_t low, high;
    std::memcpy(&low, bytes, 4);
    std::memcpy(&high, bytes + size - 4, 4);
    return low | (uint64_t{high} << (8 * (size - 4)));
  }
  return bytes[0] | (uint64_t{bytes[size / 2]} << (8 * (size / 2))) |
         (uint64_t{bytes[size - 1]} << (8 * (size - 1)));
}

// The hash the generator places tokens with (hashBytes() there; the two must
// stay identical), and the head word of the key.
struct KeyHash {
  uint64_t hash;
  uint64_t head;
};

inline constexpr uint64_t kHashSeed = 0x9E3779B97F4A7C15u;
inline constexpr uint64_t kHashMix = 0xBF58476D1CE4E5B9u;

// Every word but the last is mixed fully; the last (zero-padded) takes one
// multiply and a fold, so a key of up to eight bytes costs a single multiply.
inline KeyHash HashBytes(const char* data, size_t size) {
  uint64_t h = static_cast<uint64_t>(size) * kHashSeed;
  uint64_t head = 0;
  size_t i = 0;
  for (; i + 8 < size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (i == 0) head = word;
    h = (h ^ word) * kHashMix;
    h ^= h >> 31;
  }
  uint64_t last = 0;
  if (size - i == 8) {
    std::memcpy(&last, data + i, 8);
  } else if (size > i) {
    last = LoadShort(data + i, size - i);
  }
  if (i == 0) head = last;
  h = (h ^ last) * kHashMix;
  return {h ^ (h >> 32), head};
}

// HashBytes for 1 <= size <= 8 when eight bytes from `data` may be read:
// one load and a mask instead of LoadShort's size-dependent branches.
inline KeyHash HashShortReadable(const char* data, size_t size) {
  uint64_t word;
  std::memcpy(&word, data, 8);
  word &= ~uint64_t{0} >> (64 - 8 * size);
  const uint64_t h = (static_cast<uint64_t>(size) * kHashSeed ^ word) * kHashMix;
  return {h ^ (h >> 32), word};
}

// Whether data[16, size) are the bytes of token `rank` past its first
// sixteen (REQUIRES: size > 16, and the sizes are the same). Out of line:
// few tokens are that long.
[[gnu::noinline]] inline bool SameBytesPastSixteen(const Vocabulary& vocabulary, uint32_t rank,
                                                   const char* data, size_t size) {
  return std::memcmp(vocabulary.token_bytes + vocabulary.offsets[rank] + 16, data + 16,
                     size - 16) == 0;
}

// Whether data[8, size) (REQUIRES: size > 8) are the bytes of token `rank`
// past its first eight, given that the sizes are the same.
inline bool SameLongTail(const Vocabulary& vocabulary, uint32_t rank, const char* data,
                         size_t size) {
  return vocabulary.second_words[rank] == LoadShort(data + 8, size < 16 ? size - 8 : 8) &&
         (size <= 16 || SameBytesPastSixteen(vocabulary, rank, data, size));
}

// The rank of the ordinary token whose bytes are `data[0, size)`, or kNoRank;
// `key` is HashBytes(data, size), for callers that need the hash as well.
inline uint32_t FindRank(const Vocabulary& vocabulary, const char* data, size_t size,
                         const KeyHash& key) {
  if (size == 0 || size > vocabulary.longest_token) return kNoRank;
  const uint32_t check =
      (static_cast<uint32_t>(key.hash >> 32) & 0xffffff00u) | static_cast<uint32_t>(size);
  uint32_t index = static_cast<uint32_t>(key.hash) & vocabulary.mask;
  for (uint32_t probe = 0; probe <= vocabulary.longest_probe; ++probe) {
    const VocabularySlot& slot = vocabulary.slots[index];
    if (slot.rank == kNoRank) return kNoRank;
    if (slot.check == check && slot.head == key.head &&
        (size <= 8 || SameLongTail(vocabulary, slot.rank, data, size))) {
      return slot.rank;
    }
    index = (index + 1) & vocabulary.mask;
  }
  return kNoRank;
}

inline uint32_t FindRank(const Vocabulary& vocabulary, const char* data, size_t size) {
  if (size == 0 || size > vocabulary.longest_token) return kNoRank;
  return FindRank(vocabulary, data, size, HashBytes(data, size));
}

// FindRank for a key of 1 to 8 bytes, which the slot's head word holds
// whole: no bytes past it to compare, and no count of probes, since the
// table is never more than 40% full and an empty slot ends every miss.
// The loop is small enough that the callers' registers stay put around it.
inline uint32_t FindShortRank(const Vocabulary& vocabulary, size_t size, const KeyHash& key) {
  const uint32_t check =
      (static_cast<uint32_t>(key.hash >> 32) & 0xffffff00u) | static_cast<uint32_t>(size);
  for (uint32_t index = static_cast<uint32_t>(key.hash) & vocabulary.mask;;
       index = (index + 1) & vocabulary.mask) {
    const VocabularySlot& slot = vocabulary.slots[index];
    // An empty slot's check is 0, which no key's is (its size is not 0).
    if (slot.check == check && slot.head == key.head) return slot.rank;
    if (slot.rank == kNoRank) return kNoRank;
  }
}

inline constexpr uint32_t kFilterMask = (1u << 21) - 1;

// True when the filter may hold a token of three or more bytes with `hash`.
// Both bits are read and joined without a branch: whether the first is set
// cannot be predicted, and the two loads overlap.
inline bool MayBeLongToken(const Vocabulary& vocabulary, uint64_t hash) {
  const uint32_t first = static_cast<uint32_t>(hash >> 19) & kFilterMask;
  const uint32_t second = static_cast<uint32_t>(hash >> 40) & kFilterMask;
  return (vocabulary.long_filter[first >> 6] >> (first & 63)) &
         (vocabulary.long_filter[second >> 6] >> (second & 63)) & 1;
}

// FindRank behind the Bloom filter, for keys of more than eight bytes. Out
// of line: the byte comparison it may need would make every short lookup
// save and restore registers.
[[gnu::noinline]] inline uint32_t FindFilteredLongRank(const Vocabulary& vocabulary,
                                                       const char* data, size_t size) {
  const KeyHash key = HashBytes(data, size);
  if (!MayBeLongToken(vocabulary, key.hash)) return kNoRank;
  return FindRank(vocabulary, data, size, key);
}

// The rank of data[0, size) (REQUIRES: size >= 3) as the merge asks for it:
// spans whose two first or two last bytes start or end no token, and spans
// the Bloom filter turns away, are refused from bitmaps that stay in cache;
// only the rest reach the table. `readable` says eight bytes from `data`
// may be read.
inline uint32_t FindLongRank(const Vocabulary& vocabulary, const char* data, size_t size,
                             bool readable) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  const uint32_t head = bytes[0] | (bytes[1] << 8);
  const uint32_t tail = bytes[size - 2] | (bytes[size - 1] << 8);
  if (!((vocabulary.long_heads[head >> 6] >> (head & 63)) & 1) ||
      !((vocabulary.long_tails[tail >> 6] >> (tail & 63)) & 1)) {
    return kNoRank;
  }
  if (size > 8) {
    return size > vocabulary.longest_token ? kNoRank
                                           : FindFilteredLongRank(vocabulary, data, size);
  }
  const KeyHash key = readable ? HashShortReadable(data, size) : HashBytes(data, size);
  if (!MayBeLongToken(vocabulary, key.hash)) return kNoRank;
  return FindShortRank(vocabulary, size, key);
}

// The rank of the two-byte token data[0, 2), or kNoRank.
inline uint32_t FindPairRank(const Vocabulary& vocabulary, const char* data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  return vocabulary.pairs[bytes[0] | (bytes[1] << 8)];
}

// The bytes of ordinary token `rank` (REQUIRES: rank < token_count).
inline std::string_view TokenBytes(const Vocabulary& vocabulary, uint32_t rank) {
  const uint32_t begin = vocabulary.offsets[rank];
  return {vocabulary.token_bytes + begin, vocabulary.offsets[rank + 1] - begin};
}

}  // namespace kestrune::tokenizer

#endif  // KESTRUNE_TOKENIZER_VOCABULARY_H_
