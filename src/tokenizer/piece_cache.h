// PieceCache: the token counts of the byte strings (pieces, and the
// stretches that pieces split into) already merged during one Count() call.
// Natural text repeats its words, and a merge costs far more than a lookup,
// so within a call each distinct piece is merged about once.
//
// Entries point into the text being counted, so a cache lives only as long
// as one call and is used by one thread. Nothing is kept between calls.
// Every piece given to a cache must lie inside the text it was made for.
#ifndef KESTRUNE_TOKENIZER_PIECE_CACHE_H_
#define KESTRUNE_TOKENIZER_PIECE_CACHE_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace kestrune::tokenizer {

class PieceCache {
 public:
  // Texts shorter than this are counted without a cache: setting one up
  // would cost more than it saves.
  static constexpr size_t kMinimumText = 8192;

  // Sized to the text: about one slot per 32 bytes, between 4096 and 65536.
  explicit PieceCache(std::string_view text) : text_(text.data()) {
    size_t slots = 4096;
    while (slots < 65536 && slots * 32 < text.size()) slots *= 2;
    mask_ = slots - 1;
    entries_ = std::make_unique<Entry[]>(slots);
  }

  // The cached count of `piece` (with hash `hash`), or 0 when absent.
  uint32_t Find(std::string_view piece, uint64_t hash) const {
    const Entry& entry = entries_[hash & mask_];
    if (entry.check == Check(hash) && entry.length == piece.size() &&
        SameBytes(text_ + entry.offset, piece.data(), piece.size())) {
      return entry.count;
    }
    return 0;
  }

  // The cached count of `piece` (with hash `hash`), or else merge()'s,
  // which is then remembered.
  template <typename Merge>
  size_t FindOrMerge(std::string_view piece, uint64_t hash, Merge&& merge) {
    if (const uint32_t cached = Find(piece, hash); cached != 0) return cached;
    const size_t merged = merge();
    Insert(piece, hash, static_cast<uint32_t>(merged));
    return merged;
  }

  // Starts loading the slot of `hash`, to overlap its miss with the
  // vocabulary lookup that comes before any Find.
  void Prefetch(uint64_t hash) const { __builtin_prefetch(&entries_[hash & mask_]); }

  // Remembers `count` for `piece`; replaces whatever shared its slot.
  // Pieces that start past the first 4 GiB of the text are not kept.
  void Insert(std::string_view piece, uint64_t hash, uint32_t count) {
    const size_t offset = static_cast<size_t>(piece.data() - text_);
    if (offset > UINT32_MAX || piece.size() > UINT32_MAX) return;
    entries_[hash & mask_] = {Check(hash), static_cast<uint32_t>(offset),
                              static_cast<uint32_t>(piece.size()), count};
  }

 private:
  // Nearly every lookup that finds its slot filled is a hit, and most
  // pieces are 3 to 16 bytes: two overlapping loads from each side compare
  // them in a few instructions, where the call to memcmp was about 4% of
  // the time spent counting CJK text. Reads stay inside both byte ranges.
  static bool SameBytes(const char* a, const char* b, size_t size) {
    if (size >= 8 && size <= 16) {
      return ((Load<uint64_t>(a) ^ Load<uint64_t>(b)) |
              (Load<uint64_t>(a + size - 8) ^ Load<uint64_t>(b + size - 8))) == 0;
    }
    if (size >= 4 && size < 8) {
      return ((Load<uint32_t>(a) ^ Load<uint32_t>(b)) |
              (Load<uint32_t>(a + size - 4) ^ Load<uint32_t>(b + size - 4))) == 0;
    }
    return std::memcmp(a, b, size) == 0;
  }

  template <typename Word>
  static Word Load(const char* bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  }

  // Sixteen bytes, four to a cache line: the table is larger than the
  // second-level cache, so its size decides how often a lookup waits on
  // the shared cache or memory. The slot already holds the hash's low
  // bits; the check holds its high ones.
  struct Entry {
    uint32_t check = 0;
    uint32_t offset = 0;  // of the piece in the text
    uint32_t length = 0;  // 0 in an empty slot, which no piece matches
    uint32_t count = 0;
  };

  static uint32_t Check(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

  const char* text_;
  uint64_t mask_;
  std::unique_ptr<Entry[]> entries_;
};

}  // namespace kestrune::tokenizer

#endif  // KESTRUNE_TOKENIZER_PIECE_CACHE_H_
