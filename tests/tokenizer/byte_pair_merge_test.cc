// The two merge paths against a plain reference merge, on pieces on both
// sides of the quadratic path's limit. Ties between equal ranks are common
// with a small alphabet, so these pieces exercise the leftmost-pair rule.
#include "tokenizer/byte_pair_merge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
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
  // Keys of more than eight bytes are checked past the slot's head word
  // against each token's second word and, past sixteen bytes, its bytes:
  // every such token must find itself.
  for (const Vocabulary* vocabulary : {&kO200kBase, &kCl100kBase}) {
    size_t lost = 0;
    for (uint32_t rank = 0; rank < vocabulary->token_count; ++rank) {
      const std::string_view bytes = TokenBytes(*vocabulary, rank);
      if (bytes.size() > 8 && FindRank(*vocabulary, bytes.data(), bytes.size()) != rank) ++lost;
    }
    EXPECT_EQ(lost, 0u) << vocabulary->name;
  }
  // The merge's lookup refuses spans by bitmaps and a Bloom filter first;
  // none of them may refuse a real token.
  for (const Vocabulary* vocabulary : {&kO200kBase, &kCl100kBase}) {
    size_t refused = 0;
    for (uint32_t rank = 0; rank < vocabulary->token_count; ++rank) {
      const std::string_view bytes = TokenBytes(*vocabulary, rank);
      if (bytes.size() >= 3 && FindLongRank(*vocabulary, bytes.data(), bytes.size(), false) != rank) {
        ++refused;
      }
    }
    EXPECT_EQ(refused, 0u) << vocabulary->name;
  }
}

std::string Utf8Of(uint32_t code_point) {
  return {static_cast<char>(0xe0 | code_point >> 12),
          static_cast<char>(0x80 | ((code_point >> 6) & 0x3f)),
          static_cast<char>(0x80 | (code_point & 0x3f))};
}

// Pieces where a token would join part of a character that may otherwise
// start whole to what stands beside it: the character must then start as
// bytes.
std::vector<std::string> CutPieces(const Vocabulary& vocabulary) {
  std::vector<std::string> pieces;
  auto rest = [&](uint32_t i) {
    return std::string(vocabulary.cut_bytes + vocabulary.cut_offsets[i],
                       vocabulary.cut_offsets[i + 1] - vocabulary.cut_offsets[i]);
  };
  for (uint32_t code_point = 0x800; code_point <= 0xffff && pieces.size() < 3000; ++code_point) {
    if (CharStart(vocabulary, code_point) == 0) continue;
    const std::string c = Utf8Of(code_point);
    const auto lead = static_cast<uint8_t>(c[0]), second = static_cast<uint8_t>(c[1]),
               last = static_cast<uint8_t>(c[2]);
    for (const uint32_t key : {CutKeyLead(lead), CutKeyLeadSecond(lead, second)}) {
      for (uint32_t i = vocabulary.cut_index[key]; i < vocabulary.cut_index[key + 1]; ++i) {
        if (IsValidUtf8(rest(i))) pieces.push_back(rest(i) + c + c);
      }
    }
    for (const uint32_t key : {CutKeyLast(last), CutKeyLastTwo(second, last)}) {
      for (uint32_t i = vocabulary.cut_index[key]; i < vocabulary.cut_index[key + 1]; ++i) {
        // The rest may end inside a character; complete it with the
        // smallest continuation bytes.
        std::string after = rest(i);
        while (!IsValidUtf8(after) && after.size() < rest(i).size() + 3) after += '\x80';
        if (IsValidUtf8(after)) pieces.push_back(c + c + after);
      }
    }
  }
  return pieces;
}

