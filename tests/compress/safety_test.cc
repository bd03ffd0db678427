// Protected segments and the JSON safety checks.
#include <gtest/gtest.h>

#include "compress/json_safety.h"
#include "compress/protected_segments.h"

namespace kestrune {
namespace {

using Segments = std::vector<std::string>;

// Only the user-message flag varies here; every other setting keeps the builder's default. value()
// is taken unchecked, so this relies on build() accepting both flags.
CompressionPolicy Policy(bool protect_user) {
  return CompressionPolicyBuilder().protect_last_user_message(protect_user).build().value();
}

TEST(ProtectedSegmentsTest, OpenaiChat) {
  const char* body = R"({"messages":[
      {"role":"system","content":"S1"},{"role":"user","content":"U1"},
      {"role":"system","content":[{"type":"text","text":"S2"}]},
      {"role":"user","content":"U2"},{"role":"assistant","content":"A"},
      {"role":"user","content":"U3"}]})";
  // Segments come back in message order. String content is given bare, as S1, while array content
  // is given as its JSON text. U1 and U2 are absent because U3 is the last user message.
  EXPECT_EQ(protected_segments(body, ContentKind::kOpenaiJson, Policy(true)),
            (Segments{"S1", R"([{"type":"text","text":"S2"}])", "U3"}));
  EXPECT_EQ(protected_segments(body, ContentKind::kOpenaiJson, Policy(false)),
            (Segments{"S1", R"([{"type":"text","text":"S2"}])"}));
  // Only the last user message counts, even when it has no content.
  EXPECT_EQ(protected_segments(R"({"messages":[{"role":"user","content":"U1"},{"role":"user"}]})",
                               ContentKind::kOpenaiJson, Policy(true)),
            Segments{});
  // A body that does not parse, and a messages member of the wrong type, both yield an empty list,
  // not an error.
  EXPECT_EQ(protected_segments("not json", ContentKind::kOpenaiJson, Policy(true)), Segments{});
  EXPECT_EQ(protected_segments(R"({"messages":{}})", ContentKind::kOpenaiJson, Policy(true)),
            Segments{});
}

TEST(ProtectedSegmentsTest, AnthropicMessages) {
  EXPECT_EQ(protected_segments(R"({"system":"be brief"})", ContentKind::kAnthropicJson, Policy(true)),
            Segments{"be brief"});
  // A system value that is neither string nor array is passed over and does not stop the search
  // for the user message.
  EXPECT_EQ(protected_segments(R"({"system":5,"messages":[{"role":"user","content":"hi"}]})",
                               ContentKind::kAnthropicJson, Policy(true)),
            Segments{"hi"});
  EXPECT_EQ(protected_segments(R"({"system":[{"text":"x"}]})", ContentKind::kAnthropicJson,
                               Policy(true)),
            Segments{R"([{"text":"x"}])"});
}

TEST(ProtectedSegmentsTest, GitDiffHeaders) {
  const char* diff =
      "diff --git a/f b/f\nindex 1..2 100644\n--- a/f\r\n+++ b/f\n@@ -1,2 +1,2 @@\n ctx\n-old\n+new\n---\n";
  // The index line, the context line and the changed lines yield nothing. The closing "---" is not
  // taken for a file header either, since no space follows the dashes.
  EXPECT_EQ(protected_segments(diff, ContentKind::kGitDiff, Policy(true)),
            (Segments{"diff --git a/f b/f\n", "--- a/f\n", "+++ b/f\n", "@@ -1,2 +1,2 @@\n"}));
  // The content kind selects the rules: the same diff labelled as JSON has no protected segments.
  EXPECT_EQ(protected_segments(diff, ContentKind::kJson, Policy(true)), Segments{});
  // One carriage return goes from the end of every line, the last included.
  EXPECT_EQ(protected_segments("--- a\r\n+++ b\r\r\n@@ x\r", ContentKind::kGitDiff, Policy(true)),
            (Segments{"--- a\n", "+++ b\r\n", "@@ x\n"}));
}

TEST(ProtectedSegmentsTest, Presence) {
  EXPECT_TRUE(protected_segments_present({}, ""));
  EXPECT_TRUE(protected_segments_present({"", "ab"}, "xaby"));
  // One absent segment is enough to fail: "ab" is found in "xaby" but "cd" is not.
  EXPECT_FALSE(protected_segments_present({"ab", "cd"}, "xaby"));
  // A transform may move a segment before the one that preceded it.
  EXPECT_TRUE(protected_segments_present({"cd", "ab"}, "xabcdy"));
  EXPECT_FALSE(protected_segments_present({"long segment"}, "short"));
}

TEST(JsonSafetyTest, KeyOrder) {
  EXPECT_TRUE(json_still_valid(" [1] "));
  EXPECT_FALSE(json_still_valid("[1"));
  // Values may change, even from 2 to "x", as long as the keys and their nesting stay the same.
  EXPECT_TRUE(json_key_order_preserved(R"({"a":1,"b":{"c":2}})", R"({"a":9,"b":{"c":"x"}})"));
  EXPECT_FALSE(json_key_order_preserved(R"({"a":1,"b":2})", R"({"b":2,"a":1})"));
  // Turning the scalar 1 into an object brings in a new key, z, which counts as a change.
  EXPECT_FALSE(json_key_order_preserved(R"({"a":1})", R"({"a":{"z":1}})"));
  // Each object holds a single key, so only the array positions differ: elements are compared in
  // place.
  EXPECT_FALSE(json_key_order_preserved(R"([{"a":1},{"b":1}])", R"([{"b":1},{"a":1}])"));
  EXPECT_FALSE(json_key_order_preserved("{", "{}"));
}

}  // namespace
}  // namespace kestrune
