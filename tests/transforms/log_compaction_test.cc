#include "transforms/logs.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestrune::logs {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(CompactLog, CollapsesRunsOfThreeOrMore) {
  const Case cases[] = {
      {"", ""},
      {"a\na\na\na\nb", "a\n[repeated 4x]\na\nb"},
      {"x\nx\nx", "x\n[repeated 3x]\nx"},
      {"a\na\nb", "a\na\nb"},                      // two stay two
      {"a\nb\na\nb\na\nb", "a\nb\na\nb\na\nb"},    // only adjacent lines count
      {"a\nb\n", "a\nb"},                          // final line feed dropped
      {"a\r\nb\r\n", "a\nb"},                      // carriage returns dropped
      {"a\r\na\na\r\n", "a\n[repeated 3x]\na"},    // equal once the CR is gone
      {"a\rb\r", "a\rb\r"},                        // a CR not before a feed stays
      {"\n", ""},
      {"\n\n\n", "\n[repeated 3x]\n"},             // empty lines are lines too
      {"a\n\nb", "a\n\nb"},
      {"a\na\na\n\n", "a\n[repeated 3x]\na\n"},
      {"ab\nab\nab\na", "ab\n[repeated 3x]\nab\na"},  // a prefix is a different line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(compact(c.input, false), c.expected);
  }
}

TEST(CompactLog, CountsLongRuns) {
  std::string text;
  for (int i = 0; i < 123456; ++i) text += "tick\n";
  EXPECT_EQ(compact(text, false), "tick\n[repeated 123456x]\ntick");
}

TEST(StripTimestamp, RemovesIsoAndSyslogPrefixes) {
  const Case cases[] = {
      {"2024-01-02T03:04:05Z msg", "msg"},
      {"2024-01-02T03:04:05.123+02:00 \t msg", "msg"},
      {"2024-01-02T03:04:05-11:30\tmsg 2024-01-02T03:04:05Z", "msg 2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05Z ", ""},
      {"\u0662\u0660\u0662\u0664-\u0660\u0661-\u0660\u0662T\u0660\u0663:\u0660\u0664:\u0660\u0665Z msg",
       "msg"},  // \d is any decimal digit, as in the pattern
      {"Dec 22 11:18:46 host sshd[1]: x", "host sshd[1]: x"},
      {"Dec  2 11:18:46\thost", "host"},
      {"Jan\t9\t00:00:00 y", "y"},
      // Kept whole:
      {"2024-01-02T03:04:05 msg", "2024-01-02T03:04:05 msg"},        // no zone
      {"2024-01-02T03:04:05.Z msg", "2024-01-02T03:04:05.Z msg"},    // dot without digits
      {"2024-01-02T03:04:05Zmsg", "2024-01-02T03:04:05Zmsg"},        // no blank after
      {"2024-01-02T03:04:05+0200 msg", "2024-01-02T03:04:05+0200 msg"},
      {"2024-01-02 03:04:05 msg", "2024-01-02 03:04:05 msg"},        // space for the T
      {"24-01-02T03:04:05Z msg", "24-01-02T03:04:05Z msg"},
      {" 2024-01-02T03:04:05Z msg", " 2024-01-02T03:04:05Z msg"},    // not at the start
      {"Dec 123 11:18:46 host", "Dec 123 11:18:46 host"},
      {"dec 22 11:18:46 host", "dec 22 11:18:46 host"},
      {"DEC 22 11:18:46 host", "DEC 22 11:18:46 host"},
      {"Dec 22 11:18:46", "Dec 22 11:18:46"},                        // no blank after
      {"Dec 22 1:18:46 host", "Dec 22 1:18:46 host"},
      {"Dec 22 11:18:46\xff host", "Dec 22 11:18:46\xff host"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(strip_timestamp(c.input), c.expected);
  }
}

TEST(CompactLog, StripsTimestampsOnlyWhenAsked) {
  const std::string text =
      "2024-01-02T03:04:05Z retry\n2024-01-02T03:04:06Z retry\n"
      "2024-01-02T03:04:07.5Z retry\nDec 22 11:18:46 done\n";
  EXPECT_EQ(compact(text, true), "retry\n[repeated 3x]\nretry\ndone");
  EXPECT_EQ(compact(text, false), text.substr(0, text.size() - 1));
}

}  // namespace
}  // namespace kestrune::logs