// Characters for random well-formed pieces: those of the tokens that join
// part of a three-byte character to its neighbours, and some that the merge
// may take whole.
std::vector<std::string> HardCharacters(const Vocabulary& vocabulary) {
  std::vector<std::string> found;
  const std::string_view rests(vocabulary.cut_bytes, vocabulary.cut_offsets[vocabulary.cut_index[kCutKeys]]);
  for (size_t at = 0; at < rests.size();) {
    const unsigned char lead = rests[at];
    const size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (lead >= 0x80 && lead < 0xc2) {  // the end of a character cut off
      ++at;
      continue;
    }
    const std::string character(rests.substr(at, length));
    at += length;
    // Keep only whole, well-formed characters.
    bool whole = character.size() == length;
    for (size_t i = 1; whole && i < character.size(); ++i) whole = (character[i] & 0xc0) == 0x80;
    if (whole) found.push_back(character);
    if (found.size() >= 400) break;
  }
  for (uint32_t code_point = 0x4e00, taken = 0; code_point < 0xa000 && taken < 200; ++code_point) {
    if (CharStart(vocabulary, code_point) != 0) {
      found.push_back(Utf8Of(code_point));
      ++taken;
    }
  }
  return found;
}

TEST(BytePairMergeTest, WholeCharacterStartMatchesTheReferenceMerge) {
  for (const Vocabulary* vocabulary : {&kO200kBase, &kCl100kBase}) {
    const std::vector<std::string> pieces = CutPieces(*vocabulary);
    ASSERT_GT(pieces.size(), 100u) << vocabulary->name;
    MergeScratch scratch;
    scratch.well_formed = true;
    for (const std::string& piece : pieces) {
      SCOPED_TRACE(testing::Message() << vocabulary->name << " piece " << testing::PrintToString(piece));
      const std::vector<uint32_t> expected = ReferenceMerge(*vocabulary, piece);
      std::vector<uint32_t> ranks;
      AppendMergedTokens(*vocabulary, piece, &scratch, &ranks);
      ASSERT_EQ(ranks, expected);
    }
  }
}

// Every token that holds a three-byte character with other bytes, alone and
// doubled: where such a token ranks below a merge inside the character, the
// character must not start whole.
TEST(BytePairMergeTest, WholeCharacterStartOnTheTokensThatHoldThem) {
  for (const Vocabulary* vocabulary : {&kO200kBase, &kCl100kBase}) {
    MergeScratch scratch;
    scratch.well_formed = true;
    size_t checked = 0;
    for (uint32_t rank = 0; rank < vocabulary->token_count; ++rank) {
      const std::string token(TokenBytes(*vocabulary, rank));
      if (token.size() < 4 || !IsValidUtf8(token)) continue;
      bool holds_three_byte_character = false;
      for (const char c : token) holds_three_byte_character |= (c & 0xf0) == 0xe0;
      if (!holds_three_byte_character) continue;
      for (const std::string& piece : {token, token + token}) {
        SCOPED_TRACE(testing::Message() << vocabulary->name << " rank " << rank);
        const std::vector<uint32_t> expected = ReferenceMerge(*vocabulary, piece);
        std::vector<uint32_t> ranks;
        AppendMergedTokens(*vocabulary, piece, &scratch, &ranks);
        ASSERT_EQ(ranks, expected);
      }
      ++checked;
    }
    EXPECT_GT(checked, 500u) << vocabulary->name;
  }
}

TEST(BytePairMergeTest, WholeCharacterStartOnRandomText) {
  std::mt19937 random(11);
  const size_t sizes[] = {6, 12, 30, kLinearMergeLimit, 200, 900};
  for (const Vocabulary* vocabulary : {&kO200kBase, &kCl100kBase}) {
    const std::vector<std::string> characters = HardCharacters(*vocabulary);
    ASSERT_GT(characters.size(), 200u) << vocabulary->name;
    MergeScratch scratch;
    scratch.well_formed = true;
    for (int round = 0; round < 40; ++round) {
      for (const size_t size : sizes) {
        // Few distinct characters per piece, so that pairs repeat and the
        // characters' neighbours vary.
        std::vector<std::string> alphabet;
        for (int i = 0; i < 6; ++i) alphabet.push_back(characters[random() % characters.size()]);
        std::string piece;
        while (piece.size() < size) piece += alphabet[random() % alphabet.size()];
        SCOPED_TRACE(testing::Message() << vocabulary->name << " round " << round << " size " << size);
        const std::vector<uint32_t> expected = ReferenceMerge(*vocabulary, piece);
        std::vector<uint32_t> ranks;
        AppendMergedTokens(*vocabulary, piece, &scratch, &ranks);
        ASSERT_EQ(ranks, expected);
        ASSERT_EQ(CountMergedTokens(*vocabulary, piece, &scratch), expected.size());
      }
    }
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
