/*
 * Checks dict_json, which moves repeated values into a dictionary and leaves numbered references
 * in their place, and undict_json, which puts them back. The frame is a root object with the
 * members __kr_dict__ and __kr_data__, and a reference is an object whose one member __kr_ref__ is
 * an index into the dictionary. Tables of exact text pin down both directions, and round_trips
 * confirms that a frame restores to its input. Later tests cover the size bound on expansion and
 * the error paths.
 */
#include "transforms/json_dict.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace kestrune::json_dict {
namespace {

struct DictCase {
  const char* name;
  std::string input;
  std::string output;
};

// Escapes nothing, so the text must hold no quote, backslash or control character.
std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// A value qualifies when its compact form takes at least 24 bytes and it occurs twice or more.
// When nothing qualifies the input comes back byte for byte, odd spacing included.
TEST(DictJson, ReplacesRepeatedValuesAtTheThreshold) {
  const std::string s22(22, 'x');  // 24 bytes with its quotes
  const std::string s21(21, 'y');  // 23 bytes
  const std::string big = R"({"name":"a long enough value"})";
  // In the row on first-replacement order the object is met first and becomes entry 0, with its
  // string spelled out inside. The string becomes entry 1 because it also occurs outside, under
  // "b". In the row on member order each object is exactly 24 bytes, so only the order of members
  // keeps them from being merged.
  const DictCase cases[] = {
      {"22 characters repeated", "[" + Quote(s22) + "," + Quote(s22) + "]",
       R"({"__kr_dict__":[")" + s22 + R"("],"__kr_data__":[{"__kr_ref__":0},{"__kr_ref__":0}]})"},
      {"21 characters stays: input returned untouched",
       "[ " + Quote(s21) + " ,  " + Quote(s21) + " ]", "[ " + Quote(s21) + " ,  " + Quote(s21) + " ]"},
      {"once is not enough", "[" + Quote(s22) + "]", "[" + Quote(s22) + "]"},
      {"repeated object is one entry, its string none",
       "[" + big + "," + big + "]",
       R"({"__kr_dict__":[)" + big + R"(],"__kr_data__":[{"__kr_ref__":0},{"__kr_ref__":0}]})"},
      {"first-replacement order: object, then the string",
       R"({"a":[{"k":")" + s22 + R"("},{"k":")" + s22 + R"("}],"b":")" + s22 + "\"}",
       R"({"__kr_dict__":[{"k":")" + s22 + R"("},")" + s22 +
           R"("],"__kr_data__":{"a":[{"__kr_ref__":0},{"__kr_ref__":0}],"b":{"__kr_ref__":1}}})"},
      {"member order distinguishes objects",
       R"([{"a":"0123456789","b":1},{"b":1,"a":"0123456789"}])",
       R"([{"a":"0123456789","b":1},{"b":1,"a":"0123456789"}])"},
      {"numbers never dictable", "[123456789012345678901234567890.5,123456789012345678901234567890.5]",
       "[123456789012345678901234567890.5,123456789012345678901234567890.5]"},
      {"compact form decides, not the spelling",
       "[\"" + s22 + "\" , [ \"" + s22 + "\" ], [\"" + s22 + "\"]]",
       R"({"__kr_dict__":[")" + s22 + R"(",[")" + s22 +
           R"("]],"__kr_data__":[{"__kr_ref__":0},{"__kr_ref__":1},{"__kr_ref__":1}]})"},
      {"empty", "", ""},
  };
  for (const DictCase& c : cases) {
    auto out = dict_json(c.input);
    ASSERT_TRUE(out.ok()) << c.name;
    EXPECT_EQ(out.value(), c.output) << c.name;
    // Empty text passes through as empty but is not a JSON document, so it is not put to the round
    // trip.
    if (!c.input.empty()) {
      EXPECT_TRUE(round_trips(c.input, out.value())) << c.name;
    }
  }
}

TEST(DictJson, OutputIsTheCompactFrame) {
  // The streamed frame must equal what the writer gives for the same value.
  const std::string input =
      R"({"k":[{"t":"é\u0001\"\\ long text here","n":-1.5e-7},{"t":"é\u0001\"\\ long text here","n":-1.5e-7}]})";
  auto out = dict_json(input);
  ASSERT_TRUE(out.ok());
  auto reread = json::Read(out.value());
  ASSERT_TRUE(reread.ok());
  // Reading the frame and writing it again must not change a byte, so escapes, non-ASCII text and
  // the exponent have to be spelled just as the writer spells them.
  EXPECT_EQ(json::ToCompact(reread.value()), out.value());
  EXPECT_TRUE(round_trips(input, out.value()));
}

