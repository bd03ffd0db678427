// PieceCache: what it returns must always be the count stored for exactly
// those bytes, whatever shares a slot or a hash, and across store resets.
#include "tokenizer/piece_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kestrune::tokenizer {
namespace {

TEST(PieceCacheTest, FindsOnlyTheSameBytes) {
  PieceCache cache;
  const std::string long_piece(40, 'x');
  std::string long_other = long_piece;
  long_other[30] = 'y';  // differs past the bytes kept in the slot
  cache.Insert("abc", 7, 2);
  EXPECT_EQ(cache.Find("abc", 7), 2u);
  EXPECT_EQ(cache.Find("abd", 7), 0u);   // same hash, other bytes
  EXPECT_EQ(cache.Find("abcd", 7), 0u);  // same hash, longer
  EXPECT_EQ(cache.Find("abc", 8), 0u);
  cache.Insert(long_piece, 9, 5);
  EXPECT_EQ(cache.Find(long_piece, 9), 5u);
  EXPECT_EQ(cache.Find(long_other, 9), 0u);
  // Pieces longer than the cache keeps are not stored.
  const std::string huge(PieceCache::kLongestPiece + 1, 'z');
  cache.Insert(huge, 11, 3);
  EXPECT_EQ(cache.Find(huge, 11), 0u);
}

TEST(PieceCacheTest, KeepsTheTwoLatestPiecesOfASlot) {
  PieceCache cache;
  const uint64_t hash = 42;
  cache.Insert("first", hash, 1);
  cache.Insert("second", hash, 2);
  EXPECT_EQ(cache.Find("first", hash), 1u);
  EXPECT_EQ(cache.Find("second", hash), 2u);
  cache.Insert("third", hash, 3);
  EXPECT_EQ(cache.Find("first", hash), 0u);
  EXPECT_EQ(cache.Find("second", hash), 2u);
  EXPECT_EQ(cache.Find("third", hash), 3u);
}

TEST(PieceCacheTest, FillingTheStoreDropsEverythingButNeverAnswersWrongly) {
  PieceCache cache;
  auto piece = [](size_t i) { return std::to_string(i) + std::string(400, 'a' + i % 26); };
  const size_t inserted = 3 * PieceCache::kStoreBytes / 400;
  for (size_t i = 0; i < inserted; ++i) cache.Insert(piece(i), i, static_cast<uint32_t>(1 + i % 1000));
  EXPECT_EQ(cache.Find(piece(0), 0), 0u);  // dropped when the store filled
  for (size_t i = 0; i < inserted; ++i) {
    const uint32_t found = cache.Find(piece(i), i);
    if (found != 0) {
      EXPECT_EQ(found, 1 + i % 1000) << i;
    }
  }
  EXPECT_EQ(cache.Find(piece(inserted - 1), inserted - 1), 1 + (inserted - 1) % 1000);
}

TEST(PieceCacheTest, EachThreadHasItsOwn) {
  PieceCache* mine = &PieceCache::ForThread(kO200kBase);
  EXPECT_EQ(&PieceCache::ForThread(kO200kBase), mine);
  EXPECT_NE(&PieceCache::ForThread(kCl100kBase), mine);
  PieceCache* theirs = nullptr;
  std::thread([&] { theirs = &PieceCache::ForThread(kO200kBase); }).join();
  EXPECT_NE(theirs, mine);
}

}  // namespace
}  // namespace kestrune::tokenizer
