// The lossy stages of the pipeline, measured with the real o200k_base
// encoding, storing into temporary roots.
#include "compress/optional_stages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/sha256.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "retrieval/stored_entry.h"
#include "tokenizer/bundled_encoding.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// The encoding is loaded on the first call and shared by the tests; the static keeps the estimator
// alive behind the returned reference.
const TokenEstimator& O200k() {
  static const auto estimator = bundled_encoding("o200k_base").value();
  return *estimator;
}

// Owns a fresh directory for one test and removes it with its contents at the end of the scope.
class StoreRoot {
 public:
  StoreRoot() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "kestrune-stages-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~StoreRoot() {
    // The error_code overload reports a failed removal instead of throwing, which in a destructor
    // would end the process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Log-like records: most alike, a few failures, so pruning has something to
// prefer and folding something to fold.
std::string Runs(int count, const std::string& extra = "") {
  // The text is written without spaces and with keys in a fixed order, so that it equals the
  // compact serialisation of its own parse; the rebuild check relies on that.
  std::string out = R"({"service":"checkout","runs":[)";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    // Failures are the ids with i % 23 == 5: 5, 28 and 51 among 60 records, with 74 and 97 added
    // among 120. Latency stays within 100 to 149; id 1 gets 137. `extra` follows the closing quote
    // of the note, so when not empty it must start with a comma.
    out += R"({"id":)" + std::to_string(i) + R"(,"step":"deploy stage )" + std::to_string(i % 7) +
           R"(","ok":)" + (i % 23 == 5 ? "false" : "true") + R"(,"latency_ms":)" +
           std::to_string(100 + (i * 37) % 50) + R"(,"note":"completed without incident on node )" +
           std::to_string(i) +
           R"(; the health checks, the smoke tests and the canary comparison all passed within )"
           R"(their usual bounds, and traffic was shifted over in the normal four steps; )"
           R"(afterwards the old replicas drained their connections, the dashboards stayed )"
           R"(green for the whole observation window and the release notes were published")" +
           extra + "}";
  }
  return out + "]}";
}

CompressionPolicy Lossy(const StoreRoot& root, std::optional<uint64_t> target) {
  CompressionPolicyBuilder builder;
  // With these stages off, a report on JSON lists just redaction, pruning, the field fold and the
  // value dictionary, and token counts depend on those alone.
  for (const char* name : {"json_minify", "schema_compaction", "log_field_fold", "log_compaction",
                           "diff_compaction"}) {
    builder.disable(name);
  }
  builder.lossy(true).retrieval_root(root.path()).retrieval_holder("agent");
  // Without a target, pruning goes as deep as the policy's ratio lets it; the pruning test uses
  // that as its lower bound.
  if (target) builder.target_tokens(*target);
  return builder.build().value();
}

CompressionOutput Compress(const std::string& input, const CompressionPolicy& policy,
                           ContentKind kind = ContentKind::kJson) {
  auto out = compress_with_estimator({input, kind}, policy, O200k());
  // ASSERT cannot be used here because it returns without a value, and this function has to return
  // one.
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().message);
  return std::move(out).value();
}

