// PieceCache: the token counts of pieces already merged during one Count()
// call. Natural text repeats its words, and a merge costs far more than a
// lookup, so within a call each distinct piece is merged about once.
//
// Entries point into the text being counted, so a cache lives only as long
// as one call and is used by one thread. Nothing is kept between calls.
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

  // The cached count of `piece` (with hash `hash`), or 0 when absent.
  uint32_t Find(std::string_view piece, uint64_t hash) const {
    const Entry& entry = entries_[hash & kMask];
    if (entry.hash == hash && entry.length == piece.size() &&
        std::memcmp(entry.data, piece.data(), piece.size()) == 0) {
      return entry.count;
    }
    return 0;
  }

  // Remembers `count` for `piece`, which must outlive the cache; replaces
  // whatever shared its slot.
  void Insert(std::string_view piece, uint64_t hash, uint32_t count) {
    entries_[hash & kMask] = {hash, piece.data(), static_cast<uint32_t>(piece.size()), count};
  }

 private:
  static constexpr size_t kSlots = 4096;
  static constexpr uint64_t kMask = kSlots - 1;

  struct Entry {
    uint64_t hash = 0;
    const char* data = nullptr;
    uint32_t length = 0;
    uint32_t count = 0;
  };

  std::unique_ptr<Entry[]> entries_ = std::make_unique<Entry[]>(kSlots);
};

}  // namespace kestrune::tokenizer

#endif  // KESTRUNE_TOKENIZER_PIECE_CACHE_H_
