/*
 * Checks that compact_schema cuts "examples" arrays at any depth to a given length and writes the
 * rest back as compact JSON, with a table of exact outputs and a test for input that does not
 * parse.
 */
#include "transforms/schema.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

struct SchemaCase {
  const char* name;
  const char* input;
  size_t keep;
  const char* output;
};

TEST(CompactSchema, ShortensEveryExamplesArray) {
  // Cutting also applies inside the examples that are kept: [{"examples":[1,2]},3] with a limit of
  // 1 loses the 3 and then the inner 2. A limit of zero leaves an empty array and keeps the key.
  const SchemaCase cases[] = {
      {"three strings keep one", R"({"examples":["a","b","c"]})", 1, R"({"examples":["a"]})"},
      {"empty stays empty", R"({"examples":[]})", 1, R"({"examples":[]})"},
      {"shorter than the limit is kept", R"({"examples":["a"]})", 2, R"({"examples":["a"]})"},
      {"not an array is untouched", R"({"examples":"abc"})", 1, R"({"examples":"abc"})"},
      {"nested under properties",
       R"({"type":"object","properties":{"q":{"type":"string","examples":["x","y"]}},"examples":[{"q":"x"},{"q":"y"}]})",
       1,
       R"({"type":"object","properties":{"q":{"type":"string","examples":["x"]}},"examples":[{"q":"x"}]})"},
      {"inside the kept example", R"({"examples":[{"examples":[1,2]},3]})", 1,
       R"({"examples":[{"examples":[1]}]})"},
      {"inside arrays", R"([{"examples":[1,2]},[{"examples":[3,4]}]])", 1,
       R"([{"examples":[1]},[{"examples":[3]}]])"},
      {"keep zero", R"({"examples":[1,2]})", 0, R"({"examples":[]})"},
      {"re-serialised numbers and layout", "{ \"a\" : 1.50 }", 1, R"({"a":1.5})"},
  };
  for (const SchemaCase& c : cases) {
    auto out = compact_schema(c.input, c.keep);
    ASSERT_TRUE(out.ok()) << c.name;
    EXPECT_EQ(out.value(), c.output) << c.name;
  }
}

TEST(CompactSchema, RejectsInvalidJson) {
  auto out = compact_schema("{\"examples\":[1,2}", 1);
  ASSERT_FALSE(out.ok());
  // Searching backwards from position 0 tests for a prefix, leaving the parser's own wording free.
  EXPECT_EQ(out.error().message.rfind("invalid json: ", 0), 0u);
  EXPECT_FALSE(compact_schema("", 1).ok());
}

}  // namespace
}  // namespace kestrune
