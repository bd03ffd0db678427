#include "tokenizer/piece_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestrune::tokenizer {
namespace {

// Pieces that share a hash (collisions happen, and can be forced) must
// still be told apart by their bytes, wherever they differ and whatever
// their length.
TEST(PieceCacheTest, PiecesWithTheSameHashAreToldApartByTheirBytes) {
  constexpr uint64_t kHash = 0x1234;
  for (size_t size = 1; size <= 40; ++size) {
    // The text: the stored piece, then a copy of it, then one variant per
    // position, each with one byte changed.
    std::string text(size * (size + 3), 'a');
    for (size_t at = 0; at < size; ++at) text[(2 + at) * size + at] = 'b';
    const std::string_view all(text);
    PieceCache cache(all);
    cache.Insert(all.substr(0, size), kHash, 7);
    EXPECT_EQ(cache.Find(all.substr(size, size), kHash), 7u) << size;
    for (size_t at = 0; at < size; ++at) {
      EXPECT_EQ(cache.Find(all.substr((2 + at) * size, size), kHash), 0u)
          << "size " << size << " at " << at;
    }
    EXPECT_EQ(cache.Find(all.substr(size, size + 1), kHash), 0u) << size;
  }
}

}  // namespace
}  // namespace kestrune::tokenizer
