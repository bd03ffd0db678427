// Policy validation messages and the mode table's selection rules.
#include <gtest/gtest.h>

#include <cmath>

#include "compress/compression_policy.h"
#include "compress/mode_table.h"

namespace kestrune {
namespace {

std::string BuildError(const CompressionPolicyBuilder& builder) {
  auto built = builder.build();
  if (built.ok()) return "";
  EXPECT_EQ(built.error().kind, KestruneErrorKind::kConfig);
  return built.error().message;
}

TEST(CompressionPolicyTest, Defaults) {
  CompressionPolicy policy = CompressionPolicyBuilder().build().value();
  EXPECT_EQ(policy.level, CompressionLevel::kBalanced);
  EXPECT_EQ(policy.task_profile, TaskProfile::kAll);
  EXPECT_EQ(policy.retrieval_holder, "default");
  EXPECT_EQ(policy.retrieval_backend, "filesystem");
  EXPECT_EQ(policy.lossy_ratio, 0.3);
  EXPECT_TRUE(policy.protect_last_user_message);
  EXPECT_FALSE(policy.explicit_toon || policy.lossy || policy.retain_original);
  EXPECT_EQ(policy.effective_ttl_seconds(), 604800u);
}

TEST(CompressionPolicyTest, ValidationMessages) {
  struct Case {
    CompressionPolicyBuilder builder;
    std::string message;  // empty: builds
  };
  const std::string durable =
      "lossy pruning requires a durable retrieval backend (\"filesystem\"); ";
  const Case cases[] = {
      {CompressionPolicyBuilder().disable("secret_redaction"),
       "secret_redaction cannot be disabled via CompressionPolicy.disabled"},
      {CompressionPolicyBuilder().disable("json_minify").disable("json_minify"), ""},
      {CompressionPolicyBuilder().disable("Secret_redaction"), ""},
      {CompressionPolicyBuilder().pruning({}), "pruning requires target_tokens or keep_ratio"},
      {CompressionPolicyBuilder().pruning({}).target_tokens(10), ""},
      {CompressionPolicyBuilder().pruning({0.0}), "keep_ratio must be greater than 0 and at most 1"},
      {CompressionPolicyBuilder().pruning({1.0}), ""},
      {CompressionPolicyBuilder().pruning({std::nan("")}),
       "keep_ratio must be greater than 0 and at most 1"},
      {CompressionPolicyBuilder().lossy_ratio(0.0), ""},
      {CompressionPolicyBuilder().lossy_ratio(1.0), ""},
      {CompressionPolicyBuilder().lossy_ratio(-0.1), "lossy_ratio must be between 0.0 and 1.0, got -0.1"},
      {CompressionPolicyBuilder().lossy_ratio(1.0000001),
       "lossy_ratio must be between 0.0 and 1.0, got 1.0000001"},
      {CompressionPolicyBuilder().lossy_ratio(1.5), "lossy_ratio must be between 0.0 and 1.0, got 1.5"},
      {CompressionPolicyBuilder().lossy_ratio(std::nan("")),
       "lossy_ratio must be between 0.0 and 1.0, got NaN"},
      {CompressionPolicyBuilder().lossy(true), ""},
      {CompressionPolicyBuilder().lossy(true).retrieval_backend("memory"),
       durable + "\"memory\" would make dropped items unrecoverable"},
      {CompressionPolicyBuilder().lossy(true).retrieval_backend("a\"b\\c"),
       durable + "\"a\\\"b\\\\c\" would make dropped items unrecoverable"},
      {CompressionPolicyBuilder().lossy(true).retrieval_ttl_seconds(86399),
       "lossy pruning requires retrieval_ttl_seconds >= 86400 (got 86399); a near-immediate "
       "expiry has no real recoverability"},
      {CompressionPolicyBuilder().lossy(true).retrieval_ttl_seconds(86400), ""},
      {CompressionPolicyBuilder().lossy(true).in_memory_retrieval(true), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildError(c.builder), c.message);
}

TEST(ShortestDecimalTest, NoExponent) {
  EXPECT_EQ(ShortestDecimal(1.5), "1.5");
  EXPECT_EQ(ShortestDecimal(1.0), "1");
  EXPECT_EQ(ShortestDecimal(0.3), "0.3");
  EXPECT_EQ(ShortestDecimal(1e-7), "0.0000001");
  EXPECT_EQ(ShortestDecimal(2.5e20), "250000000000000000000");
  EXPECT_EQ(ShortestDecimal(-0.0), "-0");
}

std::vector<std::string_view> Selection(ContentKind kind, const CompressionPolicyBuilder& builder) {
  std::vector<std::string_view> names;
  for (const ModeEntry* entry : pipeline_for(kind, builder.build().value())) {
    names.push_back(Name(entry->transform));
  }
  return names;
}

using Names = std::vector<std::string_view>;

TEST(PipelineForTest, SelectionRules) {
  using B = CompressionPolicyBuilder;
  EXPECT_EQ(Selection(ContentKind::kJson, B()),
            (Names{"json_minify", "json_field_fold", "json_value_dict"}));
  EXPECT_EQ(Selection(ContentKind::kJson, B().level(CompressionLevel::kConservative)),
            (Names{"json_minify"}));
  EXPECT_EQ(Selection(ContentKind::kJson,
                      B().level(CompressionLevel::kConservative).enable("json_field_fold")),
            (Names{"json_minify", "json_field_fold"}));
  // disabled wins over enabled.
  EXPECT_EQ(Selection(ContentKind::kJson, B().enable("json_minify").disable("json_minify")),
            (Names{"json_field_fold", "json_value_dict"}));
  EXPECT_EQ(Selection(ContentKind::kAuto, B()), Names{});
  EXPECT_EQ(Selection(ContentKind::kOpenaiJson, B().enable("schema_compaction")),
            (Names{"json_minify", "schema_compaction"}));

  const auto review = B().task_profile(TaskProfile::kCodeReview);
  EXPECT_EQ(Selection(ContentKind::kGitDiff, review), Names{});
  for (CompressionLevel level : {CompressionLevel::kConservative, CompressionLevel::kAggressive}) {
    EXPECT_EQ(Selection(ContentKind::kGitDiff,
                        B().task_profile(TaskProfile::kCodeReview).opt_in_transforms(true).level(level)),
              (Names{"diff_compaction"}));
  }
  // `enabled` cannot force on an opt-in entry.
  EXPECT_EQ(Selection(ContentKind::kGitDiff,
                      B().task_profile(TaskProfile::kCodeReview).enable("diff_compaction")),
            Names{});
  EXPECT_EQ(Selection(ContentKind::kPlainText,
                      B().task_profile(TaskProfile::kGeneral).enable("log_compaction")),
            (Names{"log_field_fold", "log_compaction"}));
  // Profile `all` never selects the profile-specific entries.
  EXPECT_EQ(Selection(ContentKind::kPlainText, B().enable("log_compaction")),
            (Names{"log_field_fold"}));
  // Log compaction drops lines a debugging task needs; diff compaction
  // also serves a diff pasted into command output.
  EXPECT_EQ(Selection(ContentKind::kPlainText,
                      B().task_profile(TaskProfile::kDebugging).enable("log_compaction")),
            (Names{"log_field_fold"}));
  EXPECT_EQ(Selection(ContentKind::kCommandOutput,
                      B().task_profile(TaskProfile::kCodeReview).opt_in_transforms(true)),
            (Names{"log_field_fold", "diff_compaction"}));
}

TEST(PipelineForTest, DataRequestPolicySelectsTheTwoFolds) {
  CompressionPolicyBuilder builder;
  for (const char* name : {"json_minify", "schema_compaction", "log_field_fold", "log_compaction",
                           "diff_compaction"}) {
    builder.disable(name);
  }
  EXPECT_EQ(Selection(ContentKind::kJson, builder), (Names{"json_field_fold", "json_value_dict"}));
}

}  // namespace
}  // namespace kestrune
