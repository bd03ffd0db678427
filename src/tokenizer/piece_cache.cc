#include "tokenizer/piece_cache.h"

#include <cstring>

namespace kestrune::tokenizer {

PieceCache::PieceCache()
    : entries_(std::make_unique<Entry[]>(kSlots)),
      store_(std::make_unique_for_overwrite<char[]>(kStoreBytes)) {}

PieceCache& PieceCache::ForThread(const Vocabulary& vocabulary) {
  // One slot per embedded vocabulary; a thread counts with few of them.
  struct Owned {
    const Vocabulary* vocabulary = nullptr;
    std::unique_ptr<PieceCache> cache;
  };
  thread_local Owned owned[4];
  for (Owned& slot : owned) {
    if (slot.vocabulary == &vocabulary) return *slot.cache;
    if (slot.vocabulary == nullptr) {
      slot.cache = std::make_unique<PieceCache>();
      slot.vocabulary = &vocabulary;
      return *slot.cache;
    }
  }
  // More vocabularies than slots: the last slot changes hands.
  Owned& last = owned[std::size(owned) - 1];
  last.cache = std::make_unique<PieceCache>();
  last.vocabulary = &vocabulary;
  return *last.cache;
}

bool PieceCache::Holds(const Entry& entry, std::string_view piece, uint64_t hash) const {
  if (entry.hash != hash || entry.length != piece.size()) return false;
  if (piece.size() <= kInlineBytes) return std::memcmp(entry.head, piece.data(), piece.size()) == 0;
  return std::memcmp(entry.head, piece.data(), kInlineBytes) == 0 &&
         std::memcmp(store_.get() + entry.offset, piece.data() + kInlineBytes,
                     piece.size() - kInlineBytes) == 0;
}

uint32_t PieceCache::Find(std::string_view piece, uint64_t hash) const {
  const Entry* set = &entries_[(hash & (kSets - 1)) * 2];
  if (Holds(set[0], piece, hash)) return set[0].count;
  if (Holds(set[1], piece, hash)) return set[1].count;
  return 0;
}

void PieceCache::Insert(std::string_view piece, uint64_t hash, uint32_t count) {
  if (piece.empty() || piece.size() > kLongestPiece || count > 0xffff) return;
  Entry entry = {hash, 0, static_cast<uint16_t>(piece.size()), static_cast<uint16_t>(count), {}};
  if (piece.size() <= kInlineBytes) {
    std::memcpy(entry.head, piece.data(), piece.size());
  } else {
    const size_t rest = piece.size() - kInlineBytes;
    if (stored_ + rest > kStoreBytes) {
      // Replaced slots leave their bytes behind; start afresh.
      std::memset(entries_.get(), 0, kSlots * sizeof(Entry));
      stored_ = 0;
    }
    std::memcpy(entry.head, piece.data(), kInlineBytes);
    std::memcpy(store_.get() + stored_, piece.data() + kInlineBytes, rest);
    entry.offset = static_cast<uint32_t>(stored_);
    stored_ += rest;
  }
  // The newest piece takes the first way; the one it displaces moves to the
  // second, whose piece is dropped.
  Entry* set = &entries_[(hash & (kSets - 1)) * 2];
  set[1] = set[0];
  set[0] = entry;
}

}  // namespace kestrune::tokenizer
