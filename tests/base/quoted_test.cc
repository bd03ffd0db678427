#include "base/quoted.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Outside text in a message must stay on one line and cannot start a
// terminal sequence.
TEST(QuotedTest, EscapesWhatWouldBreakTheLine) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\x1b[31m\x7f", "\"\\u{1b}[31m\\u{7f}\""},
      {"x\xc2\x9b" "31m\xc2\x85", "\"x\\u{9b}31m\\u{85}\""},  // C1 controls
      {"caf\xc3\xa9 \xc2\xa0", "\"caf\xc3\xa9 \xc2\xa0\""},    // U+00A0 is not a control
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace kestrune
