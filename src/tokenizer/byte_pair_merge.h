// The byte-pair merge of one pre-tokenised piece: starting from single bytes,
// repeatedly join the adjacent pair whose bytes form the lowest-ranked token
// (the leftmost such pair on ties) until no adjacent pair is a token.
//
// Short pieces use a direct quadratic loop over a stack array, which beats
// anything cleverer at the sizes that dominate real text; long pieces (runs of
// CJK, hostile single words) use a heap over a linked list, so the cost stays
// O(n log n) for a 2 MiB piece. In well-formed UTF-8, most three-byte
// characters start as one part where that provably leaves the outcome
// unchanged, sparing two merges each, and a piece is split between two such
// characters that no token holds side by side, and around each character
// that provably ends as two tokens of its own: no merge can cross there, so
// the stretches merge apart, and most CJK stretches are one or two
// characters whose tokens need no merge at all.
//
// Thread-safety: a MergeScratch belongs to one thread; the vocabulary is
// constant and shared.
#ifndef KESTRUNE_TOKENIZER_BYTE_PAIR_MERGE_H_
#define KESTRUNE_TOKENIZER_BYTE_PAIR_MERGE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tokenizer/piece_cache.h"
#include "tokenizer/vocabulary.h"

namespace kestrune::tokenizer {

// Pieces up to this many bytes take the quadratic path; past about 48 bytes
// the heap wins even on CJK prose, where such pieces are common.
inline constexpr size_t kLinearMergeLimit = 48;

// Buffers of the long-piece path, kept between pieces so that a run of long
// pieces allocates only while the buffers grow.
struct MergeScratch {
  std::vector<uint32_t> next;
  std::vector<uint32_t> previous;
  std::vector<uint32_t> rank;
  std::vector<uint64_t> heap;
  // How the merge may start each three-byte character of the piece, as
  // found while splitting it, for the stretches' merges to reuse.
  std::vector<uint8_t> starts;
  // Where the text that pieces come from ends: spans of up to eight bytes
  // that start at least eight bytes before it are hashed from one load.
  const char* readable_end = nullptr;
  // The pieces are well-formed UTF-8, so some three-byte characters may
  // start the merge whole instead of as bytes (the outcome is the same).
  bool well_formed = false;
  // The call's cache of merged byte strings, or null. Counting looks up
  // the stretches that a piece splits into in it too: a stretch merges as
  // if it were a piece, and in CJK text stretches repeat more than pieces.
  PieceCache* cache = nullptr;
};

// The number of tokens that `piece` (non-empty, under 4 GiB) merges into.
size_t CountMergedTokens(const Vocabulary& vocabulary, std::string_view piece,
                         MergeScratch* scratch);

// Appends the ranks of the tokens that `piece` (non-empty, under 4 GiB)
// merges into.
void AppendMergedTokens(const Vocabulary& vocabulary, std::string_view piece, MergeScratch* scratch,
                        std::vector<uint32_t>* out);

}  // namespace kestrune::tokenizer

#endif  // KESTRUNE_TOKENIZER_BYTE_PAIR_MERGE_H_
