/*
 * Exercises JSON array pruning from its parts up to whole documents. The early tests pin path
 * matching, field statistics, anomaly flags and walk order on small hand-made values; the later
 * ones send mostly generated documents through prune or a prepared plan. An outcome holds the
 * document with markers in place of dropped elements, plus the bytes of what was dropped; parsing
 * those bytes and handing them to revert_markers must give back the input exactly. That comparison
 * works because the generated input is already compact JSON.
 */
#include "transforms/json_prune.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/sha256.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kestrune::json_prune {
namespace {

// About four bytes a token, like the heuristic estimators; counts the calls
// that measure a whole assembled array.
class QuarterEstimator : public TokenEstimator {
 public:
  EstimatorInfo info() const override { return {"quarter", "none", false}; }
  uint64_t count_bytes(std::string_view bytes) const override {
    // Elements built by Objects and their markers start with a brace, so measuring one of them
    // alone leaves the counter as it is.
    if (!bytes.empty() && bytes.front() == '[') ++array_counts;
    // Rounds up: 1 to 4 bytes cost one token, 5 cost two, and empty text costs none.
    return (bytes.size() + 3) / 4;
  }
  mutable int array_counts = 0;
};

// A parse failure is recorded without ending the test, and a default value is returned so the
// caller can go on.
json::Value Parse(std::string_view text) {
  auto value = json::Read(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : json::Value();
}

// The 160 dots make an object cost more than its marker: element 0 is 195 bytes or 49 tokens,
// while a marker with namespace "agent" is 122 bytes or 31 tokens. The extra text needs a count
// above 17 to appear at all.
std::string Objects(int count, const std::string& extra_at_17 = "") {
  std::string text = "{\"runs\":[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += "{\"id\":" + std::to_string(i) + ",\"name\":\"job-" + std::to_string(i) +
            "\",\"detail\":\"" + std::string(160, '.') + "\"";
    if (i == 17) text += extra_at_17;
    text += "}";
  }
  return text + "]}";
}

std::map<std::string, json::Value> Originals(const PruneOutcome& outcome) {
  std::map<std::string, json::Value> originals;
  for (const DroppedItem& item : outcome.dropped) originals[item.pointer] = Parse(item.bytes);
  return originals;
}

TEST(JsonPrune, CollectsEligibleArraysWithPathsAndPointers) {
  struct Case {
    const char* json;
    std::vector<std::pair<std::string, std::string>> arrays;  // path, pointer
  };
  // One element is too few to be eligible, but the search still goes down through such an array.
  // It stops at an eligible one, so [[1,2],[3,[4,5]]] yields just the root. Paths leave out array
  // indexes, pointers keep them and escape "~" as "~0" and "/" as "~1".
  const Case cases[] = {
      {R"({"a":[1]})", {}},
      {R"({"a":[{"b":[1,2]}]})", {{"a.b", "/a/0/b"}}},
      {R"({"a/~b":[1,2],"c":{"d":[[1],[2]]}})", {{"a/~b", "/a~1~0b"}, {"c.d", "/c/d"}}},
      {R"([[1,2],[3,[4,5]]])", {{"", ""}}},
      {R"([[{"x":[1,2]}]])", {{"x", "/0/0/x"}}},
  };
  for (const Case& c : cases) {
    const json::Value root = Parse(c.json);
    std::vector<std::pair<std::string, std::string>> got;
    for (const EligibleArray& array : collect_eligible_arrays(root))
      got.emplace_back(array.path, array.pointer);
    EXPECT_EQ(got, c.arrays) << c.json;
  }
}

TEST(JsonPrune, PreservePathsProtectTheirArrayAndThoseAbove) {
  const std::vector<std::string> preserve = {"a.b.c"};
  struct Case {
    const char* path;
    bool preserved;
  };
  // Matching goes by whole path segments, so "a.bc" is not taken for "a.b". The empty path is the
  // root, which lies above every other path.
  const Case cases[] = {{"a.b.c", true},  {"a.b", true},      {"a", true},     {"", true},
                        {"a.b.d", false}, {"a.b.c.d", false}, {"a.bc", false}, {"b", false}};
  for (const Case& c : cases) EXPECT_EQ(is_preserved(preserve, c.path), c.preserved) << c.path;
  EXPECT_FALSE(is_preserved({}, ""));
}

TEST(JsonPrune, FieldStatisticsAreExactMediansAndMads) {
  struct Case {
    const char* items;
    const char* field;
    double median, mad;
  };
  // For [4,1,3,2] the median is 2.5 and the deviations 1.5, 1.5, 0.5, 0.5 have median 1. Elements
  // where the field is missing or not a number are skipped, so "v" uses -1, 2.5 and 7. In the last
  // case, adding the two middle values before halving would overflow to infinity.
  const Case cases[] = {
      {"[10,10,10,11]", "$self", 10, 0},
      {"[4,1,3,2]", "$self", 2.5, 1},
      {"[1,2,3,4,100]", "$self", 3, 1},
      {R"([{"v":-1},{"v":2.5},{"v":"9"},{"w":1},{"v":7}])", "v", 2.5, 3.5},
      {"[1.7976931348623157e308,1.7976931348623157e308]", "$self", 1.7976931348623157e308, 0},
  };
  for (const Case& c : cases) {
    const auto stats = numeric_field_stats(Parse(c.items).as_array());
    ASSERT_TRUE(stats.count(c.field)) << c.items;
    EXPECT_EQ(stats.at(c.field).median, c.median) << c.items;
    EXPECT_EQ(stats.at(c.field).mad, c.mad) << c.items;
  }
  // A field with a number in just one element gets no entry.
  EXPECT_FALSE(numeric_field_stats(Parse(R"([{"v":1},{"w":2}])").as_array()).count("v"));
  // With a MAD of zero the division is impossible: a value off the median scores a fixed 1000, one
  // on it scores 0.
  EXPECT_EQ(robust_z(11, {10, 0}), 1000.0);
  EXPECT_EQ(robust_z(10, {10, 0}), 0.0);
  EXPECT_DOUBLE_EQ(robust_z(100, {3, 1}), 97 / 1.4826);
}

TEST(JsonPrune, AnomaliesAndFingerprints) {
  struct Case {
    const char* element;
    bool anomalous;
    const char* fingerprint;
  };
  // Key names match in any letter case, but the fingerprint keeps their spelling and sorts them by
  // byte, so "Status" precedes "b". A status must be an integer: 503 and 599 count, while 399,
  // 600, 503.0 and "503" do not. An error count may be fractional.
  const Case cases[] = {
      {R"({"OK":false})", true, "OK"},
      {R"({"Status":503,"b":1})", true, "Status,b"},
      {R"({"errors":2})", true, "errors"},
      {R"({"retries":0.5})", true, "retries"},
      {R"({"status":503.0})", false, "status"},
      {R"({"status":"503"})", false, "status"},
      {R"({"code":399,"ok":true,"errors":0})", false, "code,errors,ok"},
      {R"({"status_code":599})", true, "status_code"},
      {R"({"http_status":600})", false, "http_status"},
      {R"({})", false, ""},
      {"[false]", false, "array"},
      {"3", false, "number"},
      {"-3.5", false, "number"},
      {"\"s\"", false, "string"},
      {"null", false, "null"},
      {"true", false, "bool"},
  };
  for (const Case& c : cases) {
    const json::Value element = Parse(c.element);
    EXPECT_EQ(is_anomalous(element), c.anomalous) << c.element;
    EXPECT_EQ(structural_fingerprint(element), c.fingerprint) << c.element;
  }
}

TEST(JsonPrune, WalkTakesOneOfEveryShapeBeforeASecond) {
  auto make = [](std::string fingerprint, double score, bool anomalous, bool boundary) {
    Candidate candidate;
    candidate.fingerprint = std::move(fingerprint);
    candidate.score = score;
    candidate.anomalous = anomalous;
    candidate.boundary = boundary;
    return candidate;
  };
  const std::vector<Candidate> candidates = {
      make("a", 0, false, true),   // 0
      make("a", 0, false, false),  // 1
      make("b", 5, false, false),  // 2
      make("a", 0, true, false),   // 3: anomalous leads its group and the walk
      make("b", 0, false, false),  // 4
      make("c", 0, false, false),  // 5
      make("d", 0, false, false),  // 6: ties with c, so fingerprint order
  };
  // The first round takes each group's leader: 3 as anomalous, 2 for its score of 5, then 5 and 6.
  // The second round takes 0 and 4, and the third takes 1, the last one left in "a".
  EXPECT_EQ(diversity_walk_order(candidates, {0, 1, 2, 3, 4, 5, 6}),
            (std::vector<size_t>{3, 2, 5, 6, 0, 4, 1}));
}

TEST(JsonPrune, KeepRatioZeroReplacesEveryCostlyElementAndRevertsExactly) {
  QuarterEstimator estimator;
  const std::string input = Objects(100);
  auto pruned = prune(input, estimator, {{}, "agent", 0.0});
  ASSERT_TRUE(pruned.ok());
  // The outer result reports errors, the inner optional whether anything was pruned, hence the
  // double dereference below.
  ASSERT_TRUE(pruned->has_value());
  const PruneOutcome& outcome = **pruned;
  const json::Array& runs = outcome.value.find("runs")->as_array();
  ASSERT_EQ(runs.size(), 100u);
  EXPECT_EQ(outcome.dropped_elements, 100u);
  EXPECT_EQ(outcome.kept_elements, 0u);
  EXPECT_EQ(outcome.eligible_arrays, 1u);
  const DroppedItem& first = outcome.dropped.front();
  EXPECT_EQ(first.pointer, "/runs/0");
  EXPECT_EQ(first.hash, hex_sha256(first.bytes));
  EXPECT_EQ(json::ToCompact(runs[0]), "{\"$kr_ref\":{\"hash\":\"" + first.hash +
                                          "\",\"alg\":\"sha256\",\"namespace\":\"agent\"}}");
  EXPECT_EQ(json::ToCompact(revert_markers(outcome.value, Originals(outcome))), input);
  // A pointer that does not resolve changes nothing.
  const std::map<std::string, json::Value> stray = {{"/runs/100", json::Value(1.0)},
                                                    {"/nope/0", json::Value(1.0)},
                                                    {"/runs/01", json::Value(1.0)}};
  // Index 100 is one past the end, "nope" is no key of the root, and "01" is not a valid array
  // index in a JSON pointer because of its leading zero.
  EXPECT_EQ(json::ToCompact(revert_markers(outcome.value, stray)), json::ToCompact(outcome.value));
}

TEST(JsonPrune, SmallElementsStayAndNothingToPruneIsNotAnError) {
  QuarterEstimator estimator;
  struct Case {
    std::string input;
    double ratio;
    std::vector<std::string> preserve;
  };
  // At ratio 1.0 even text that is not JSON comes back as nothing to prune, whereas the malformed
  // "{" below is an error at 0.5.
  const Case cases[] = {
      {"", 0.0, {}},
      {"not json", 1.0, {}},
      {Objects(10), 1.0, {}},
      {R"({"a":[1,2,3]})", 0.0, {}},  // each number costs less than a marker
      {R"({"a":[{"b":1}]})", 0.0, {}},
      {Objects(10), 0.0, {"runs"}},
      // Under a key so long that every marker's pointer would repeat it.
      {"{\"" + std::string(kMaxPrunablePointerBytes, 'k') + "\":" + Objects(10) + "}", 0.0, {}},
  };
  for (const Case& c : cases) {
    auto pruned = prune(c.input, estimator, {c.preserve, "h", c.ratio});
    ASSERT_TRUE(pruned.ok()) << c.input;
    EXPECT_FALSE(pruned->has_value()) << c.input;
  }
  EXPECT_FALSE(prune("{", estimator, {{}, "h", 0.5}).ok());
}

TEST(JsonPrune, KeepsAnomaliesFirstAndPreservedArraysWhole) {
  QuarterEstimator estimator;
  std::string input = Objects(60, ",\"ok\":false");
  // Inserting before the final brace makes "keep" a second member of the root. Its two elements
  // hold "runs" arrays at path "keep.runs", which the preserve path does not itself match, so
  // comparing all of "keep" also checks that nothing inside it was pruned.
  input.insert(input.size() - 1, ",\"keep\":[" + Objects(3) + "," + Objects(3) + "]");
  auto pruned = prune(input, estimator, {{"keep"}, "h", 0.1});
  ASSERT_TRUE(pruned.ok());
  ASSERT_TRUE(pruned->has_value());
  const PruneOutcome& outcome = **pruned;
  EXPECT_EQ(outcome.preserved_elements, 2u);
  const json::Array& runs = outcome.value.find("runs")->as_array();
  EXPECT_EQ(runs[17].find("$kr_ref"), nullptr) << "the anomaly is kept";
  EXPECT_GT(outcome.kept_elements, 0u);
  // A ratio of 0.1 over 60 elements aims at about 6, so the bound leaves room for rounding and
  // marker costs.
  EXPECT_LT(outcome.kept_elements, 20u);
  EXPECT_EQ(json::ToCompact(*outcome.value.find("keep")),
            json::ToCompact(*Parse(input).find("keep")));
  EXPECT_EQ(json::ToCompact(revert_markers(outcome.value, Originals(outcome))), input);
}

// Strings of one shape have no anomaly or outlier to prefer: what is kept
// is the first and the last, which frame what was dropped between them.
TEST(JsonPrune, KeepsBothEndsWhenNothingElseRanksTheElements) {
  QuarterEstimator estimator;
  std::string input = "{\"notes\":[";
  for (int i = 0; i < 20; ++i) {
    input += (i ? ",\"" : "\"") + std::to_string(i) + std::string(160, '.') + "\"";
  }
  input += "]}";
  auto pruned = prune(input, estimator, {{}, "h", 0.1});
  ASSERT_TRUE(pruned.ok());
  ASSERT_TRUE(pruned->has_value());
  const json::Array& notes = (**pruned).value.find("notes")->as_array();
  std::vector<size_t> kept;
  for (size_t i = 0; i < notes.size(); ++i) {
    // Markers are objects, so an entry that is still a string was kept.
    if (notes[i].is_string()) kept.push_back(i);
  }
  EXPECT_EQ(kept, (std::vector<size_t>{0, 19}));
}

TEST(JsonPrune, MoreRatioKeepsMoreAndExactChecksStayBounded) {
  QuarterEstimator estimator;
  const std::string input = Objects(400);
  // One prepared plan serves all the runs; the ratio given here does not bind them, as the
  // comparison with prune at 0.3 shows.
  auto plan = PrunePlan::Prepare(input, estimator, {{}, "h", 0.0});
  ASSERT_TRUE(plan.ok());
  uint64_t previous = 0;
  for (const double ratio : {0.0, 0.1, 0.3, 0.5, 0.9, 0.999}) {
    // Reset for each run, so the limit covers that run's array measurements alone and not those
    // made by Prepare.
    estimator.array_counts = 0;
    auto outcome = plan->Run(ratio);
    ASSERT_TRUE(outcome.has_value()) << ratio;
    EXPECT_GE(outcome->kept_elements, previous) << ratio;
    previous = outcome->kept_elements;
    EXPECT_LE(estimator.array_counts, 2 * kExactChecksPerArray) << ratio;
    // The kept share tracks the ratio: within a couple of elements of it.
    EXPECT_NEAR(static_cast<double>(outcome->kept_elements), 400 * ratio, 400 * 0.02 + 2) << ratio;
  }
  auto again = prune(input, estimator, {{}, "h", 0.3});
  ASSERT_TRUE(again.ok() && again->has_value());
  EXPECT_EQ(json::ToCompact((*again)->value), json::ToCompact(plan->Run(0.3)->value));
}

}  // namespace
}  // namespace kestrune::json_prune
