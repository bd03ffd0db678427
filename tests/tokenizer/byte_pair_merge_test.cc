// The two merge paths against a plain reference merge, on pieces on both
// sides of the quadratic path's limit. Ties between equal ranks are common
// with a small alphabet, so these pieces exercise the leftmost-pair rule.
#include "tokenizer/byte_pair_merge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tokenizer/vocabulary.h"

namespace kestrune::tokenizer {
namespace {

// The textbook merge: rescan every adjacent pair after each join.
std::vector<uint32_t> ReferenceMerge(const Vocabulary& vocabulary, const std::string& piece) {
  std::vector<std::string> parts;
  for (const char c : piece) parts.emplace_back(1, c);
  for (;;) {
    uint32_t best = kNoRank;
    size_t at = 0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      const std::string joined = parts[i] + parts[i + 1];
      const uint32_t rank = FindRank(vocabulary, joined.data(), joined.size());
      if (rank < best) {
        best = rank;
        at = i;
      }
    }
    if (best == kNoRank) break;
    parts[at] += parts[at + 1];
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
  std::vector<uint32_t> ranks;
  for (const std::string& part : parts)
    ranks.push_back(FindRank(vocabulary, part.data(), part.size()));
  return ranks;
}

std::string RandomPiece(std::mt19937* random, std::string_view alphabet, size_t size) {
  std::string piece;
  while (piece.size() < size) {
    piece += alphabet[(*random)() % alphabet.size()];
  }
  return piece;
}

TEST(BytePairMergeTest, BothPathsMatchTheReferenceMerge) {
  std::mt19937 random(7);
  const std::string alphabets[] = {
      "ab",
      "etaoin",
      "abcdefghijklmnopqrstuvwxyz",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",  // CJK bytes, mixed across code points
      std::string("\x00\xff\x80 \n", 5),
  };
  const size_t sizes[] = {2, 3, 17, kLinearMergeLimit, kLinearMergeLimit + 1, 700, 3000};
  MergeScratch scratch;
  for (const Vocabulary* vocabulary : {&kO200kBase, &kCl100kBase}) {
    for (const std::string& alphabet : alphabets) {
      for (const size_t size : sizes) {
        const std::string piece = RandomPiece(&random, alphabet, size);
        SCOPED_TRACE(testing::Message() << vocabulary->name << " size " << size);
        const std::vector<uint32_t> expected = ReferenceMerge(*vocabulary, piece);
        std::vector<uint32_t> ranks;
        AppendMergedTokens(*vocabulary, piece, &scratch, &ranks);
        EXPECT_EQ(ranks, expected);
        EXPECT_EQ(CountMergedTokens(*vocabulary, piece, &scratch), expected.size());
      }
    }
  }
}

TEST(BytePairMergeTest, VocabularyLookup) {
  EXPECT_EQ(FindRank(kO200kBase, "hello", 5), 24912u);
  EXPECT_EQ(FindRank(kCl100kBase, "hello", 5), 15339u);
  EXPECT_EQ(FindRank(kO200kBase, "!", 1), 0u);
  EXPECT_EQ(FindRank(kO200kBase, "<|endoftext|>", 13), kNoRank);  // special, not ordinary
  EXPECT_EQ(FindRank(kO200kBase, "", 0), kNoRank);
  for (uint32_t rank = 0; rank < kCl100kBase.token_count; rank += 997) {
    const std::string_view bytes = TokenBytes(kCl100kBase, rank);
    EXPECT_EQ(FindRank(kCl100kBase, bytes.data(), bytes.size()), rank);
  }
}

// The one-load hash of short pieces must place keys where the generator did.
TEST(BytePairMergeTest, ShortHashMatchesTheGeneralOne) {
  const char bytes[] = "\xe6\x97\xa5 hello\x00\xff world";
  for (size_t start = 0; start + 8 < sizeof(bytes); ++start) {
    for (size_t size = 1; size <= 8; ++size) {
      const KeyHash general = HashBytes(bytes + start, size);
      const KeyHash short_hash = HashShortReadable(bytes + start, size);
      EXPECT_EQ(short_hash.hash, general.hash) << start << " " << size;
      EXPECT_EQ(short_hash.head, general.head) << start << " " << size;
    }
  }
}

}  // namespace
}  // namespace kestrune::tokenizer