// The pointer leads into `report`, which must outlive it; null means the transform is not listed.
const TransformReport* Find(const CompressionReport& report, std::string_view name) {
  for (const TransformReport& t : report.transforms) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

std::vector<std::string> Names(const CompressionReport& report) {
  std::vector<std::string> names;
  for (const TransformReport& t : report.transforms) names.push_back(t.name);
  return names;
}

// Replaces every marker in `value` by the bytes the store holds for it.
bool Resolve(json::Value& value, const std::string& root) {
  if (value.is_array()) {
    for (json::Value& item : value.as_array()) {
      if (!Resolve(item, root)) return false;
    }
  } else if (value.is_object()) {
    // An object with this key is replaced as a whole. `marker` points into `value`, so both
    // lookups come before the assignment that destroys it.
    if (const json::Value* marker = value.find("$kr_ref")) {
      auto bytes = read_stored_entry(root, marker->find("namespace")->as_string(),
                                     marker->find("hash")->as_string());
      // A missing entry stops the walk at once and leaves `value` partly resolved, so callers must
      // check the result.
      if (!bytes.ok()) return false;
      value = json::Read(*bytes).value();
      return true;
    }
    for (json::Member& member : value.as_object()) {
      if (!Resolve(member.value, root)) return false;
    }
  }
  return true;
}

TEST(OptionalStagesTest, CountersReadTheFinalOutput) {
  struct Case {
    const char* json;
    uint64_t items, markers;
  };
  // Items are summed over nested arrays: the second case has 3 in the outer array, 2 in [2,3] and
  // 1 in [4], together 6. A marker counts by its key alone, even with the value 1, and text that
  // does not parse counts as zero.
  const Case cases[] = {
      {"[]", 0, 0},
      {"[1,[2,3],{\"a\":[4]}]", 6, 0},
      {R"({"a":[{"$kr_ref":{"hash":"x"}},{"b":{"$kr_ref":1}}]})", 2, 2},
      {"not json", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_array_items(c.json), c.items) << c.json;
    EXPECT_EQ(count_retrieval_markers(c.json), c.markers) << c.json;
  }
}

TEST(OptionalStagesTest, SearchRunsTwelveRoundsAndFindsTheLargestFittingRatio) {
  struct Case {
    double low, limit;  // fits(r) holds for r <= limit
    double want;
  };
  // The third case has no fitting ratio above the lower bound, so the bound itself comes back; in
  // the fourth each ratio fits, and the search closes in on 1.0 from below.
  const Case cases[] = {{0.3, 0.7, 0.7}, {0.0, 0.25, 0.25}, {0.3, 0.1, 0.3}, {0.5, 2.0, 1.0}};
  for (const Case& c : cases) {
    int calls = 0;
    const double got = bisect_keep_ratio(c.low, [&](double ratio) {
      ++calls;
      // The search asks about neither end of the range, so a caller cannot count on the lower
      // bound having been tried.
      EXPECT_GT(ratio, c.low);
      EXPECT_LT(ratio, 1.0);
      return ratio <= c.limit;
    });
    EXPECT_EQ(calls, kKeepRatioSearchRounds);
    // The answer is a ratio that fitted or else the lower bound, never one that was seen to fail.
    EXPECT_LE(got, std::max(c.limit, c.low));
    // Twelve halvings divide the range by 4096: from 0.3 the remaining error is 0.7 / 4096, about
    // 0.00017. The tiny extra term allows for floating-point rounding.
    EXPECT_NEAR(got, c.want, (1.0 - c.low) / 4096 + 1e-12) << c.low << " " << c.limit;
  }
}

// Tokens that the lossless folds alone reach.
uint64_t FoldedTokens(const StoreRoot& root, const std::string& input) {
  CompressionPolicy lossless = Lossy(root, std::nullopt);
  // Clearing the flag on the finished policy leaves its other settings the same, so the two counts
  // differ by pruning alone.
  lossless.lossy = false;
  return Compress(input, lossless).report.final_tokens;
}

TEST(OptionalStagesTest, FoldingThatMeetsTheTargetSkipsPruning) {
  StoreRoot root;
  const std::string input = Runs(60);
  // The target is exactly the count that folding reaches, the tightest one it can meet without
  // pruning.
  const CompressionOutput out = Compress(input, Lossy(root, FoldedTokens(root, input)));
  // Pruning is listed ahead of the folds although skipping it depends on what they reach, so the
  // list is not in order of decision.
  EXPECT_EQ(Names(out.report), (std::vector<std::string>{"secret_redaction", "json_prune",
                                                         "json_field_fold", "json_value_dict"}));
  const TransformReport* prune = Find(out.report, "json_prune");
  EXPECT_EQ(prune->status, TransformStatus::kSkipped);
  EXPECT_EQ(prune->skip_reason, SkipReason::kTargetMet);
  EXPECT_EQ(Find(out.report, "json_field_fold")->status, TransformStatus::kApplied);
  // The pruning report is present even when the stage was skipped; it must exist before the lines
  // below read it.
  ASSERT_TRUE(out.report.pruning);
  EXPECT_FALSE(out.report.pruning->applied);
  EXPECT_EQ(out.report.pruning->retrieval_markers, 0u);
  ASSERT_TRUE(out.report.retrieval);
  EXPECT_EQ(out.report.retrieval->outcome, RetentionOutcome::kStored);
  EXPECT_TRUE(read_stored_entry(root.path(), "agent", hex_sha256(input)).ok()) << "original kept";
}

TEST(OptionalStagesTest, PruningUnderATargetStoresEveryDroppedElement) {
  StoreRoot root;
  const std::string input = Runs(120);
  // Between the most pruning may take (at lossy_ratio) and what folding reaches.
  const uint64_t deepest = Compress(input, Lossy(root, std::nullopt)).report.final_tokens;
  const uint64_t folded = FoldedTokens(root, input);
  // The counts are unsigned, so the subtraction below would wrap if pruning did not go below
  // folding.
  ASSERT_LT(deepest, folded);
  // A third and two thirds of the way up: with 3000 and 6000 tokens the targets would be 4000 and
  // 5000. Both lie below what folding reaches, so pruning has to run.
  const uint64_t target = deepest + (folded - deepest) / 3;
  const uint64_t looser_target = deepest + 2 * (folded - deepest) / 3;
  const CompressionOutput out = Compress(input, Lossy(root, target));
  const TransformReport* prune = Find(out.report, "json_prune");
  ASSERT_EQ(prune->status, TransformStatus::kApplied);
  EXPECT_EQ(Find(out.report, "json_field_fold")->skip_reason, SkipReason::kSupersededByPruning);
  EXPECT_EQ(Find(out.report, "json_value_dict")->skip_reason, SkipReason::kSupersededByPruning);
  // The reported count must match a fresh count of the final text, not a sum of estimated savings.
  EXPECT_EQ(out.report.final_tokens, O200k().count_bytes(out.output));
  EXPECT_LE(out.report.final_tokens, target);
  EXPECT_EQ(out.report.budget.outcome, BudgetOutcome::kMet);

  const PruningReport& pruning = *out.report.pruning;
  EXPECT_TRUE(pruning.applied);
  EXPECT_EQ(pruning.array_items, 120u);
  EXPECT_GT(pruning.retrieval_markers, 0u);
  // Each dropped element leaves one marker in its place, so kept elements and markers add up to
  // the 120 records.
  EXPECT_EQ(pruning.kept_items, 120u - pruning.retrieval_markers);
  EXPECT_EQ(pruning.durable_markers, pruning.retrieval_markers);
  EXPECT_EQ(out.report.retrieval->items_stored, pruning.retrieval_markers);

  // Every failure survives, and the stored elements rebuild the input.
  json::Value pruned = json::Read(out.output).value();
  for (const json::Value& run : pruned.find("runs")->as_array()) {
    // Elements still in place need no check; a lost failure could only be behind a marker.
    if (run.find("$kr_ref") == nullptr) continue;
    auto bytes =
        read_stored_entry(root.path(), "agent", run.find("$kr_ref")->find("hash")->as_string());
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->find("\"ok\":false"), std::string::npos) << *bytes;
  }
  ASSERT_TRUE(Resolve(pruned, root.path()));
  EXPECT_EQ(json::ToCompact(pruned), input);

  // The search keeps as much as the target allows: a looser target keeps more.
  const CompressionOutput looser = Compress(input, Lossy(root, looser_target));
  EXPECT_LT(looser.report.pruning->retrieval_markers, pruning.retrieval_markers);
  EXPECT_LE(looser.report.final_tokens, looser_target);
  // Landing above the tighter target shows that the extra room was used, not merely that the
  // looser limit was kept.
  EXPECT_GT(looser.report.final_tokens, target);
  // A target of exactly what a keep ratio reaches is met by that ratio, not
  // by pruning more.
  const uint64_t reached = out.report.final_tokens;
  EXPECT_EQ(Compress(input, Lossy(root, reached)).report.final_tokens, reached);
}

