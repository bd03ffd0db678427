// The transform pipeline: statuses, skip reasons, warnings, budget checks,
// and the explicit TOON step, measured with the real o200k_base encoding.
#include <gtest/gtest.h>

#include <algorithm>

#include "compress/codec.h"
#include "compress/pipeline.h"
#include "secrets/secrets.h"
#include "tokenizer/bundled_encoding.h"

namespace kestrune {
namespace {

const TokenEstimator& O200k() {
  static const auto estimator = bundled_encoding("o200k_base").value();
  return *estimator;
}

CompressionPolicy DataRequestPolicy() {
  CompressionPolicyBuilder builder;
  for (const char* name : {"json_minify", "schema_compaction", "log_field_fold", "log_compaction",
                           "diff_compaction"}) {
    builder.disable(name);
  }
  return builder.build().value();
}

std::string Records(int count, const std::string& extra = "") {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += R"({"id":)" + std::to_string(i) + R"(,"name":"user number )" + std::to_string(i) +
           R"(","team":"platform engineering","active":true)" + extra + "}";
  }
  return out + "]";
}

std::vector<std::string> Names(const CompressionReport& report) {
  std::vector<std::string> names;
  for (const TransformReport& t : report.transforms) names.push_back(t.name);
  return names;
}

CompressionOutput Compress(std::string content, ContentKind kind, const CompressionPolicy& policy) {
  auto out = compress_with_estimator({std::move(content), kind}, policy, O200k());
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().message);
  return std::move(out).value();
}

TEST(PipelineTest, DataRequestPathFoldsRecords) {
  const std::string input = Records(20);
  CompressionOutput out = Compress(input, ContentKind::kJson, DataRequestPolicy());
  EXPECT_EQ(Names(out.report),
            (std::vector<std::string>{"secret_redaction", "json_field_fold", "json_value_dict"}));
  EXPECT_EQ(out.report.transforms[0].status, TransformStatus::kUnchanged);
  EXPECT_EQ(out.report.transforms[1].status, TransformStatus::kApplied);
  EXPECT_LT(out.report.final_tokens, out.report.original_tokens);
  EXPECT_EQ(out.report.final_tokens, O200k().count_bytes(out.output));
  EXPECT_EQ(out.report.output_encoding, "json");
  EXPECT_EQ(out.report.budget.outcome, BudgetOutcome::kNoTarget);
  ASSERT_EQ(out.report.warnings.size(), 1u);
  EXPECT_EQ(out.report.warnings[0].code, WarningCode::kRedaction);
  EXPECT_EQ(out.report.warnings[0].message,
            "redaction is best-effort; it is not a guarantee that no secret survives");
  EXPECT_FALSE(out.report.identical);
}

TEST(PipelineTest, RedactionAndLossyDecoding) {
  const std::string key = "sk-" + std::string(24, 'a');
  CompressionOutput out = Compress("token " + key + " end", ContentKind::kPlainText,
                              CompressionPolicyBuilder().build().value());
  EXPECT_EQ(out.report.transforms[0].status, TransformStatus::kApplied);
  EXPECT_NE(out.output.find("[REDACTED:api_key]"), std::string::npos);

  CompressionOutput bad = Compress("caf\xFF", ContentKind::kPlainText,
                              CompressionPolicyBuilder().build().value());
  EXPECT_EQ(bad.output, "caf\xEF\xBF\xBD");
  EXPECT_FALSE(bad.report.identical);
  EXPECT_EQ(bad.report.transforms[0].status, TransformStatus::kUnchanged);
}

