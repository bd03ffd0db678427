#include "transforms/log_fold.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace kestrune::log_fold {
namespace {

using namespace std::string_literals;

std::string Folded(std::string_view templates, std::string_view records) {
  return "__kr_logfold1__\n"s + std::string(templates) + "\n" + std::string(records);
}

struct FoldCase {
  const char* name;
  std::string input;
  std::string expected;  // empty: the input comes back unchanged
};

TEST(FoldLog, WritesTemplatesAndRecords) {
  const FoldCase cases[] = {
      {"request log", "GET 200 12ms\nGET 404 7ms\nGET 200 3ms\n",
       Folded(R"(["GET \u0000 \u0000ms\n"])", "0 200 12\n0 404 7\n0 200 3")},
      {"hex before decimal, written as seen", "addr 0x1f\naddr 0xABC\naddr 42\n",
       Folded(R"(["addr \u0000\n"])", "0 0x1f\n0 0xABC\n0 42")},
      {"0x without a hex digit is a zero", "id 0xg\nid 0x\nid 7xg\n",
       Folded(R"(["id \u0000xg\n","id \u0000x\n"])", "0 0\n1 0\n0 7")},
      {"digit inside a word", "a2bcde\na3bcde\na4bcde\n",
       Folded(R"(["a\u0000bcde\n"])", "0 2\n0 3\n0 4")},
      {"last line without a feed has its own template", "a2bcde\na3bcde\na4bcde",
       Folded(R"(["a\u0000bcde\n","a\u0000bcde"])", "0 2\n0 3\n1 4")},
      {"numbered by first use", "b 1\na 1\nb 2\na 2\n",
       Folded(R"(["b \u0000\n","a \u0000\n"])", "0 1\n1 1\n0 2\n1 2")},
      {"leading zeros and adjacent runs kept", "t=007,x1y22\nt=08,x3y4\nt=9,x5y6\n",
       Folded(R"(["t=\u0000,x\u0000y\u0000\n"])", "0 007 1 22\n0 08 3 4\n0 9 5 6")},
      {"values longer than a word are kept whole, however large",
       "p 0xDEADBEEFCAFE0001 123456789012345678901\np 0x1 2\np 0xffffffffffffffffff 3\n",
       Folded(R"(["p \u0000 \u0000\n"])",
              "0 0xDEADBEEFCAFE0001 123456789012345678901\n0 0x1 2\n0 0xffffffffffffffffff 3")},
      {"template without variables", "ok\nok\nok 1\n",
       Folded(R"(["ok\n","ok \u0000\n"])", "0\n0\n1 1")},
      {"blank lines", "\n\n\n", Folded(R"(["\n"])", "0\n0\n0")},
      {"escapes in the array", "say \"hi\"\t\\ 1\r\nsay \"hi\"\t\\ 2\r\nx\x01 3\r\n",
       Folded(R"(["say \"hi\"\t\\ \u0000\r\n","x\u0001 \u0000\r\n"])", "0 1\n0 2\n1 3")},
      {"non-ASCII kept as is", "é 1\né 2\né 3", Folded(R"(["é \u0000\n","é \u0000"])", "0 1\n0 2\n1 3")},
      {"only ASCII digits are variables", "\u0663 1\n\u0664 1\n\u0665 1\n", ""},
      {"empty", "", ""},
      {"two lines never fold", "a 1\na 2\n", ""},
      {"as many templates as lines", "alpha\nbeta\ngamma\n", ""},
      {"U+0000 is never folded", "a\0 1\na\0 2\na\0 3\n"s, ""},
      {"invalid UTF-8", "a\xff 1\na\xff 2\na\xff 3\n", ""},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folded = fold_log(c.input);
    EXPECT_EQ(folded, c.expected.empty() ? c.input : c.expected);
    EXPECT_EQ(unfold_log(folded), c.input);
    EXPECT_EQ(round_trips(c.input, folded), IsValidUtf8(c.input));
  }
}

struct UnfoldCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(UnfoldLog, AcceptsTheRecordGrammar) {
  const UnfoldCase cases[] = {
      {"plus before the index", Folded(R"(["a\u0000b"])", "+0 5"), "a5b"},
      {"leading zeros in the index", Folded(R"(["x","y"])", "0000000000000000000000001\n0"), "yx"},
      {"fields are any text between single spaces", Folded(R"(["<\u0000|\u0000>"])", "0  q\r"),
       "<|q\r>"},
      {"whitespace inside the array", Folded("[ \"a\\u0000\" ,\t\"b\" ]", "0 1\n1"), "a1b"},
      {"no records at all", Folded("[]", "").substr(0, 18), ""},
  };
  for (const UnfoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unfold_log(c.input), c.expected);
  }
}

