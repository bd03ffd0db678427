#include "json/reader.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/pointer.h"
#include "json/writer.h"

namespace kestrune::json {
namespace {

using Code = ReadErrorCode;

std::string Nested(size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(ReaderTest, AcceptsValidDocumentsAndKeepsTheirMeaning) {
  // Each text is read and written back compactly.
  const struct {
    std::string text;
    std::string compact;
  } cases[] = {
      {"null", "null"},
      {" \t\r\ntrue\n ", "true"},
      {"false", "false"},
      {"\"\"", "\"\""},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[ 1 , [ ] , { } ]", "[1,[],{}]"},
      {"{\"b\":1,\"a\":[true,null]}", "{\"b\":1,\"a\":[true,null]}"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
      {"\"\\u0041\\u00e9\\u20AC\"", "\"A\xC3\xA9\xE2\x82\xAC\""},
      {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
      {"\"\\u0000\"", "\"\\u0000\""},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"\"\x7F\"", "\"\x7F\""},
      {"\"a long run of plain ascii text that spans several words\"",
       "\"a long run of plain ascii text that spans several words\""},
  };
  for (const auto& c : cases) {
    auto read = Read(c.text);
    ASSERT_TRUE(read.ok()) << c.text;
    EXPECT_EQ(ToCompact(*read), c.compact) << c.text;
  }
}

TEST(ReaderTest, RejectsMalformedDocumentsWithTheirCode) {
  const struct {
    std::string text;
    Code code;
    size_t offset;
  } cases[] = {
      {"", Code::kSyntax, 0},
      {"   ", Code::kSyntax, 3},
      {"nul", Code::kSyntax, 0},
      {"True", Code::kSyntax, 0},
      {"[1,]", Code::kSyntax, 3},
      {"[1 2]", Code::kSyntax, 3},
      {"[", Code::kSyntax, 1},
      {"{\"a\"}", Code::kSyntax, 4},
      {"{\"a\":1,}", Code::kSyntax, 7},
      {"{a:1}", Code::kSyntax, 1},
      {"{'a':1}", Code::kSyntax, 1},
      {"\"abc", Code::kSyntax, 4},
      {"\"a\tb\"", Code::kSyntax, 2},
      {"\"a\nb\"", Code::kSyntax, 2},
      {std::string("\"a\0b\"", 5), Code::kSyntax, 2},
      {"\"\\x\"", Code::kSyntax, 1},
      {"\"\\u12\"", Code::kSyntax, 3},
      {"\"\\u12G4\"", Code::kSyntax, 5},
      {"\"\\ud800\"", Code::kSyntax, 1},
      {"\"\\ud800\\u0041\"", Code::kSyntax, 1},
      {"\"\\ud800\\ue000\"", Code::kSyntax, 1},  // just past the low surrogates
      {"\"\\udc00\"", Code::kSyntax, 1},
      {"\"\\ude00\\ud83d\"", Code::kSyntax, 1},
      {"\"\xFF\"", Code::kInvalidUtf8, 1},
      {"\"\xC3\"", Code::kInvalidUtf8, 1},
      {"\"\xC0\xAF\"", Code::kInvalidUtf8, 1},
      {"\"\xE0\x9F\x80\"", Code::kInvalidUtf8, 1},      // U+07C0 in three bytes
      {"\"\xF0\x8F\x80\x80\"", Code::kInvalidUtf8, 1},  // U+F000 in four bytes
      {"\"\xED\xA0\x80\"", Code::kInvalidUtf8, 1},
      {"\"\xF4\x90\x80\x80\"", Code::kInvalidUtf8, 1},
      {"[\xFF]", Code::kInvalidUtf8, 1},
      {"+1", Code::kSyntax, 0},
      {"01", Code::kSyntax, 1},
      {"-01", Code::kSyntax, 2},
      {"1.", Code::kSyntax, 2},
      {".5", Code::kSyntax, 0},
      {"-", Code::kSyntax, 1},
      {"1e", Code::kSyntax, 2},
      {"1e+", Code::kSyntax, 3},
      {"0x10", Code::kTrailingData, 1},
      {"NaN", Code::kSyntax, 0},
      {"Infinity", Code::kSyntax, 0},
      {"-Infinity", Code::kSyntax, 1},
      {"1e999", Code::kNonFinite, 0},
      {"[-1e999]", Code::kNonFinite, 1},
      {"1" + std::string(400, '0'), Code::kNonFinite, 0},
      {"1 2", Code::kTrailingData, 2},
      {"{} x", Code::kTrailingData, 3},
      {"null\f", Code::kTrailingData, 4},
      {"\xC2\xA0" "1", Code::kSyntax, 0},
  };
  for (const auto& c : cases) {
    auto read = Read(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().code, c.code) << c.text;
    EXPECT_EQ(read.error().offset, c.offset) << c.text;
  }
}

TEST(ReaderTest, FindsEverySpecialByteWhateverItsPositionInAString) {
  // Strings are scanned in blocks, and after their first escape copied in
  // blocks; a byte that ends a plain run must be found at every offset
  // within and across blocks, before and after an escape.
  const struct {
    std::string raw;
    std::string read;
  } leads[] = {{"", ""}, {"\\t", "\t"}, {"\\u00e9", "\xC3\xA9"}};
  for (const auto& lead : leads) {
    for (size_t position = 0; position < 40; ++position) {
      const std::string before = lead.raw + std::string(position, 'a');
      const std::string after(40 - position, 'b');
      const struct {
        std::string inside;
        std::string read;  // empty: the read fails
        Code code;
      } cases[] = {
          {"\\n", "\n", Code::kSyntax},
          {"\\u00e9", "\xC3\xA9", Code::kSyntax},
          {"\xC3\xA9", "\xC3\xA9", Code::kSyntax},
          {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", Code::kSyntax},
          {"\x7F", "\x7F", Code::kSyntax},
          {"\x01", "", Code::kSyntax},
          {"\x1F", "", Code::kSyntax},
          {"\xFF", "", Code::kInvalidUtf8},
          {"\xE2\x82", "", Code::kInvalidUtf8},
      };
      for (const auto& c : cases) {
        auto read = Read("\"" + before + c.inside + after + "\"");
        if (c.read.empty()) {
          ASSERT_FALSE(read.ok()) << position;
          EXPECT_EQ(read.error().code, c.code) << position;
          EXPECT_EQ(read.error().offset, before.size() + 1) << position;
        } else {
          ASSERT_TRUE(read.ok()) << position;
          EXPECT_EQ(read->as_string(),
                    lead.read + std::string(position, 'a') + c.read + after)
              << position;
        }
      }
      // An unterminated string ends at the end of the text, not past it.
      EXPECT_EQ(Read("\"" + before).error().offset, before.size() + 1);
    }
  }
}

TEST(ReaderTest, MultiByteRunsEndWhereverTheyStop) {
  // Runs of characters of two to four bytes are skipped in blocks when the
  // whole text is valid UTF-8 and checked sequence by sequence when it is
  // not; both must stop right at the run's end.
  const char* const characters[] = {"\xE6\x97\xA5", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  std::string run;
  for (size_t count = 0; count < 30; ++count) {
    const struct {
      std::string after;
      std::string read;
    } cases[] = {{"\"", run}, {"\\n!\"", run + "\n!"}, {"x\"", run + "x"}};
    for (const auto& c : cases) {
      auto read = Read("\"" + run + c.after);
      ASSERT_TRUE(read.ok()) << count;
      EXPECT_EQ(read->as_string(), c.read) << count;
      // Invalid UTF-8 further on takes the checked path through the run.
      auto invalid = Read("[\"" + run + c.after + ", \"\xFF\"]");
      ASSERT_FALSE(invalid.ok()) << count;
      EXPECT_EQ(invalid.error().code, Code::kInvalidUtf8) << count;
      EXPECT_EQ(invalid.error().offset, 2 + run.size() + c.after.size() + 3) << count;
    }
    auto control = Read("\"" + run + "\x01\"");
    ASSERT_FALSE(control.ok()) << count;
    EXPECT_EQ(control.error().offset, 1 + run.size()) << count;
    run += characters[count % 3];
  }
}

TEST(ReaderTest, DescribesErrorsWithTheirOffset) {
  EXPECT_EQ(DescribeReadError(Read("{\"a\":1,\"a\":2}").error()), "duplicate JSON key at byte 7");
  EXPECT_EQ(DescribeReadError(Read("[1e999]").error()), "nonfinite number at byte 1");
  EXPECT_EQ(DescribeReadError(Read("[1,]").error()), "syntax error at byte 3");
}

TEST(ReaderTest, ReadsNumbersAsTheirKind) {
  const struct {
    std::string text;
    Type type;
    std::string compact;
  } cases[] = {
      {"0", Type::kUnsigned, "0"},
      {"42", Type::kUnsigned, "42"},
      {"18446744073709551615", Type::kUnsigned, "18446744073709551615"},
      {"18446744073709551616", Type::kFloat, "1.8446744073709552e19"},
      {"-1", Type::kSigned, "-1"},
      {"-9223372036854775808", Type::kSigned, "-9223372036854775808"},
      {"-9223372036854775809", Type::kFloat, "-9.223372036854776e18"},
      {"-0", Type::kFloat, "-0.0"},
      {"-0.0", Type::kFloat, "-0.0"},
      {"1.0", Type::kFloat, "1.0"},
      {"1e2", Type::kFloat, "100.0"},
      {"1E+2", Type::kFloat, "100.0"},
      {"25e-1", Type::kFloat, "2.5"},
      {"0.1", Type::kFloat, "0.1"},
      {"1e-400", Type::kFloat, "0.0"},
      {"-1e-400", Type::kFloat, "-0.0"},
      {"0.000001e-330", Type::kFloat, "0.0"},
      {"0e999", Type::kFloat, "0.0"},
      {"4.9e-324", Type::kFloat, "5e-324"},
      {"1.7976931348623157e308", Type::kFloat, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    auto read = Read(c.text);
    ASSERT_TRUE(read.ok()) << c.text;
    EXPECT_EQ(read->type(), c.type) << c.text;
    EXPECT_EQ(ToCompact(*read), c.compact) << c.text;
  }
  // Correct rounding at a halfway point: 2^53 + 1 rounds to even.
  EXPECT_EQ(Read("9007199254740993.0")->as_float(), 9007199254740992.0);
  EXPECT_TRUE(std::signbit(Read("-0")->as_float()));
}

TEST(ReaderTest, DuplicateKeysFollowThePolicy) {
  const std::string text = "{\"a\":1,\"b\":2,\"a\":{\"c\":3}}";
  auto rejected = Read(text);
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error().code, Code::kDuplicateKey);
  EXPECT_EQ(rejected.error().offset, 13u);

  auto last_wins = Read(text, {.duplicate_keys = DuplicateKeys::kLastWins});
  ASSERT_TRUE(last_wins.ok());
  EXPECT_EQ(ToCompact(*last_wins), "{\"a\":{\"c\":3},\"b\":2}");

  // Keys equal after unescaping are the same key.
  EXPECT_EQ(Read("{\"a\":1,\"\\u0061\":2}").error().code, Code::kDuplicateKey);
  // The same key in different objects is fine.
  EXPECT_TRUE(Read("{\"a\":{\"a\":1},\"b\":{\"a\":2}}").ok());
}

TEST(ReaderTest, RepeatedKeysAreNamedByPointer) {
  // Lets a caller accept repeats inside some subtrees and refuse them in
  // others; the pointer names the member where the repeat was read.
  const struct {
    std::string text;
    std::vector<std::string> repeated;
  } cases[] = {
      {"{\"a\":1,\"b\":2}", {}},
      {"{\"a\":1,\"a\":2}", {"/a"}},
      {"[0,{\"x\":{\"b\":1,\"b\":2}}]", {"/1/x/b"}},
      {"{\"c\":[[],{\"d\":1,\"d\":2,\"d\":3}]}", {"/c/1/d", "/c/1/d"}},
      {"{\"~/\":{\"y\":0,\"y\":1}}", {"/~0~1/y"}},
      // A repeat inside the value that replaces an earlier one is named at
      // the earlier member's position.
      {"{\"a\":{\"k\":1},\"z\":0,\"a\":{\"k\":1,\"k\":2}}", {"/a", "/a/k"}},
      {"{\"a\":[1],\"a\":[{\"q\":1,\"q\":2}],\"b\":{\"r\":0,\"r\":0}}", {"/a", "/a/0/q", "/b/r"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> repeated;
    auto read = Read(c.text, {.duplicate_keys = DuplicateKeys::kLastWins, .repeated_keys = &repeated});
    ASSERT_TRUE(read.ok()) << c.text;
    EXPECT_EQ(repeated, c.repeated) << c.text;
    for (const std::string& pointer : repeated) {
      EXPECT_NE(Resolve(*read, pointer), nullptr) << pointer;
    }
  }
  // A repeat inside a value that a later repeat replaces is still named,
  // though it no longer resolves.
  std::vector<std::string> repeated;
  auto read = Read("{\"p\":{\"k\":1,\"k\":2,\"m\":0},\"p\":{}}",
                   {.duplicate_keys = DuplicateKeys::kLastWins, .repeated_keys = &repeated});
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(repeated, (std::vector<std::string>{"/p/k", "/p"}));
  EXPECT_EQ(Resolve(*read, "/p/k"), nullptr);
}

// Reported pointers are shortened so that many repeats under a long or deep
// key cost linear work; a cut token never equals a shorter name.
TEST(ReaderTest, RepeatedKeyPointersAreShortened) {
  const std::string long_key(100, 'k');
  std::string text = "{\"" + long_key + "\":{\"a\":[[[[[[[[{\"r\":1,\"r\":2}]]]]]]]],\"a\":0}}";
  std::vector<std::string> repeated;
  ASSERT_TRUE(Read(text, {.duplicate_keys = DuplicateKeys::kLastWins,
                          .repeated_keys = &repeated,
                          .repeated_key_tokens = 3,
                          .repeated_key_token_bytes = 10})
                  .ok());
  EXPECT_EQ(repeated, (std::vector<std::string>{"/kkkkkkkkkk/a/0", "/kkkkkkkkkk/a"}));
}

TEST(ReaderTest, DuplicateKeysFoundInLargeObjects) {
  // Past the linear-scan size the hash index takes over; a repeat of the
  // first, a middle and the last key must all be found.
  std::string members;
  for (int i = 0; i < 200; ++i) members += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  for (const int repeated : {0, 7, 8, 9, 100, 199}) {
    const std::string text = "{" + members + "\"k" + std::to_string(repeated) + "\":-1}";
    auto rejected = Read(text);
    ASSERT_FALSE(rejected.ok()) << repeated;
    EXPECT_EQ(rejected.error().code, Code::kDuplicateKey);

    auto last_wins = Read(text, {.duplicate_keys = DuplicateKeys::kLastWins});
    ASSERT_TRUE(last_wins.ok());
    const Object& object = last_wins->as_object();
    ASSERT_EQ(object.size(), 200u);
    EXPECT_EQ(object[repeated].key, "k" + std::to_string(repeated));
    EXPECT_EQ(object[repeated].value.as_signed(), -1);
  }
  auto unique = Read("{" + members + "\"last\":0}");
  ASSERT_TRUE(unique.ok());
  EXPECT_EQ(unique->as_object().size(), 201u);
}

TEST(ReaderTest, NestingLimitCountsContainers) {
  for (const auto& [open, close] : {std::pair{'[', ']'}}) {
    EXPECT_TRUE(Read(Nested(127, open, close)).ok());
    auto too_deep = Read(Nested(128, open, close));
    ASSERT_FALSE(too_deep.ok());
    EXPECT_EQ(too_deep.error().code, Code::kTooDeep);
    EXPECT_EQ(too_deep.error().offset, 127u);
  }
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  objects += "0" + std::string(127, '}');
  EXPECT_TRUE(Read(objects).ok());
  EXPECT_EQ(Read("{\"a\":" + objects + "}").error().code, Code::kTooDeep);

  EXPECT_TRUE(Read("[[1]]", {.max_nesting = 3}).ok());
  EXPECT_EQ(Read("[[[1]]]", {.max_nesting = 3}).error().code, Code::kTooDeep);
  EXPECT_TRUE(Read("1", {.max_nesting = 0}).ok());
  EXPECT_EQ(Read("[]", {.max_nesting = 0}).error().code, Code::kTooDeep);
}

TEST(ReaderTest, HostileNestingStopsAtTheCeiling) {
  // A huge limit does not let a deep document exhaust the stack.
  const std::string deep = Nested(200000, '[', ']');
  auto read = Read(deep, {.max_nesting = UINT32_MAX});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code, Code::kTooDeep);
  EXPECT_EQ(read.error().offset, kNestingCeiling - 1);
  EXPECT_TRUE(Read(Nested(kNestingCeiling - 1, '[', ']'), {.max_nesting = UINT32_MAX}).ok());
  // Unclosed nesting fails as well rather than running off the end.
  EXPECT_EQ(Read(std::string(100, '[')).error().code, Code::kSyntax);
}

TEST(ReaderTest, RealDocumentSurvivesWritingAndReadingAgain) {
  std::ifstream in(KESTRUNE_TEST_DATA "/json/sample.json", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  auto read = Read(text.str());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(Resolve(*read, "/rows/4/city")->as_string(), "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0");
  EXPECT_TRUE(Resolve(*read, "/metrics/big")->is_unsigned());
  EXPECT_TRUE(Resolve(*read, "/metrics/offsets/0")->is_signed());
  for (const std::string& written : {ToCompact(*read), ToPretty(*read)}) {
    auto again = Read(written);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(Equal(*read, *again));
    EXPECT_EQ(ToCompact(*again), ToCompact(*read));
  }
}

}  // namespace
}  // namespace kestrune::json