TEST(PipelineTest, Errors) {
  auto empty = compress_with_estimator({"", ContentKind::kJson}, DataRequestPolicy(), O200k());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, KestruneErrorKind::kInvalidInput);
  EXPECT_EQ(empty.error().message.rfind("invalid JSON: ", 0), 0u) << empty.error().message;

  CompressionPolicy invalid = DataRequestPolicy();
  invalid.lossy_ratio = 2.0;
  auto refused = compress_with_estimator({"[]", ContentKind::kJson}, invalid, O200k());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, KestruneErrorKind::kConfig);

  // JSON that already holds the codec's frames would decode to something
  // else, whether or not a transform applies.
  for (const std::string& framed :
       {std::string(R"({"__kr_cols__":["a"],"__kr_rows__":[[1]]})"),
        std::string(R"({"__kr_dict__":["x"],"__kr_data__":{"__kr_ref__":0}})"),
        R"({"__kr_dict__":[],"__kr_data__":)" + Records(8) + "}",
        R"({"records":)" + Records(8) + R"(,"sheet":{"__kr_cols__":["k"],"__kr_rows__":[["v"]]}})"}) {
    auto collides = compress_with_estimator({framed, ContentKind::kJson},
                                            CompressionPolicyBuilder().build().value(), O200k());
    ASSERT_FALSE(collides.ok()) << framed;
    EXPECT_EQ(collides.error(),
              KestruneError::InvalidInput("data collides with folded codec syntax"));
  }
  // Objects with the frames' names but not their shape decode as themselves,
  // so they are ordinary data.
  for (const char* look_alike :
       {R"({"__kr_dict__":1,"__kr_data__":2})", R"({"__kr_cols__":[1],"__kr_rows__":[[1]]})"}) {
    auto plain = compress_with_estimator({look_alike, ContentKind::kJson},
                                         CompressionPolicyBuilder().build().value(), O200k());
    ASSERT_TRUE(plain.ok()) << look_alike << ": " << plain.error().message;
    EXPECT_EQ(plain->output, look_alike);
  }

  auto toon = compress_with_estimator({"x", ContentKind::kPlainText},
                                      CompressionPolicyBuilder().explicit_toon(true).build().value(),
                                      O200k());
  ASSERT_FALSE(toon.ok());
  EXPECT_EQ(toon.error().message, "TOON encoding is only valid for generic JSON input");
}

TEST(PipelineTest, TargetsAndCaps) {
  const std::string input = Records(20);
  const uint64_t tokens = O200k().count_bytes(input);
  CompressionPolicy met = DataRequestPolicy();
  met.target_tokens = tokens;
  CompressionOutput out = Compress(input, ContentKind::kJson, met);
  for (size_t i = 1; i < out.report.transforms.size(); ++i) {
    EXPECT_EQ(out.report.transforms[i].status, TransformStatus::kSkipped);
    EXPECT_EQ(out.report.transforms[i].skip_reason, SkipReason::kTargetMet);
  }
  EXPECT_EQ(out.report.budget.outcome, BudgetOutcome::kMet);

  // At the conservative level the folds are capped at 0.0: forcing one on
  // only reports it as over the cap.
  CompressionPolicy capped = CompressionPolicyBuilder()
                                 .level(CompressionLevel::kConservative)
                                 .enable("json_field_fold")
                                 .build()
                                 .value();
  out = Compress(input, ContentKind::kJson, capped);
  ASSERT_EQ(Names(out.report),
            (std::vector<std::string>{"secret_redaction", "json_minify", "json_field_fold"}));
  // Minifying compact input saves nothing and costs nothing: unchanged, not grown.
  EXPECT_EQ(out.report.transforms[1].status, TransformStatus::kUnchanged);
  EXPECT_EQ(out.report.transforms[2].skip_reason, SkipReason::kOverReductionCap);
  EXPECT_EQ(out.output, input);
}

// Schema compaction's cap at the balanced level is 0.3, and dropping six of
// the seven examples takes this request from 40 tokens to 28: a saving of
// exactly the cap, which passes.
TEST(PipelineTest, SavingEqualToTheCapPasses) {
  const std::string chat =
      R"({"messages":[{"role":"user","content":"word word word word word word word word word )"
      R"(word word "}],"examples":["a","a","a","a","a","a","a"]})";
  ASSERT_EQ(O200k().count_bytes(chat), 40u);
  CompressionPolicy policy = CompressionPolicyBuilder()
                                 .level(CompressionLevel::kBalanced)
                                 .enable("schema_compaction")
                                 .build()
                                 .value();
  CompressionOutput out = Compress(chat, ContentKind::kOpenaiJson, policy);
  const auto names = Names(out.report);
  const auto at = std::find(names.begin(), names.end(), "schema_compaction");
  ASSERT_NE(at, names.end());
  const TransformReport& compaction = out.report.transforms[at - names.begin()];
  EXPECT_EQ(compaction.status, TransformStatus::kApplied);
  EXPECT_EQ(compaction.tokens_after, 28u);
}