TEST(UnfoldLog, ReturnsMalformedTextUnchanged) {
  const std::string one = R"(["v\u0000\n"])";
  const std::string inputs[] = {
      "__kr_logfold1__\r\n" + one + "\n0 1",         // carriage return after the header
      "__kr_logfold2__\n" + one + "\n0 1",           // another header
      " __kr_logfold1__\n" + one + "\n0 1",          // not at the start
      "__kr_logfold1__",                             // no templates line
      "__kr_logfold1__\n",                           // empty templates line
      Folded(one, "0 1 2"),                          // one variable too many
      Folded(one, "0"),                              // one too few
      Folded(one, "0 1\n"),                          // final line feed: empty last record
      Folded(one, "0 1\n\n0 2"),                     // empty record in the middle
      Folded(one, "1 1"),                            // unknown template
      Folded(one, "18446744073709551615 1"),         // largest 64-bit index, still unknown
      Folded(one, "18446744073709551616 1"),         // overflows 64 bits
      Folded(one, "99999999999999999999999999 1"),   // far past 64 bits
      Folded(one, "+ 1"),                            // sign alone
      Folded(one, "-0 1"),                           // minus sign
      Folded(one, "++0 1"),                          // two signs
      Folded(one, " 0 1"),                           // empty index field
      Folded(one, "0x0 1"),                          // hexadecimal index
      Folded(one, "0\t1"),                           // tab is not a separator
      Folded("[1]", "0"),                            // not strings
      Folded(R"({"a":"b"})", "0"),                   // not an array
      Folded(R"(["a")", "0"),                        // not JSON
      Folded(R"(["a"] x)", "0"),                     // trailing data
      Folded(R"(["\ud800"])", "0"),                  // lone surrogate
      Folded(std::string(200, '[') + std::string(200, ']'), "0"),  // too deep
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    EXPECT_EQ(unfold_log(input), input);
    EXPECT_FALSE(round_trips("v1\n", input));
  }
}

TEST(UnfoldLog, RefusesToGrowPastItsLimit) {
  // 40 KiB of records asking for 1000 copies each of a 1000-byte template.
  std::string records = "0";
  for (int i = 1; i < 20000; ++i) records += "\n0";
  const std::string bomb = Folded("[\"" + std::string(1000, 'a') + "\"]", records);
  EXPECT_EQ(unfold_log(bomb, 1 << 20), bomb);
  EXPECT_EQ(unfold_log(bomb, 20'000'000).size(), 20'000'000u);
  EXPECT_EQ(unfold_log(bomb, 19'999'999), bomb);
  // The check is bounded by the original's size and still exact.
  EXPECT_FALSE(round_trips(std::string(19'999'999, 'a'), bomb));
  EXPECT_FALSE(round_trips(bomb, bomb));
  // A malformed record after the limit is passed still makes the text
  // stand for itself.
  const std::string spoiled = bomb + "\nbad";
  EXPECT_EQ(unfold_log(spoiled), spoiled);
  EXPECT_TRUE(round_trips(spoiled, spoiled));
}

