// Pre-tokenisers: hand-picked cases for each rule of the two split patterns,
// and a differential check against tests/data/pretokenizer/splits.txt, whose
// pieces come from a regular-expression oracle confirmed against tiktoken
// (tools/unicode/make_split_fixtures.mjs).
#include "tokenizer/pretokenizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::tokenizer {
namespace {

using NextPiece = size_t (*)(std::string_view, size_t);

std::vector<std::string> Split(NextPiece next, std::string_view text) {
  std::vector<std::string> pieces;
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = next(text, pos);
    if (length == 0 || length > text.size() - pos) {
      ADD_FAILURE() << "bad piece length " << length << " at " << pos;
      break;
    }
    pieces.emplace_back(text.substr(pos, length));
    pos += length;
  }
  return pieces;
}

struct Case {
  std::string_view text;
  std::vector<std::string> o200k;
  std::vector<std::string> cl100k;
};

// Each row guards one rule; where the encodings differ, that is the point.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Contractions: o200k keeps them on the word, cl100k splits them off
      // and also takes them at the start of a piece.
      {"I'm here, you're there; they'll've it's",
       {"I'm", " here", ",", " you're", " there", ";", " they'll", "'ve", " it's"},
       {"I", "'m", " here", ",", " you", "'re", " there", ";", " they", "'ll", "'ve", " it", "'s"}},
      {"IT'S WE'RE I'LL 'S", {"IT'S", " WE'RE", " I'LL", " '", "S"},
       {"IT", "'S", " WE", "'RE", " I", "'LL", " '", "S"}},
      {"don'\u017F can'T", {"don'\u017F", " can'T"}, {"don", "'\u017F", " can", "'T"}},
      {"'sam 's's", {"'sam", " '", "s's"}, {"'s", "am", " '", "s", "'s"}},
      {"it'x 'LLama", {"it", "'x", " '", "LLama"}, {"it", "'x", " '", "LLama"}},
      // Words longer than a vector of bytes, ending in a non-ASCII letter.
      {"pneumonoultramicroscopicsilicovolcanoconiosis isn't",
       {"pneumonoultramicroscopicsilicovolcanoconiosis", " isn't"},
       {"pneumonoultramicroscopicsilicovolcanoconiosis", " isn", "'t"}},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\u00E9 x",
       {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\u00E9", " x"},
       {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\u00E9", " x"}},
      // White space: a run gives its last character to the next piece,
      // except at the end of the text or after a line break.
      {"  \n", {"  \n"}, {"  \n"}},
      {"a   ", {"a", "   "}, {"a", "   "}},
      {"hello   world  ", {"hello", "  ", " world", "  "}, {"hello", "  ", " world", "  "}},
      {"\t\tfoo", {"\t", "\tfoo"}, {"\t", "\tfoo"}},
      {"x\r\n\r\ny", {"x", "\r\n\r\n", "y"}, {"x", "\r\n\r\n", "y"}},
      {"a \n b", {"a", " \n", " b"}, {"a", " \n", " b"}},
      {"\n \n  x", {"\n \n", " ", " x"}, {"\n \n", " ", " x"}},
      {"    return x;\n", {"   ", " return", " x", ";\n"}, {"   ", " return", " x", ";\n"}},
      // White_Space beyond ASCII (NBSP, NEL, ideographic space) prefixes a
      // word like a space; U+FEFF is not white space.
      {"a\u00A0\u00A0b", {"a", "\u00A0", "\u00A0b"}, {"a", "\u00A0", "\u00A0b"}},
      {"x \u0085y", {"x", " ", "\u0085y"}, {"x", " ", "\u0085y"}},
      {"x\u3000\u3000y", {"x", "\u3000", "\u3000y"}, {"x", "\u3000", "\u3000y"}},
      {"a\uFEFF b\uFEFFc", {"a", "\uFEFF", " b", "\uFEFFc"}, {"a", "\uFEFF", " b", "\uFEFFc"}},
      // Numbers go in groups of up to three, any script.
      {"1234567", {"123", "456", "7"}, {"123", "456", "7"}},
      {"a1b22c333", {"a", "1", "b", "22", "c", "333"}, {"a", "1", "b", "22", "c", "333"}},
      {"\u0663\u0664\u0665\u0666 \u216B1", {"\u0663\u0664\u0665", "\u0666", " ", "\u216B1"},
       {"\u0663\u0664\u0665", "\u0666", " ", "\u216B1"}},
      {"$1,000.00", {"$", "1", ",", "000", ".", "00"}, {"$", "1", ",", "000", ".", "00"}},
      // Symbols take one leading space and trailing line breaks; o200k also
      // trailing slashes.
      {"!!/\n/x", {"!!/\n/", "x"}, {"!!/\n", "/x"}},
      {" /usr/bin\n", {" /", "usr", "/bin", "\n"}, {" /", "usr", "/bin", "\n"}},
      {"...\n\n<tag attr=\"v\">",
       {"...\n\n", "<tag", " attr", "=\"", "v", "\">"},
       {"...\n\n", "<tag", " attr", "=\"", "v", "\">"}},
      {"\n' ", {"\n", "'", " "}, {"\n", "'", " "}},
      // o200k's two letter alternatives split before an uppercase letter
      // that follows a lowercase one; cl100k keeps letter runs whole.
      {"HTTPServer parseHTTPResponse getURLs",
       {"HTTPServer", " parse", "HTTPResponse", " get", "URLs"},
       {"HTTPServer", " parseHTTPResponse", " getURLs"}},
      {"CamelCase ABCdef'S", {"Camel", "Case", " ABCdef'S"}, {"CamelCase", " ABCdef", "'S"}},
      {"\u01C5ungla \u01C8j \u02B0\u02B2", {"\u01C5ungla", " \u01C8j", " \u02B0\u02B2"},
       {"\u01C5ungla", " \u01C8j", " \u02B0\u02B2"}},
      // Combining marks: letters for o200k, symbols for cl100k.
      {"\u0301abc", {"\u0301abc"}, {"\u0301abc"}},
      {"\u0301ABC", {"\u0301", "ABC"}, {"\u0301ABC"}},
      {"e\u0301 !\u0301", {"e\u0301", " !\u0301"}, {"e", "\u0301", " !\u0301"}},
      {"\n\u0301a", {"\n", "\u0301a"}, {"\n", "\u0301a"}},
      // Other scripts, emoji, unassigned code points.
      {"\u4E2D\u6587\u5B57\u7B26 \u6F22\u5B57\u3002", {"\u4E2D\u6587\u5B57\u7B26", " \u6F22\u5B57", "\u3002"},
       {"\u4E2D\u6587\u5B57\u7B26", " \u6F22\u5B57", "\u3002"}},
      {"\u03A3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2 \u03A3\u038A\u03A3",
       {"\u03A3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2", " \u03A3\u038A\u03A3"},
       {"\u03A3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2", " \u03A3\u038A\u03A3"}},
      {"\U0001F600\U0001F600 \U0001F44D\U0001F3FD\u2764\uFE0F",
       {"\U0001F600\U0001F600", " \U0001F44D\U0001F3FD\u2764\uFE0F"},
       {"\U0001F600\U0001F600", " \U0001F44D\U0001F3FD\u2764\uFE0F"}},
      // Unicode 16.0 letters count as letters; U+A7CE (assigned in 17.0)
      // does not yet.
      {"a\U0002EBF0\u1C89\u1C8A a\uA7CEb", {"a\U0002EBF0", "\u1C89\u1C8A", " a", "\uA7CEb"},
       {"a\U0002EBF0\u1C89\u1C8A", " a", "\uA7CEb"}},
  };
  return cases;
}