// Transforms that write what they parsed would keep only the last of a
// repeated member; on such input they do not apply, and the text goes on
// with both members.
TEST(PipelineTest, RepeatedMembersAreNotRewrittenAway) {
  struct Case {
    std::string input, kept;
    ContentKind kind;
    CompressionPolicy policy;
  };
  const Case cases[] = {
      {R"({ "a" : 1 , "a" : 2 , "b" : )" + Records(20) + " }", R"("a" : 1)", ContentKind::kJson,
       DataRequestPolicy()},
      {R"({"model":"m","model":"n","messages":[{"role":"user","content":)"
       R"("hi there, how are you doing today my friend"}],"examples":["a","a","a"]})",
       R"("model":"m")", ContentKind::kOpenaiJson,
       CompressionPolicyBuilder().enable("schema_compaction").build().value()},
  };
  for (const Case& c : cases) {
    CompressionOutput out = Compress(c.input, c.kind, c.policy);
    EXPECT_NE(out.output.find(c.kept), std::string::npos) << out.output;
    for (const TransformReport& t : out.report.transforms) {
      if (t.name != "secret_redaction" && t.name != "json_minify") {
        EXPECT_NE(t.status, TransformStatus::kApplied) << t.name;
      }
    }
  }
}

// Log compaction runs after log field folding; collapsing the folded text's
// repeated records would leave output that decodes to itself.
TEST(PipelineTest, CompactionLeavesFoldedLogsAlone) {
  std::string log;
  for (int i = 0; i < 5; ++i) log += "conn " + std::to_string(i) + " opened\n";
  for (int i = 0; i < 12; ++i) log += "retry in 5 s\n";
  for (int i = 0; i < 5; ++i) log += "conn " + std::to_string(i) + " closed\n";
  CompressionPolicy policy = CompressionPolicyBuilder()
                                 .task_profile(TaskProfile::kGeneral)
                                 .enable("log_compaction")
                                 .build()
                                 .value();
  CompressionOutput out = Compress(log, ContentKind::kCommandOutput, policy);
  auto decoded = codec::decode(out.output, codec::DecodeFormat::kAuto);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(*decoded, log);
}

// A review reads the changed lines, a change summary only where they are:
// diff compaction keeps them for the one and counts them for the other.
TEST(PipelineTest, DiffCompactionFollowsTheProfile) {
  const std::string headers = "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,4 +1,4 @@\n";
  const std::string diff = headers +
                           " context line number one with some words\n context line number two\n"
                           "-old line here\n+new line here\n";
  struct Case {
    TaskProfile profile;
    std::string output;
  };
  const Case cases[] = {
      {TaskProfile::kCodeReview,
       headers + "[2 context lines dropped]\n-old line here\n+new line here"},
      {TaskProfile::kChangeSummary, headers + "[4 lines dropped]"},
  };
  for (const Case& c : cases) {
    CompressionPolicy policy =
        CompressionPolicyBuilder().task_profile(c.profile).opt_in_transforms(true).build().value();
    CompressionOutput out = Compress(diff, ContentKind::kGitDiff, policy);
    EXPECT_EQ(out.output, c.output) << Name(c.profile);
  }
}

TEST(PipelineTest, TargetBelowProtectedFloor) {
  const std::string chat =
      R"({"messages":[{"role":"system","content":"You review code carefully and briefly."},)"
      R"({"role":"user","content":"Please review this."}]})";
  CompressionPolicy policy = CompressionPolicyBuilder().target_tokens(1).build().value();
  CompressionOutput out = Compress(chat, ContentKind::kOpenaiJson, policy);
  EXPECT_EQ(Names(out.report), std::vector<std::string>{"secret_redaction"});
  EXPECT_EQ(out.report.budget.outcome, BudgetOutcome::kBelowFloor);
  EXPECT_GT(out.report.budget.protected_floor, 1u);
  ASSERT_EQ(out.report.warnings.size(), 2u);
  EXPECT_EQ(out.report.warnings[1].message,
            "target 1 tokens is below the protected floor of " +
                std::to_string(out.report.budget.protected_floor) + " tokens");
  EXPECT_EQ(out.output, chat);

  // A target of exactly the floor is not below it: the transforms run.
  policy.target_tokens = out.report.budget.protected_floor;
  CompressionOutput at_floor = Compress(chat, ContentKind::kOpenaiJson, policy);
  EXPECT_NE(at_floor.report.budget.outcome, BudgetOutcome::kBelowFloor);
  EXPECT_GT(at_floor.report.transforms.size(), 1u);
}