TEST(OptionalStagesTest, MarkersTheStoreDoesNotTakeAreReverted) {
  StoreRoot root;
  const std::string input = Runs(80);
  // A third of the input's tokens is low enough to make pruning start; the count of reverted
  // markers below confirms that it did.
  const uint64_t target = O200k().count_bytes(input) / 3;
  struct Case {
    const char* name;
    std::function<void(CompressionPolicy&)> adjust;
    bool stored_original;
  };
  const std::string file_root = root.path() + "/plain-file";
  // The temporary stream closes at the end of the statement, so the file exists before the cases
  // run. Being a file, it cannot hold the store's entries; it lies inside the test's directory and
  // is removed with it.
  std::ofstream(file_root) << "x";
  const Case cases[] = {
      {"budget too small", [](CompressionPolicy& p) { p.retrieval_budget_bytes = 10; }, false},
      {"root is a file", [&](CompressionPolicy& p) { p.retrieval_root = file_root; }, false},
      {"in memory with a budget",
       [](CompressionPolicy& p) {
         p.in_memory_retrieval = true;
         // A budget of 1 << 30 bytes is far larger than the input, so here the markers are not
         // refused for lack of room but for the pairing of a budget with memory storage.
         p.retrieval_budget_bytes = 1 << 30;
       },
       false},
  };
  for (const Case& c : cases) {
    CompressionPolicy policy = Lossy(root, target);
    c.adjust(policy);
    const CompressionOutput out = Compress(input, policy);
    EXPECT_EQ(count_retrieval_markers(out.output), 0u) << c.name;
    const TransformReport* prune = Find(out.report, "json_prune");
    // Everything put back gives the input again: nothing to apply.
    EXPECT_EQ(prune->status, TransformStatus::kUnchanged) << c.name;
    EXPECT_FALSE(out.report.pruning->applied) << c.name;
    // With pruning undone the fold is no longer superseded and still shortens the output.
    EXPECT_EQ(Find(out.report, "json_field_fold")->status, TransformStatus::kApplied) << c.name;
    // Tells a pruning that was tried and put back from one that never started.
    EXPECT_GT(out.report.retrieval->markers_reverted, 0u) << c.name;
  }
}

