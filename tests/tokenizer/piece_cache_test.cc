#include "tokenizer/piece_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune::tokenizer {
namespace {

// Pieces that share a hash (collisions happen, and can be forced) must
// still be told apart by their bytes, wherever they differ and whatever
// their length.
TEST(PieceCacheTest, PiecesWithTheSameHashAreToldApartByTheirBytes) {
  PieceCache cache(1 << 20);
  constexpr uint64_t kHash = 0x1234;
  for (size_t size = 1; size <= 40; ++size) {
    const std::string stored(size, 'a');
    cache.Insert(stored, kHash, 7);
    EXPECT_EQ(cache.Find(std::string(size, 'a'), kHash), 7u) << size;
    for (size_t at = 0; at < size; ++at) {
      std::string other = stored;
      other[at] = 'b';
      EXPECT_EQ(cache.Find(other, kHash), 0u) << "size " << size << " at " << at;
    }
    EXPECT_EQ(cache.Find(std::string(size + 1, 'a'), kHash), 0u) << size;
  }
}

}  // namespace
}  // namespace kestrune::tokenizer