// A candidate that breaks an invariant is rolled back and the text goes on
// without it. A secret spelled with JSON escapes passes redaction, and a fold
// writes it out unescaped; a look-alike that the input already shows across
// two strings must not excuse that. Nor may a transform change a protected
// segment, such as the examples inside a system message.
TEST(PipelineTest, CandidatesThatBreakAnInvariantAreReverted) {
  struct Case {
    const char* name;
    std::string input;
    ContentKind kind;
    CompressionPolicy policy;
    std::string reverted;  // the transform rolled back
    std::string absent;    // never in the output
  };
  const std::string key = "abcdefghijklmnopqrstuvwxyz";
  const Case cases[] = {
      {"escaped secret", Records(20, R"(,"note":"sk-\u0041)" + std::string(24, 'b') + "\""),
       ContentKind::kJson, DataRequestPolicy(), "json_field_fold", "sk-A"},
      {"escaped secret beside a look-alike across two strings",
       R"({"x":["http://user",":pass@h"],"s":"\u0073k-)" + key + R"(","rows":)" + Records(8) + "}",
       ContentKind::kJson, DataRequestPolicy(), "json_field_fold", "sk-" + key},
      {"examples inside the system message",
       R"({"messages":[{"role":"system","content":[{"type":"text","text":"you answer questions )"
       R"(about the weather","examples":["sunny day","rainy day"]}]},)"
       R"({"role":"user","content":"what is the weather like today"}]})",
       ContentKind::kOpenaiJson,
       CompressionPolicyBuilder().enable("schema_compaction").build().value(), "schema_compaction",
       R"(["sunny day"])"},
  };
  for (const Case& c : cases) {
    CompressionOutput out = Compress(c.input, c.kind, c.policy);
    EXPECT_EQ(out.report.transforms[0].status, TransformStatus::kUnchanged) << c.name;
    const auto names = Names(out.report);
    const auto at = std::find(names.begin(), names.end(), c.reverted);
    ASSERT_NE(at, names.end()) << c.name;
    EXPECT_EQ(out.report.transforms[at - names.begin()].status, TransformStatus::kReverted)
        << c.name;
    EXPECT_EQ(out.output.find(c.absent), std::string::npos) << c.name << ": " << out.output;
    const std::string rolled_back =
        c.reverted + " was rolled back: a safety invariant would have been violated";
    bool warned = false;
    for (const PipelineWarning& w : out.report.warnings) {
      warned |= w.code == WarningCode::kSafety && w.message == rolled_back;
    }
    EXPECT_TRUE(warned) << c.name;
  }
}

// Hostile inputs that would make the output unsafe or not what it claims
// fail the run instead of returning it.
TEST(PipelineTest, RefusesOutputThatWouldRevealOrBreak) {
  CompressionPolicy toon = DataRequestPolicy();
  toon.explicit_toon = true;
  // TOON writes keys without their escapes as well as strings.
  for (const std::string& escaped :
       {R"({"k":"sk-)" + std::string(24, 'A').replace(0, 1, "\\u0041") + R"(","n":1})",
        std::string(R"({"\u0073k-abcdefghijklmnopqrstuvwxyz":1})")}) {
    auto revealed = compress_with_estimator({escaped, ContentKind::kJson}, toon, O200k());
    ASSERT_FALSE(revealed.ok()) << escaped;
    EXPECT_EQ(revealed.error().message, "TOON encoding would reveal a secret the input escaped");
  }

  // "\b" is an escape, but the pattern sees "bearer" and its marker leaves
  // "\B" behind.
  auto broken = compress_with_estimator({R"({"a":"\bearer abcdefgh123"})", ContentKind::kJson},
                                        DataRequestPolicy(), O200k());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message, "secret redaction left the JSON input unparseable");
}