TEST(UndictJson, ExpandsOnlyRootFramesAndValidReferences) {
  // Only a frame at the root with exactly its two members is undone; anything else is written back
  // as ordinary data in compact form. An index outside the dictionary leaves its reference
  // standing, though the frame around it is still removed. Entries go in as they are, so one that
  // looks like a reference to itself cannot loop.
  const DictCase cases[] = {
      {"references expanded", R"({"__kr_dict__":["abc",[1]],"__kr_data__":[{"__kr_ref__":1},{"__kr_ref__":0}]})",
       R"([[1],"abc"])"},
      {"entries are not expanded again",
       R"({"__kr_dict__":[{"__kr_ref__":0}],"__kr_data__":{"__kr_ref__":0}})", R"({"__kr_ref__":0})"},
      {"index equal to the entry count stays", R"({"__kr_dict__":["a"],"__kr_data__":{"__kr_ref__":1}})",
       R"({"__kr_ref__":1})"},
      {"negative, float and string indices are ordinary objects",
       R"({"__kr_dict__":["a"],"__kr_data__":[{"__kr_ref__":-1},{"__kr_ref__":0.0},{"__kr_ref__":"0"}]})",
       R"([{"__kr_ref__":-1},{"__kr_ref__":0.0},{"__kr_ref__":"0"}])"},
      {"one member under another name is data",
       R"({"__kr_dict__":["a"],"__kr_data__":[{"n":0},{"__kr_ref__":0}]})", R"([{"n":0},"a"])"},
      {"reference with a second member is data",
       R"({"__kr_dict__":["a"],"__kr_data__":{"__kr_ref__":0,"x":1}})", R"({"__kr_ref__":0,"x":1})"},
      {"third member: unchanged", R"({"__kr_dict__":["a"],"__kr_data__":{"__kr_ref__":0},"x":1})",
       R"({"__kr_dict__":["a"],"__kr_data__":{"__kr_ref__":0},"x":1})"},
      {"dictionary not an array: unchanged", R"({"__kr_dict__":{},"__kr_data__":{"__kr_ref__":0}})",
       R"({"__kr_dict__":{},"__kr_data__":{"__kr_ref__":0}})"},
      {"nested frame: unchanged", R"([{"__kr_dict__":["a"],"__kr_data__":{"__kr_ref__":0}}])",
       R"([{"__kr_dict__":["a"],"__kr_data__":{"__kr_ref__":0}}])"},
      {"members in either order", R"({"__kr_data__":{"__kr_ref__":0},"__kr_dict__":["a"]})", R"("a")"},
      {"plain document re-serialised", "[ 1 , 2 ]", "[1,2]"},
      {"empty", "", ""},
  };
  for (const DictCase& c : cases) {
    auto out = undict_json(c.input);
    ASSERT_TRUE(out.ok()) << c.name;
    EXPECT_EQ(out.value(), c.output) << c.name;
  }
}

TEST(UndictJson, RefusesFramesThatExpandPastTheBound) {
  // 1 MiB entry referenced 70 times: a 1 MiB input that would restore to 70 MiB.
  std::string frame = R"({"__kr_dict__":[")" + std::string(size_t{1} << 20, 'x') + R"("],"__kr_data__":[)";
  // The first reference takes 16 bytes and each later one 17 with its comma, which the trimming
  // further down depends on.
  for (int i = 0; i < 70; ++i) frame += i ? R"(,{"__kr_ref__":0})" : R"({"__kr_ref__":0})";
  frame += "]}";
  auto out = undict_json(frame);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message, "dictionary expands past 64 MiB");
  // A frame that is refused counts as a failed round trip, not as an error of its own.
  EXPECT_FALSE(round_trips("[]", frame));
  // Three references stay within it.
  std::string small = frame.substr(0, frame.size() - 2 - 67 * 17) + "]}";
  // Cutting the closing "]}" and 67 references of 17 bytes leaves three of the 70.
  auto restored = undict_json(small);
  ASSERT_TRUE(restored.ok());
  // Each restored string is 1 MiB plus two quotes; the 4 is two brackets and two commas.
  EXPECT_EQ(restored.value().size(), 3 * ((size_t{1} << 20) + 2) + 4);
}

TEST(DictJson, ErrorsAndFailedRoundTrips) {
  // Calling rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(dict_json("{").error().message.rfind("invalid json: ", 0), 0u);
  EXPECT_EQ(undict_json("nul").error().message.rfind("invalid json: ", 0), 0u);
  EXPECT_FALSE(round_trips("{", "{}"));
  // The frame here is well formed but restores to ["b"], so the values differ.
  EXPECT_FALSE(round_trips(R"(["aaaaaaaaaaaaaaaaaaaaaa"])",
                           R"({"__kr_dict__":["b"],"__kr_data__":[{"__kr_ref__":0}]})"));
}

}  // namespace
}  // namespace kestrune::json_dict