TEST(OptionalStagesTest, InMemoryRetrievalKeepsElementsForTheProcess) {
  StoreRoot root;
  const std::string input = Runs(80);
  CompressionPolicy policy = Lossy(root, O200k().count_bytes(input) / 3);
  policy.in_memory_retrieval = true;
  const CompressionOutput out = Compress(input, policy);
  ASSERT_TRUE(out.report.pruning->applied);
  EXPECT_TRUE(out.report.pruning->in_memory);
  EXPECT_EQ(out.report.pruning->durable_markers, 0u);
  // Not even the original input is written to disk in this mode.
  EXPECT_TRUE(fs::is_empty(root.path())) << "nothing durable is written";
  json::Value pruned = json::Read(out.output).value();
  for (const json::Value& run : pruned.find("runs")->as_array()) {
    if (const json::Value* marker = run.find("$kr_ref")) {
      // The store belongs to the process and not to the call, so the entries can be read after
      // compression has returned; the policy's holder name is part of the lookup.
      EXPECT_TRUE(process_local_store().memory_entry("agent", marker->find("hash")->as_string()));
    }
  }
}

TEST(OptionalStagesTest, AnEscapedSecretNeverReachesTheOutputInTheClear) {
  StoreRoot root;
  // Redaction reads raw text, where the escape hides the key; a fresh
  // serialisation would write it out whole.
  const std::string input = Runs(80, R"(,"token":"sk\u002dabcdefghijklmnopqrstuvwxyz")");
  const CompressionOutput out = Compress(input, Lossy(root, O200k().count_bytes(input) / 3));
  EXPECT_EQ(out.output.find("sk-abcdefghijklmnopqrstuvwxyz"), std::string::npos);
  EXPECT_NE(Find(out.report, "json_prune")->status, TransformStatus::kApplied);
  // Dropped elements are written to the store too, so its entries are searched as well as the
  // output.
  for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
    if (entry.path().extension() != ".bin") continue;
    std::stringstream bytes;
    bytes << std::ifstream(entry.path()).rdbuf();
    EXPECT_EQ(bytes.str().find("sk-abcdefghij"), std::string::npos) << entry.path();
  }
}