TEST(PretokenizerTest, SplitsHandPickedCases) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(Split(NextPieceO200k, c.text), c.o200k) << "o200k: " << c.text;
    EXPECT_EQ(Split(NextPieceCl100k, c.text), c.cl100k) << "cl100k: " << c.text;
  }
}

std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::vector<size_t> Lengths(NextPiece next, std::string_view text) {
  std::vector<size_t> lengths;
  for (const std::string& piece : Split(next, text)) lengths.push_back(piece.size());
  return lengths;
}

std::vector<size_t> ParseLengths(const std::string& column) {
  std::vector<size_t> lengths;
  std::stringstream stream(column);
  for (std::string item; std::getline(stream, item, ',');) lengths.push_back(std::stoul(item));
  return lengths;
}

// Corpus texts (prose, code, JSON, CJK, mixed scripts) and seeded random
// strings that mix every class the patterns distinguish.
TEST(PretokenizerTest, MatchesReferenceSplits) {
  std::ifstream file(std::string(KESTRUNE_TEST_DATA) + "/pretokenizer/splits.txt");
  ASSERT_TRUE(file) << "missing splits.txt";
  size_t texts = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream row(line);
    std::string hex, o200k, cl100k;
    std::getline(row, hex, '\t');
    std::getline(row, o200k, '\t');
    std::getline(row, cl100k, '\t');
    const std::string text = FromHex(hex);
    ++texts;
    ASSERT_EQ(Lengths(NextPieceO200k, text), ParseLengths(o200k)) << "o200k, text #" << texts << ": " << text;
    ASSERT_EQ(Lengths(NextPieceCl100k, text), ParseLengths(cl100k)) << "cl100k, text #" << texts << ": " << text;
  }
  EXPECT_GT(texts, 1000u);
}

// Long runs are scanned once, not once per piece, and need no recursion.
TEST(PretokenizerTest, SplitsLongRuns) {
  const size_t n = 1 << 20;
  const std::string spaces = std::string(n, ' ') + "x";
  const std::vector<size_t> space_pieces = {n - 1, 2};
  EXPECT_EQ(Lengths(NextPieceO200k, spaces), space_pieces);
  EXPECT_EQ(Lengths(NextPieceCl100k, spaces), space_pieces);

  std::string upper;
  for (size_t i = 0; i < n / 2; ++i) upper += "\u00C9";  // É, no lowercase after it
  EXPECT_EQ(Lengths(NextPieceO200k, upper), std::vector<size_t>{upper.size()});

  const std::string marks = "\n" + std::string(n, '!') + "\n/";
  EXPECT_EQ(Lengths(NextPieceO200k, marks), (std::vector<size_t>{1, n + 2}));
  EXPECT_EQ(Lengths(NextPieceCl100k, marks), (std::vector<size_t>{1, n + 1, 1}));
}

// Callers promise valid UTF-8, but broken bytes must still give pieces that
// advance and stay inside the text.
TEST(PretokenizerTest, StaysInBoundsOnMalformedBytes) {
  std::mt19937 random(12345);
  const char alphabet[] = {'a', 'Z', ' ', '\n', '\'', 's', '1', '!', '/', '\xC5', '\xBF', '\xE4',
                           '\xB8', '\xF0', '\x9F', '\x80', '\xFF', '\xC0'};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const size_t length = 1 + random() % 12;
    for (size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % sizeof(alphabet)]);
    for (NextPiece next : {NextPieceO200k, NextPieceCl100k}) {
      for (size_t pos = 0; pos < text.size();) {
        const size_t piece = next(text, pos);
        ASSERT_GE(piece, 1u);
        ASSERT_LE(piece, text.size() - pos);
        pos += piece;
      }
    }
  }
}

}  // namespace
}  // namespace kestrune::tokenizer