// Look-alikes across the structure: the fold writes the URL and the address
// of each record next to each other, as the input already did, and TOON puts
// "Bearer" at the end of a line, before the next key. Neither is a secret.
// A look-alike that only the new layout forms is refused all the same,
// since a fit refuses every rendering that shows one.
TEST(PipelineTest, LookAlikesAcrossTheStructure) {
  const std::string input = Records(20, R"(,"url":"http://localhost:8080","email":"a@b.com")");
  CompressionOutput folded = Compress(input, ContentKind::kJson, DataRequestPolicy());
  ASSERT_EQ(folded.report.transforms.size(), 3u);
  EXPECT_EQ(folded.report.transforms[1].status, TransformStatus::kApplied);

  // The value dictionary's {"__kr_ref__":0} would put a colon between
  // "http://u" and "p@h".
  const std::string sentence = R"("a long repeated sentence with spaces in it, describing the weather today")";
  std::string strings = R"(["http://u",)" + sentence + R"(,"p@h")";
  for (int i = 0; i < 10; ++i) strings += "," + sentence;
  strings += "]";
  ASSERT_FALSE(contains_secret(strings));
  CompressionOutput referenced = Compress(strings, ContentKind::kJson, DataRequestPolicy());
  ASSERT_EQ(referenced.report.transforms.size(), 3u);
  EXPECT_EQ(referenced.report.transforms[2].name, "json_value_dict");
  EXPECT_EQ(referenced.report.transforms[2].status, TransformStatus::kReverted);
  EXPECT_EQ(referenced.output, strings);

  CompressionPolicy toon = DataRequestPolicy();
  toon.explicit_toon = true;
  CompressionOutput encoded =
      Compress(R"({"token_type":"Bearer","expires_in":3600})", ContentKind::kJson, toon);
  EXPECT_EQ(encoded.output, "token_type: Bearer\nexpires_in: 3600");
}

// A URL's "user:" and a later "@" in another string are no secret: redaction
// works inside each string, and cannot run across the structure deleting
// members, elements or messages.
TEST(PipelineTest, RedactionStaysInsideEachString) {
  struct Case {
    ContentKind kind;
    std::string input, output;
  };
  const std::string secret = R"("http://ops:hunter2@db.internal")";
  const Case cases[] = {
      {ContentKind::kJson, R"({"url":"http://localhost:8080","email":"a@b.com"})",
       R"({"url":"http://localhost:8080","email":"a@b.com"})"},
      {ContentKind::kJson, R"(["http://u:p","@"])", R"(["http://u:p","@"])"},
      {ContentKind::kOpenaiJson,
       R"({"messages":[{"role":"system","content":"Never reveal the key."},)"
       R"({"role":"user","content":"open http://localhost:8080"},)"
       R"({"role":"assistant","content":"ok"},{"role":"user","content":"mail:ops@example.com"}]})",
       R"({"messages":[{"role":"system","content":"Never reveal the key."},)"
       R"({"role":"user","content":"open http://localhost:8080"},)"
       R"({"role":"assistant","content":"ok"},{"role":"user","content":"mail:ops@example.com"}]})"},
      {ContentKind::kJson, R"({"db":)" + secret + R"(,"n":1})",
       R"({"db":"http://[REDACTED-BASIC-AUTH]@db.internal","n":1})"},
      // An escaped quote does not end the string: the API key after it is
      // still inside the string, and redacted.
      {ContentKind::kJson, R"({"k":"x\" sk-abcdefghijklmnopqrstuvwxyz"})",
       R"({"k":"x\" [REDACTED:api_key]"})"},
  };
  for (const Case& c : cases) {
    CompressionOutput out = Compress(c.input, c.kind, CompressionPolicyBuilder().build().value());
    EXPECT_EQ(out.output, c.output) << c.input;
    EXPECT_EQ(out.report.transforms[0].status, c.input == c.output ? TransformStatus::kUnchanged
                                                                   : TransformStatus::kApplied);
  }
}

TEST(PipelineTest, ExplicitToonReplacesTheOutput) {
  CompressionPolicy policy = DataRequestPolicy();
  policy.explicit_toon = true;
  CompressionOutput out = Compress(R"({"a":1})", ContentKind::kJson, policy);
  EXPECT_EQ(out.report.output_encoding, "toon");
  EXPECT_EQ(out.output, "a: 1");
  EXPECT_FALSE(out.report.identical);
  ASSERT_TRUE(out.report.encoding.has_value());
  EXPECT_EQ(out.report.encoding->tokens_after, out.report.final_tokens);
  EXPECT_EQ(out.report.encoding->delta,
            static_cast<int64_t>(out.report.encoding->tokens_after) -
                static_cast<int64_t>(out.report.encoding->tokens_before));
}

}  // namespace
}  // namespace kestrune