TEST(OptionalStagesTest, OtherKindsAreNotPrunedButCanKeepTheOriginal) {
  StoreRoot root;
  // One token is out of reach for this text, so pruning cannot be skipped for a met target and the
  // reason has to be the content kind.
  CompressionPolicy policy = Lossy(root, 1);
  policy.retain_original = true;
  const std::string text = "plain words that are not JSON at all\n";
  const CompressionOutput out = Compress(text, policy, ContentKind::kPlainText);
  const TransformReport* prune = Find(out.report, "json_prune");
  ASSERT_NE(prune, nullptr);
  EXPECT_EQ(prune->skip_reason, SkipReason::kNotApplicable);
  EXPECT_EQ(out.report.retrieval->outcome, RetentionOutcome::kStored);
  auto kept = read_stored_entry(root.path(), "agent", hex_sha256(text));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, text);

  CompressionPolicy secret = policy;
  const CompressionOutput refused =
      Compress("token sk-abcdefghijklmnopqrstuvwxyz0123", secret, ContentKind::kPlainText);
  // The original is not stored when it holds a key; compression itself still succeeds and the
  // refusal shows in the retention outcome.
  EXPECT_EQ(refused.report.retrieval->outcome, RetentionOutcome::kStoreFailed);
  // Nor is one hidden behind JSON escapes kept, in a string or in a key.
  for (const std::string hidden : {R"({"a":"\u0073k-abcdefghijklmnopqrstuvwxyz0123"})",
                                   R"({"\u0073k-abcdefghijklmnopqrstuvwxyz0123":1})"}) {
    const CompressionOutput escaped = Compress(hidden, secret, ContentKind::kJson);
    EXPECT_EQ(escaped.report.retrieval->outcome, RetentionOutcome::kStoreFailed) << hidden;
    // Looked up by the hash of the raw input, the name under which a kept original would be found.
    EXPECT_FALSE(read_stored_entry(root.path(), "agent", hex_sha256(hidden)).ok()) << hidden;
  }
  // A URL and a later address are no secret, however compact their JSON.
  const std::string contact = "{\"homepage\": \"https://example.com\", \"email\": \"ada@example.com\"}";
  EXPECT_EQ(Compress(contact, secret, ContentKind::kJson).report.retrieval->outcome,
            RetentionOutcome::kStored);
  CompressionPolicy unknown = policy;
  // A backend name that is not supported gives "unavailable", distinct from a store that refused
  // the entry. With lossy off, retain_original alone is what calls for the store.
  unknown.retrieval_backend = "sqlite";
  unknown.lossy = false;
  EXPECT_EQ(Compress(text, unknown, ContentKind::kPlainText).report.retrieval->outcome,
            RetentionOutcome::kStoreUnavailable);
}

}  // namespace
}  // namespace kestrune
