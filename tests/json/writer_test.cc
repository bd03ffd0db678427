/*
 * Checks the text written for floats, quoted strings and whole JSON trees. Tables pin the exact
 * output where the layout matters, and the wider sweeps send the text back through the reader and
 * compare the result with the source value. The append functions add to a string the caller owns,
 * so several cases start from a non-empty one to show that its content survives.
 */
#include "json/writer.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/reader.h"

namespace kestrune::json {
namespace {

std::string FloatText(double number) {
  std::string out;
  AppendFloat(number, &out);
  return out;
}

// Plain decimals run from 1e-5 up to just below 1e16, and magnitudes outside that take an
// exponent: 1e15 gives 1000000000000000.0 but 1e16 stays 1e16. Whole numbers in the plain range
// end in .0, which keeps them floats when read back.
TEST(WriterTest, FloatsUseTheShortestFormInTheirLayout) {
  const struct {
    double number;
    // NaN and the infinities have no JSON number form, so null is expected for them. The literal
    // 9007199254740993.0 is 2^53 + 1, which a double cannot hold; it is already 9007199254740992
    // before the writer sees it.
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {12.0, "12.0"},
      {-3.0, "-3.0"},
      {1234.5, "1234.5"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e16"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {1e300, "1e300"},
      {-1e300, "-1e300"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {-0.0001, "-0.0001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {9007199254740993.0, "9007199254740992.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatText(c.number), c.text) << c.text;
  }
}

TEST(WriterTest, FloatsReadBackToTheSameValue) {
  // Walks magnitudes across every layout boundary, with awkward digits.
  for (double base : {1.0, 1.0000000000000002, 2.2250738585072014, 3.3333333333333335,
                      9.999999999999998, 4.9406564584124654}) {
    for (int exponent = -324; exponent <= 308; ++exponent) {
      const double number = base * std::pow(10.0, exponent);
      // The ends of the sweep leave the range of a double: 2.2250738585072014 times 1e308
      // overflows to infinity, and 1e-324 underflows to zero. Neither can make the round trip
      // being tested.
      if (!std::isfinite(number) || number == 0) continue;
      for (const double signed_number : {number, -number}) {
        const std::string text = FloatText(signed_number);
        auto read = Read(text);
        ASSERT_TRUE(read.ok()) << text;
        // A whole number written without its .0 would come back as an integer, and as_float below
        // relies on the float kind.
        ASSERT_TRUE(read->is_float()) << text;
        // Exact comparison is intended: the shortest text must still identify this one double, not
        // a neighbour.
        EXPECT_EQ(read->as_float(), signed_number) << text;
      }
    }
  }
}

// Escapes are expected for the quote, the backslash and control characters below 0x20. The slash,
// 0x7f and multi-byte UTF-8, including the line separator U+2028, pass through unchanged.
TEST(WriterTest, StringsEscapeOnlyWhatMustBeEscaped) {
  const struct {
    // A std::string can carry a NUL byte. The case that has one passes its length, 3, because
    // construction from the bare pointer would stop at the first byte and give an empty string.
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x0b\x1b", "\"\\u000b\\u001b\""},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    // The leading x would be lost if AppendQuoted replaced the string instead of adding to it.
    std::string out = "x";
    AppendQuoted(c.text, &out);
    EXPECT_EQ(out, "x" + c.quoted);
  }
}

TEST(WriterTest, EscapesAtEveryPositionInALongString) {
  // Moving the special character through all 40 positions covers the first and last byte and every
  // split of the plain run around it.
  for (size_t position = 0; position < 40; ++position) {
    for (const char special : {'"', '\\', '\n', '\x01', '\x1f'}) {
      std::string text(40, 'a');
      text[position] = special;
      std::string out;
      AppendQuoted(text, &out);
      auto read = Read(out);
      ASSERT_TRUE(read.ok()) << out;
      EXPECT_EQ(read->as_string(), text);
      EXPECT_EQ(out.size(), text.size() + 2 + (special == '\x01' || special == '\x1f' ? 5 : 1));
    }
  }
}

TEST(WriterTest, LargeOutputsSurviveBuffering) {
  // Output passes through a fixed buffer; pieces that straddle or exceed it
  // must arrive whole and in order, whichever way the output is built.
  Array elements;
  for (int i = 0; i < 3000; ++i) {
    // Lengths cycle from 0 to 96 before the three escaped characters, so the pieces keep changing
    // their offset in the output.
    elements.push_back(Value(std::string(static_cast<size_t>(i % 97), 'a' + i % 26) + "\n\"\x01"));
    elements.emplace_back(static_cast<uint64_t>(i) * 7919);
  }
  std::string huge(40000, 'z');
  // Two adjacent characters that need escapes split the string into plain runs of 16383 and 23615
  // characters, so long copies occur on both sides of an escape.
  huge[16383] = '\t';
  huge[16384] = '"';
  elements.push_back(Value(huge));
  Object long_key;
  // Keys are written as quoted strings too, so an oversized one must survive just as a value does.
  long_key.push_back({std::string(20000, 'k'), Value(Array{})});
  elements.push_back(Value(std::move(long_key)));
  const Value value(std::move(elements));

  const std::string compact = ToCompact(value);
  std::string appended = "prefix";
  AppendCompact(value, &appended);
  EXPECT_EQ(appended, "prefix" + compact);
  // Whitespace is the only difference allowed between the two forms, so both must read back to an
  // equal tree.
  for (const std::string& text : {compact, ToPretty(value)}) {
    auto read = Read(text);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(Equal(*read, value));
  }
}

TEST(WriterTest, CompactAndPrettyForms) {
  Object inner;
  // Members are written in the order they are pushed, so the expected texts below depend on this
  // sequence.
  inner.push_back({"list", Value(Array{Value(uint64_t{1}), Value(int64_t{-2}), Value(0.5)})});
  inner.push_back({"empty_list", Value(Array{})});
  inner.push_back({"empty_object", Value(Object{})});
  Object root;
  root.push_back({"name", Value("k\"s")});
  root.push_back({"inner", Value(std::move(inner))});
  root.push_back({"flag", Value(true)});
  root.push_back({"none", Value()});
  const Value value(std::move(root));

  EXPECT_EQ(ToCompact(value),
            "{\"name\":\"k\\\"s\",\"inner\":{\"list\":[1,-2,0.5],\"empty_list\":[],"
            "\"empty_object\":{}},\"flag\":true,\"none\":null}");
  // Each level indents by two spaces and a colon is followed by one space. Empty containers stay
  // closed on their line, and no newline follows the last brace.
  EXPECT_EQ(ToPretty(value),
            "{\n"
            "  \"name\": \"k\\\"s\",\n"
            "  \"inner\": {\n"
            "    \"list\": [\n"
            "      1,\n"
            "      -2,\n"
            "      0.5\n"
            "    ],\n"
            "    \"empty_list\": [],\n"
            "    \"empty_object\": {}\n"
            "  },\n"
            "  \"flag\": true,\n"
            "  \"none\": null\n"
            "}");
  EXPECT_EQ(ToPretty(Value(uint64_t{7})), "7");
  EXPECT_EQ(ToPretty(Value(Array{})), "[]");

  std::string appended = "prefix:";
  AppendCompact(Value(Array{Value(), Value(false)}), &appended);
  EXPECT_EQ(appended, "prefix:[null,false]");
}

}  // namespace
}  // namespace kestrune::json
