/*
 * Checks minify_json, which drops white space between JSON tokens, copies strings and numbers as
 * they are spelled, and refuses text that is not valid JSON.
 */
#include "transforms/json_minify.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

struct MinifyCase {
  const char* name;
  std::string input;
  std::string output;
};

TEST(MinifyJson, KeepsEveryStringByteAndDropsOnlyLayout) {
  const MinifyCase cases[] = {
      {"pretty object", "{\n  \"a b\" : \"x\\ty z\",\n\t\"q\": \"say \\\"hi\\\" \"\r\n}",
       "{\"a b\":\"x\\ty z\",\"q\":\"say \\\"hi\\\" \"}"},
      {"escaped backslash closes", "[ \"a\\\\\" , \"b c\" ]", "[\"a\\\\\",\"b c\"]"},
      {"escaped quote does not close", "{\"k\": \"a\\\" b  c\"}", "{\"k\":\"a\\\" b  c\"}"},
      {"raw tab inside string is copied", "[\"a b\" ,1]", "[\"a b\",1]"},
      {"number spellings kept", "[ 1.50 , 1E3, -0 ]", "[1.50,1E3,-0]"},
      {"repeated keys kept", "{ \"a\": 1, \"a\": 2 }", "{\"a\":1,\"a\":2}"},
      {"already compact", "{\"a\":[1,{\"b\":null}]}", "{\"a\":[1,{\"b\":null}]}"},
      {"empty", "", ""},
  };
  for (const MinifyCase& c : cases) {
    auto out = minify_json(c.input);
    ASSERT_TRUE(out.ok()) << c.name;
    EXPECT_EQ(out.value(), c.output) << c.name;
  }
}

TEST(MinifyJson, RejectsInvalidJsonWithThePrefixedMessage) {
  // White space alone is refused, although empty text is accepted above.
  for (const char* input : {"{", "[1,]", "  ", "{\"a\":1} x"}) {
    auto out = minify_json(input);
    ASSERT_FALSE(out.ok()) << input;
    EXPECT_EQ(out.error().message.rfind("invalid json: ", 0), 0u) << out.error().message;
  }
  // The offset counts from zero: byte 3 is the bracket after the comma.
  EXPECT_EQ(minify_json("[1,]").error().message, "invalid json: syntax error at byte 3");
}

}  // namespace
}  // namespace kestrune
