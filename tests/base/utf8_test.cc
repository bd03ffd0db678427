#include "base/utf8.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

struct LossyCase {
  std::string input;
  std::string expected;
};

// Each maximal invalid subpart becomes one U+FFFD, as TextDecoder does.
TEST(Utf8Test, LossyReplacesMaximalInvalidSubparts) {
  const std::string fffd = "\xEF\xBF\xBD";
  const LossyCase cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", fffd},
      {"a\x80z", "a" + fffd + "z"},
      {"\xC0\xAF", fffd + fffd},                  // overlong lead is never valid
      {"\xE0\x80\xAF", fffd + fffd + fffd},       // overlong three-byte form
      {"\xED\xA0\x80", fffd + fffd + fffd},       // surrogate
      {"\xE2\x82", fffd},                         // truncated: one subpart
      {"\xF0\x9F\x98", fffd},                     // truncated four-byte form
      {"\xF0\x9F\x98x", fffd + "x"},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xEF\xBF\xBD", fffd},                     // a real U+FFFD stays valid
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LossyUtf8(c.input), c.expected) << c.input;
    EXPECT_EQ(IsValidUtf8(c.input), c.input == c.expected) << c.input;
  }
}

TEST(Utf8Test, DecodeAndAppendRoundTrip) {
  for (char32_t cp : {U'\0', U'A', U'\u00E9', U'\u4E2D', U'\U0001F600', U'\U0010FFFF'}) {
    std::string bytes;
    AppendUtf8(cp, &bytes);
    const DecodedCodePoint d = DecodeUtf8(bytes, 0);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.code_point, cp);
    EXPECT_EQ(d.length, bytes.size());
  }
}

}  // namespace
}  // namespace kestrune
