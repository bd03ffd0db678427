// PieceCache: the token counts of pieces that needed a merge, kept by each
// thread for each vocabulary from one Count() call to the next. Text repeats
// its words, within one text and between the texts a host counts (a chat
// history counted again each turn, a fit counting selections that share most
// of their groups), and a merge costs far more than a lookup.
//
// A cache holds copies of its pieces and is bounded: a slot keeps the last
// piece hashed to it, and when the store for the bytes of long pieces fills
// up everything is dropped at once. A cache is used by one thread only; ForThread() gives every thread
// its own, freed when the thread ends.
#ifndef KESTRUNE_TOKENIZER_PIECE_CACHE_H_
#define KESTRUNE_TOKENIZER_PIECE_CACHE_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "tokenizer/vocabulary.h"

namespace kestrune::tokenizer {

class PieceCache {
 public:
  static constexpr size_t kSlots = size_t{1} << 16;
  static constexpr size_t kStoreBytes = size_t{1} << 20;
  // Longer pieces are rare and not kept: a few would crowd out many.
  static constexpr size_t kLongestPiece = 512;

  PieceCache();
  PieceCache(const PieceCache&) = delete;
  PieceCache& operator=(const PieceCache&) = delete;

  // The calling thread's cache for `vocabulary`, created on first use.
  static PieceCache& ForThread(const Vocabulary& vocabulary);

  // The cached count of `piece` (with hash `hash`), or 0 when absent.
  uint32_t Find(std::string_view piece, uint64_t hash) const;

  // Starts loading the slot of `hash`, to overlap its miss with the
  // vocabulary lookup that comes before any Find.
  void Prefetch(uint64_t hash) const { __builtin_prefetch(&entries_[(hash & (kSets - 1)) * 2]); }

  // Remembers `count` for `piece`, replacing whatever shared its slot;
  // pieces longer than kLongestPiece are ignored.
  void Insert(std::string_view piece, uint64_t hash, uint32_t count);

 private:
  // A piece's first kInlineBytes bytes sit in its slot, the rest in store_:
  // most pieces fit, so replacing slots rarely leaves bytes behind.
  static constexpr size_t kInlineBytes = 16;
  struct Entry {
    uint64_t hash;
    uint32_t offset;  // of the bytes past the first kInlineBytes in store_
    uint16_t length;  // 0 for an empty slot
    uint16_t count;
    char head[kInlineBytes];
  };

  static constexpr size_t kSets = kSlots / 2;  // of two slots, one cache line

  bool Holds(const Entry& entry, std::string_view piece, uint64_t hash) const;

  std::unique_ptr<Entry[]> entries_;
  std::unique_ptr<char[]> store_;
  size_t stored_ = 0;
};

}  // namespace kestrune::tokenizer

#endif  // KESTRUNE_TOKENIZER_PIECE_CACHE_H_
