#include "base/utf8.h"

#include <gtest/gtest.h>

#include <random>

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

// The code point at a time reading of the rule, against which the fast
// skipping walk is checked.
std::string SlowLossy(std::string_view bytes) {
  std::string out;
  for (size_t pos = 0; pos < bytes.size();) {
    const DecodedCodePoint d = DecodeUtf8(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      AppendUtf8(kReplacementCharacter, &out);
    }
    pos += d.length;
  }
  return out;
}

TEST(Utf8Test, FastWalkAgreesWithCodePointDecoding) {
  const std::string ascii(20, 'a');
  const std::string cases[] = {
      "", "plain", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
      "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF",
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\x80", "\xC3", "\xE6\x97", "\xF0\x9F\x98",
      "\xE6\x97\x41", ascii + "\xFF", ascii + "\xE6\x97\xA5" + ascii, ascii + "\xF0\x9F\x98"};
  for (const std::string& c : cases) {
    for (const std::string& text : {c, c + "x" + c, ascii + c + ascii}) {
      EXPECT_EQ(LossyUtf8(text), SlowLossy(text)) << text;
      EXPECT_EQ(IsValidUtf8(text), SlowLossy(text) == text) << text;
    }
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

std::string FromUtf16(std::u16string_view units) {
  std::string out(units.size() * 3, '\0');
  out.resize(Utf16ToUtf8(units, out.data()));
  return out;
}

TEST(Utf8Test, Utf16ConvertsWithUnpairedSurrogatesReplaced) {
  const struct {
    std::u16string units;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"plain \u007f", "plain \x7F"},
      {u"\u0080\u07ff\u0800\uffff", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {u"\U0001F600\U0010FFFF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {std::u16string(1, 0xD83D), "\xEF\xBF\xBD"},                          // high at the end
      {std::u16string{0xD83D, u'a'}, "\xEF\xBF\xBD" "a"},                    // high, then no low
      {std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},        // low first
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  // Each case alone and after ASCII runs that end inside and at the edge of
  // a sixteen-unit block.
  for (const size_t run : {0, 15, 16, 17, 40}) {
    const std::u16string ascii16(run, u'a');
    const std::string ascii8(run, 'a');
    for (const auto& c : cases) {
      EXPECT_EQ(FromUtf16(ascii16 + c.units + ascii16), ascii8 + c.utf8 + ascii8) << run;
    }
  }
}

// Unit by unit, for comparison with the block conversion.
std::string SlowFromUtf16(std::u16string_view units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unit = kReplacementCharacter;
    }
    AppendUtf8(unit, &out);
  }
  return out;
}

// Runs of ASCII, two- and three-byte units and surrogates of every length
// around the block sizes, mixed at random.
TEST(Utf8Test, Utf16RunsOfEveryWidthConvertAsUnitByUnit) {
  std::mt19937 random(7);
  const auto unit_of_kind = [&](uint32_t kind) -> char16_t {
    switch (kind) {
      case 0: return static_cast<char16_t>(random() % 0x80);
      case 1: return static_cast<char16_t>(0x80 + random() % 0x780);
      case 2: return static_cast<char16_t>(0xD800 + random() % 0x800);
      default: return static_cast<char16_t>(random() % 2 ? 0x800 + random() % 0xD000
                                                         : 0xE000 + random() % 0x2000);
    }
  };
  for (int text = 0; text < 20000; ++text) {
    std::u16string units;
    const uint32_t runs = random() % 6;
    for (uint32_t run = 0; run < runs; ++run) {
      const uint32_t kind = random() % 4;
      for (uint32_t length = random() % 20; length > 0; --length) units += unit_of_kind(kind);
    }
    ASSERT_EQ(FromUtf16(units), SlowFromUtf16(units)) << text;
  }
}

}  // namespace
}  // namespace kestrune
