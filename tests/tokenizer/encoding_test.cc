// Encoding: token ranks of known texts (expected values taken once from
// tiktoken's encode(text, "all")), special tokens, and long pieces.
#include "tokenizer/encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tokenizer/decode.h"

namespace kestrune::tokenizer {
namespace {

using ::testing::ElementsAreArray;

const Encoding& Get(EncodingId id) {
  static const auto* o200k = Encoding::Build(EncodingId::kO200kBase).value().release();
  static const auto* cl100k = Encoding::Build(EncodingId::kCl100kBase).value().release();
  return id == EncodingId::kO200kBase ? *o200k : *cl100k;
}

struct KnownText {
  std::string text;
  std::vector<uint32_t> o200k;
  std::vector<uint32_t> cl100k;
};

const std::vector<KnownText>& KnownTexts() {
  static const std::vector<KnownText> texts = {
      {"", {}, {}},
      {"hello world", {24912, 2375}, {15339, 1917}},
      {"Hello, World!", {13225, 11, 5922, 0}, {9906, 11, 4435, 0}},
      {"antidisestablishmentarianism",
       {493, 129901, 376, 160388, 21203, 2367},
       {519, 85342, 34500, 479, 8997, 2191}},
      {"indivisibility", {521, 349, 276, 4295}, {485, 344, 285, 3225}},
      {"  leading spaces", {220, 8117, 18608}, {220, 6522, 12908}},
      {"tab\tseparated", {11957, 137004, 80291}, {6323, 85786, 50700}},
      {"line1\r\nline2\n\n\n", {1137, 16, 370, 1137, 17, 2499}, {1074, 16, 319, 1074, 17, 1432}},
      {"12345678901", {7633, 19354, 29338, 2290}, {4513, 10961, 16474, 1721}},
      {"I'm sure they'll've", {15390, 3239, 57956, 7341}, {40, 2846, 2771, 814, 3358, 3077}},
      {"日本語のテキストです",
       {9048, 40909, 3385, 16056, 18368, 38236, 15121},
       {9080, 22656, 45918, 252, 16144, 57933, 62903, 71634, 38641}},
      {"Привет, мир", {23881, 131903, 11, 37934}, {54745, 28089, 8341, 11, 11562, 78746}},
      {"🙂👍🏽 emoji",
       {37459, 82514, 52622, 121, 74471},
       {9468, 19044, 9468, 239, 235, 9468, 237, 121, 43465}},
      {"e\xcc\x81 combining", {68, 13430, 48784}, {68, 54939, 35271}},
      {"    ", {257}, {257}},
      {"x = f(y) + 3;",
       {87, 314, 285, 14684, 8, 659, 220, 18, 26},
       {87, 284, 282, 7166, 8, 489, 220, 18, 26}},
      {"\xef\xac\x81 ligature", {79332, 9275, 1946}, {171, 71831, 29413, 1598}},
      {"\xc2\xa0nbsp\xe3\x80\x80ideo", {5310, 9431, 1397, 2451}, {4194, 5792, 23249, 1926}},
      // Special tokens are single tokens wherever they occur, and split the
      // text around them; an unknown or partial one is ordinary text.
      {"<|endoftext|>", {199999}, {100257}},
      {"a<|endofprompt|>b", {64, 200018, 65}, {64, 100276, 65}},
      {"<|fim_prefix|>x<|fim_suffix|>",
       {27, 91, 103473, 33197, 91, 29, 87, 27, 91, 103473, 87556, 91, 29},
       {100258, 87, 100260}},
      {"<|endof", {27, 91, 419, 1440}, {27, 91, 408, 1073}},
  };
  return texts;
}

TEST(EncodingTest, KnownTextsEncodeToTiktokensRanks) {
  for (const KnownText& known : KnownTexts()) {
    SCOPED_TRACE(known.text);
    EXPECT_THAT(Get(EncodingId::kO200kBase).Encode(known.text), ElementsAreArray(known.o200k));
    EXPECT_THAT(Get(EncodingId::kCl100kBase).Encode(known.text), ElementsAreArray(known.cl100k));
    EXPECT_EQ(Get(EncodingId::kO200kBase).Count(known.text), known.o200k.size());
    EXPECT_EQ(Get(EncodingId::kCl100kBase).Count(known.text), known.cl100k.size());
  }
}

TEST(EncodingTest, Names) {
  EXPECT_EQ(Get(EncodingId::kO200kBase).name(), "o200k_base");
  EXPECT_EQ(Get(EncodingId::kCl100kBase).name(), "cl100k_base");
}

std::string Repeat(std::string_view part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

// Pieces far beyond the quadratic path's limit, counted by tiktoken.
TEST(EncodingTest, LongPiecesMatchTiktoken) {
  struct Case {
    std::string text;
    size_t o200k;
    size_t cl100k;
  };
  const Case cases[] = {
      {Repeat("supercalifragilistic", 100), 600, 700},
      {Repeat("日本語の文章を書く", 300), 1500, 3000},
      {Repeat("a", 5000), 625, 625},
      {Repeat(" ", 3000) + "x", 25, 25},
      {Repeat("9", 2000), 667, 667},
      {Repeat("Zx", 700), 1400, 1400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(Get(EncodingId::kO200kBase).Count(c.text), c.o200k);
    EXPECT_EQ(Get(EncodingId::kCl100kBase).Count(c.text), c.cl100k);
  }
}

// Encode and Count agree, and the ranks decode back to the text, for texts
// whose pieces cross the quadratic path's limit in both directions.
TEST(EncodingTest, EncodeRoundTripsAndAgreesWithCount) {
  const std::string texts[] = {
      Repeat("ab", 63) + " " + Repeat("xy", 64) + " " + Repeat("zq", 65),
      Repeat("日本", 2000) + "<|endoftext|>" + Repeat("Ω", 500),
      "<|endoftext|><|endoftext|>",
      Repeat("\n", 700) + Repeat("\t", 300) + "x",
  };
  for (const std::string& text : texts) {
    for (const EncodingId id : {EncodingId::kO200kBase, EncodingId::kCl100kBase}) {
      const std::vector<uint32_t> ranks = Get(id).Encode(text);
      EXPECT_EQ(ranks.size(), Get(id).Count(text));
      EXPECT_EQ(DecodeTokens(id, ranks), text);
    }
  }
}

// Long texts reuse the merges of repeated pieces within a call; with far more
// distinct pieces than the reuse table holds, entries are overwritten all the
// time, and the count must still be the one Encode (which keeps none) gives.
TEST(EncodingTest, RepeatedPiecesInLongTextsCountAsEncoded) {
  std::string text;
  uint32_t state = 99;
  while (text.size() < 300000) {
    state = state * 1103515245u + 12345u;
    const size_t length = 3 + (state >> 16) % 12;
    text += ' ';
    for (size_t i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      text += "etaoinshrdluzqxj"[(state >> 16) % ((state >> 28) % 2 == 0 ? 6 : 16)];
    }
  }
  for (const EncodingId id : {EncodingId::kO200kBase, EncodingId::kCl100kBase}) {
    EXPECT_EQ(Get(id).Count(text), Get(id).Encode(text).size());
  }
}

// In CJK text a piece splits into stretches that merge apart, and the
// stretches of one piece are looked up among those of earlier ones; random
// runs over a few characters repeat stretches across pieces that differ.
TEST(EncodingTest, RepeatedStretchesOfCjkPiecesCountAsEncoded) {
  static const char* const kCharacters[] = {"日", "本", "語", "中", "文", "的", "是", "一",
                                            "人", "の", "を", "に", "は", "し", "た", "国",
                                            "年", "会", "社", "大", "学", "生", "ー", "ン"};
  std::string text;
  uint32_t state = 7;
  while (text.size() < 400000) {
    state = state * 1103515245u + 12345u;
    const size_t length = 2 + (state >> 16) % 14;
    for (size_t i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      text += kCharacters[(state >> 16) % std::size(kCharacters)];
    }
    text += (state >> 28) % 3 == 0 ? "、" : (state >> 28) % 3 == 1 ? " " : "\n";
  }
  for (const EncodingId id : {EncodingId::kO200kBase, EncodingId::kCl100kBase}) {
    EXPECT_EQ(Get(id).Count(text), Get(id).Encode(text).size());
  }
}

// A single 2 MiB piece is the worst case a caller can hand in; it must merge
// (the heap path keeps it O(n log n)) and round-trip.
TEST(EncodingTest, TwoMebibytePieceMerges) {
  std::string text;
  text.reserve(2 << 20);
  uint32_t state = 12345;
  while (text.size() < (2u << 20)) {
    state = state * 1103515245u + 12345u;
    text.push_back(static_cast<char>('a' + (state >> 16) % 26));
  }
  const std::vector<uint32_t> ranks = Get(EncodingId::kO200kBase).Encode(text);
  EXPECT_EQ(DecodeTokens(EncodingId::kO200kBase, ranks), text);
  EXPECT_EQ(Get(EncodingId::kO200kBase).Count(text), ranks.size());
}

TEST(EncodingTest, DecodeRejectsUnknownRanks) {
  const uint32_t ranks[] = {199998};  // between the ordinary and special ranks
  EXPECT_EQ(DecodeTokens(EncodingId::kO200kBase, ranks), std::nullopt);
}

}  // namespace
}  // namespace kestrune::tokenizer