// Decoding must not hand back folded text as if it were the original, and
// folding must not make what decoding refuses.
TEST(DecodeLogText, RefusesRecordsThatExpandPastItsLimit) {
  std::string records = "0";
  for (int i = 1; i < 70000; ++i) records += "\n0";
  const std::string bomb = Folded("[\"" + std::string(1000, 'a') + "\"]", records);
  auto decoded = decode_text(bomb);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().message, "log fold records expand past 64 MiB");
  EXPECT_EQ(decode_text(bomb + "\nbad").value(), bomb + "\nbad");

  std::string log;
  while (log.size() <= kDefaultMaxUnfoldedBytes) {
    log += "GET /item/" + std::to_string(log.size() % 997) + " 200\n";
  }
  EXPECT_EQ(fold_log(log), log);
}

TEST(LogFoldRoundTrips, ComparesBytes) {
  const std::string original = "GET 200 12ms\nGET 404 7ms\nGET 200 3ms";
  const std::string folded = fold_log(original);
  ASSERT_NE(folded, original);
  EXPECT_TRUE(round_trips(original, folded));
  EXPECT_TRUE(round_trips(original, original));            // unchanged text
  EXPECT_FALSE(round_trips(original + "\n", folded));      // one byte longer
  EXPECT_FALSE(round_trips(original.substr(1), folded));   // one byte shorter
  EXPECT_FALSE(round_trips("a\xff", "a\xff"));              // not UTF-8
  // Text that already reads as folded text and does not fold again would
  // decode into something else; the check must say so.
  const std::string looks_folded = Folded(R"(["a\u0000"])", "0 1");
  EXPECT_EQ(fold_log(looks_folded), looks_folded);
  EXPECT_FALSE(round_trips(looks_folded, looks_folded));
  std::string edited = folded;
  edited.back() = '4';
  EXPECT_FALSE(round_trips(original, edited));
}

TEST(LogFoldHeader, NeedsTheLineFeed) {
  EXPECT_TRUE(starts_with_header("__kr_logfold1__\n"));
  EXPECT_TRUE(starts_with_header("__kr_logfold1__\n[garbage"));
  EXPECT_FALSE(starts_with_header("__kr_logfold1__"));
  EXPECT_FALSE(starts_with_header("__kr_logfold1__\r\n"));
  EXPECT_FALSE(starts_with_header("__kr_logfold1_\n"));
  EXPECT_FALSE(starts_with_header("x__kr_logfold1__\n"));
}

TEST(DecodeLogText, ReportsWhereUtf8Breaks) {
  const struct {
    std::string input;
    std::string message;
  } cases[] = {
      {"ab\xff", "text is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe2\x82x", "text is not valid UTF-8: invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf0\x9f\x98x", "text is not valid UTF-8: invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xed\xa0\x80", "text is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"a\xe2\x82", "text is not valid UTF-8: incomplete utf-8 byte sequence from index 1"},
      {"\xc3\xa9\xf0", "text is not valid UTF-8: incomplete utf-8 byte sequence from index 2"},
      {"a\x80", "text is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
      {Folded(R"(["\u0000"])", "0 \xff"),
       "text is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto decoded = decode_text(c.input);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().kind, KestruneErrorKind::kInvalidInput);
    EXPECT_EQ(decoded.error().message, c.message);
  }
  EXPECT_EQ(decode_text(Folded(R"(["a\u0000"])", "0 1\n0 2")).value(), "a1a2");
  EXPECT_EQ(decode_text("plain text").value(), "plain text");
}

// Logs and command output captured on a real machine (see
// bench/transforms/measure_text_transforms.sh): each comes back intact, and
// most of them do fold. Folding often costs tokens on such logs; the
// pipeline judges that, not the transform.
TEST(FoldLog, RoundTripsRealLogs) {
  const std::filesystem::path folder = std::filesystem::path(KESTRUNE_TEST_DATA) / "logs";
  size_t files = 0;
  size_t folded_files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string original = buffer.str();
    SCOPED_TRACE(entry.path().filename().string());
    const std::string folded = fold_log(original);
    EXPECT_EQ(unfold_log(folded), original);
    EXPECT_TRUE(round_trips(original, folded));
    ++files;
    if (starts_with_header(folded)) ++folded_files;
  }
  EXPECT_GE(files, 5u);
  EXPECT_GE(folded_files, files - 1);
}

}  // namespace
}  // namespace kestrune::log_fold
