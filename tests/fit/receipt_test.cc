#include "fit/receipt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "fit/bounded_metadata.h"

namespace kestrune {
namespace {

constexpr char kSecret[] = "AKIAIOSFODNN7EXAMPLE";  // an AWS access key identifier

// A selection that met a strict budget, with every kind of field filled.
constexpr std::string_view kSelected =
    R"({"kind":"kestrune.fit","schema_version":"1.0","format":"context","budget_mode":"strict",)"
    R"("budget_status":"met","reason":null,"target_tokens":50,"original_tokens":120,)"
    R"("baseline_tokens":110,"final_tokens":45,"accounting":{"counter_id":"encoding:o200k_base",)"
    R"("scope":"rendered_text","original_basis":"exact","baseline_basis":"exact",)"
    R"("final_basis":"exact"},"core_transforms":["json_field_fold"],"scorer_attempted":true,)"
    R"("scorer_succeeded":true,"selection_applied":true,"scorer":{"revision":"r1",)"
    R"("manifest_hash":"abc","runtime_id":"rt","device":"cpu","precision":"fp32",)"
    R"("qualification":"unqualified"},"groups_kept":["a","__kr_message_1"],"groups_dropped":["c"],)"
    R"("warnings":[{"code":"note","message":"café \"quoted\""}],"timings_ms":{"total":null,)"
    R"("core":null,"accounting":null,"score_queue":1.5,"startup":12.0,"scoring":0.1}})";

Receipt Parsed(std::string_view text) {
  auto receipt = Receipt::from_json(text);
  EXPECT_TRUE(receipt.ok()) << (receipt.ok() ? "" : receipt.error().message);
  return receipt.ok() ? *receipt : Receipt{};
}

// A strict fit whose baseline did not fit and that was not allowed to select.
Receipt Unmet() {
  Receipt receipt = Parsed(kSelected);
  receipt.budget_status = BudgetStatus::kUnmet;
  receipt.reason = FitReason::kSelectionDisabled;
  receipt.final_tokens = 110;
  receipt.scorer_attempted = receipt.scorer_succeeded = receipt.selection_applied = false;
  receipt.scorer.reset();
  receipt.groups_kept = {"a", "__kr_message_1", "c"};
  receipt.groups_dropped.clear();
  receipt.timings_ms = {};
  return receipt;
}

// A best-effort fit that fits by an estimate.
Receipt Estimated() {
  Receipt receipt = Unmet();
  receipt.budget_mode = BudgetMode::kBestEffort;
  receipt.budget_status = BudgetStatus::kIndeterminate;
  receipt.reason = FitReason::kEstimatedFit;
  receipt.final_tokens = receipt.baseline_tokens = 40;
  receipt.accounting.final_basis = receipt.accounting.baseline_basis = CountBasis::kEstimated;
  receipt.warnings = {{"estimated_accounting", "an estimate"}};
  return receipt;
}

std::string Outcome(const FitStatus& status) {
  if (status.ok()) return "";
  if (status.error().kind == FitErrorKind::kSafety) return "Safety";
  return std::string(status.error().message);
}

TEST(Receipt, ReadAndWriteGiveBackTheSameBytes) {
  auto written = Parsed(kSelected).to_json();
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, std::string(kSelected));
  for (const Receipt& receipt : {Unmet(), Estimated()}) {
    auto text = receipt.to_json();
    ASSERT_TRUE(text.ok()) << text.error().message;
    auto again = Receipt::from_json(*text);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, receipt);
  }
}

TEST(Receipt, NormalizesLayoutKeyOrderAndNumbers) {
  // Reordered members, whitespace, and an integral timing written as an integer.
  const std::string shuffled = R"({ "timings_ms": {"scoring":0.1,"startup":12,"score_queue":1.5,
      "accounting":null,"core":null,"total":null},
    "warnings":[{"message":"caf\u00e9 \"quoted\"","code":"note"}],
    "groups_dropped":["c"], "groups_kept":["a","__kr_message_1"],
    "scorer":{"qualification":"unqualified","precision":"fp32","device":"cpu","runtime_id":"rt",
              "manifest_hash":"abc","revision":"r1"},
    "selection_applied":true,"scorer_succeeded":true,"scorer_attempted":true,
    "core_transforms":["json_field_fold"],
    "accounting":{"final_basis":"exact","baseline_basis":"exact","original_basis":"exact",
                  "scope":"rendered_text","counter_id":"encoding:o200k_base"},
    "final_tokens":45,"baseline_tokens":110,"original_tokens":120,"target_tokens":50,
    "reason":null,"budget_status":"met","budget_mode":"strict","format":"context",
    "schema_version":"1.0","kind":"kestrune.fit" })";
  auto normalized = normalize_receipt_json(shuffled);
  ASSERT_TRUE(normalized.ok()) << normalized.error().message;
  EXPECT_EQ(*normalized, std::string(kSelected));
}

// Replaces the first occurrence of `from` in the canonical receipt.
std::string Edited(std::string_view from, std::string_view to) {
  std::string text(kSelected);
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Receipt, ReadingTellsMissingFieldsFromSchemaErrors) {
  const std::string kMissing = "missing receipt field";
  const std::string kSchema = "invalid receipt schema";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"scorer removed",
       Edited(
           R"(,"scorer":{"revision":"r1","manifest_hash":"abc","runtime_id":"rt","device":"cpu","precision":"fp32","qualification":"unqualified"})",
           ""),
       kMissing},
      {"accounting key removed", Edited(R"(,"final_basis":"exact")", ""), kMissing},
      {"accounting not an object", Edited(R"("accounting":{)", R"("accounting":1,"x":{)"),
       kMissing},
      {"timing removed", Edited(R"("total":null,)", ""), kMissing},
      {"not an object", "[]", kMissing},
      {"key added", Edited(R"("kind")", R"("extra":1,"kind")"), kSchema},
      {"accounting key added", Edited(R"("scope")", R"("x":1,"scope")"), kSchema},
      {"timing key added", Edited(R"("total")", R"("x":1,"total")"), kSchema},
      {"scorer key removed", Edited(R"("device":"cpu",)", ""), kSchema},
      {"warning key added", Edited(R"("code":"note")", R"("code":"note","x":"y")"), kSchema},
      {"target as text", Edited(R"("target_tokens":50)", R"("target_tokens":"50")"), kSchema},
      {"negative count", Edited(R"("final_tokens":45)", R"("final_tokens":-45)"), kSchema},
      {"float count", Edited(R"("final_tokens":45)", R"("final_tokens":45.0)"), kSchema},
      {"mode in capitals", Edited(R"("strict")", R"("Strict")"), kSchema},
      {"unknown reason", Edited(R"("reason":null)", R"("reason":"tired")"), kSchema},
      {"null flag", Edited(R"("selection_applied":true)", R"("selection_applied":null)"), kSchema},
      {"timing as text", Edited(R"("scoring":0.1)", R"("scoring":"0.1")"), kSchema},
      {"group as number", Edited(R"(["c"])", "[3]"), kSchema},
      {"null scorer field", Edited(R"("device":"cpu")", R"("device":null)"), kSchema},
      {"repeated key", Edited(R"("kind")", R"("format":"text","kind")"),
       "invalid or duplicate-key JSON"},
      {"trailing data", std::string(kSelected) + "x", "invalid or duplicate-key JSON"},
      {"consistent read", std::string(kSelected), ""},
  };
  for (const Case& c : cases) {
    auto receipt = Receipt::from_json(c.text);
    EXPECT_EQ(receipt.ok() ? "" : std::string(receipt.error().message), c.expected) << c.name;
  }
}

TEST(Receipt, EachRuleRejectsAReceiptThatBreaksOnlyIt) {
  const std::string kBad = "inconsistent fit receipt";
  const std::string kMetadata = "invalid receipt metadata";
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  using Edit = std::function<void(Receipt&)>;
  struct Case {
    const char* rule;
    Receipt (*base)();
    Edit edit;
    std::string expected;
  } cases[] = {
      {"valid selection", [] { return Parsed(kSelected); }, [](Receipt&) {}, ""},
      {"valid unmet", Unmet, [](Receipt&) {}, ""},
      {"valid estimate", Estimated, [](Receipt&) {}, ""},
      {"1 kind", Unmet, [](Receipt& r) { r.kind = "kestrune.fits"; }, kBad},
      {"1 schema version", Unmet, [](Receipt& r) { r.schema_version = "1.1"; }, kBad},
      {"1 largest target", Unmet,
       [](Receipt& r) {
         r.target_tokens = 9007199254740991ull;
         r.budget_status = BudgetStatus::kMet;
         r.reason.reset();
       },
       ""},
      {"1 target", Unmet,
       [](Receipt& r) {
         r.target_tokens = 9007199254740992ull;
         r.budget_status = BudgetStatus::kMet;
         r.reason.reset();
       },
       kBad},
      {"2 count without basis", Unmet,
       [](Receipt& r) { r.accounting.original_basis = CountBasis::kUnavailable; }, kBad},
      {"2 basis without count", Unmet, [](Receipt& r) { r.original_tokens.reset(); }, kBad},
      {"2 largest count", Unmet, [](Receipt& r) { r.original_tokens = 9007199254740991ull; }, ""},
      {"2 unsafe count", Unmet, [](Receipt& r) { r.original_tokens = 9007199254740992ull; }, kBad},
      {"3 status", Unmet, [](Receipt& r) { r.budget_status = BudgetStatus::kIndeterminate; }, kBad},
      {"4 met with reason", [] { return Parsed(kSelected); },
       [](Receipt& r) { r.reason = FitReason::kNoGain; }, kBad},
      {"4 unmet without reason", Unmet, [](Receipt& r) { r.reason.reset(); }, kBad},
      {"5 estimate within target needs estimated_fit", Estimated,
       [](Receipt& r) { r.reason = FitReason::kNoGain; }, kBad},
      {"5 estimate at the target", Estimated, [](Receipt& r) { r.target_tokens = 40; }, ""},
      {"5 estimated_fit needs an estimate", Unmet,
       [](Receipt& r) { r.reason = FitReason::kEstimatedFit; }, kBad},
      {"6 strict estimate", Unmet,
       [](Receipt& r) {
         r.accounting.final_basis = CountBasis::kEstimated;
         r.budget_status = BudgetStatus::kIndeterminate;
         r.warnings = {{"estimated_accounting", "x"}};
       },
       kBad},
      {"6 unknown accounting after scoring", Unmet,
       [](Receipt& r) {
         r.accounting.final_basis = CountBasis::kUnavailable;
         r.final_tokens.reset();
         r.budget_status = BudgetStatus::kIndeterminate;
         r.reason = FitReason::kUnknownAccounting;
         r.scorer_attempted = r.scorer_succeeded = true;
         r.scorer = Parsed(kSelected).scorer;
       },
       kBad},
      {"7 scope", Unmet, [](Receipt& r) { r.accounting.scope = AccountingScope::kProviderRequest; },
       kBad},
      {"7 provider format", Unmet, [](Receipt& r) { r.format = FitFormat::kOpenaiChat; }, kBad},
      {"8 counter id", Unmet, [](Receipt& r) { r.accounting.counter_id = ""; }, kMetadata},
      {"8 long counter id", Unmet,
       [](Receipt& r) { r.accounting.counter_id = std::string(257, 'c'); }, kMetadata},
      {"8 counter id secret", Unmet, [](Receipt& r) { r.accounting.counter_id = kSecret; },
       "Safety"},
      {"9 attempted without scorer", Unmet, [](Receipt& r) { r.scorer_attempted = true; }, kBad},
      {"9 scorer without attempt", Unmet, [](Receipt& r) { r.scorer = Parsed(kSelected).scorer; },
       kBad},
      {"9 success without attempt", Unmet, [](Receipt& r) { r.scorer_succeeded = true; }, kBad},
      {"10 failure not attempted", Unmet, [](Receipt& r) { r.reason = FitReason::kScorerFailure; },
       kBad},
      {"10 disabled but attempted", Unmet,
       [](Receipt& r) {
         r.scorer_attempted = r.scorer_succeeded = true;
         r.scorer = Parsed(kSelected).scorer;
       },
       kBad},
      {"10 selection limit after scores", Unmet,
       [](Receipt& r) {
         r.reason = FitReason::kSelectionLimit;
         r.scorer_attempted = r.scorer_succeeded = true;
         r.scorer = Parsed(kSelected).scorer;
       },
       kBad},
      {"10 no gain without scores", Unmet, [](Receipt& r) { r.reason = FitReason::kNoGain; }, kBad},
      {"10 timeout attempted", Unmet,
       [](Receipt& r) {
         r.reason = FitReason::kScorerTimeout;
         r.scorer_attempted = true;
         r.scorer = Parsed(kSelected).scorer;
       },
       ""},
      {"11 qualification", [] { return Parsed(kSelected); },
       [](Receipt& r) { r.scorer->qualification = "qualified"; }, "invalid scorer qualification"},
      {"11 scorer field", [] { return Parsed(kSelected); },
       [](Receipt& r) { r.scorer->device = ""; }, kMetadata},
      {"12 repeated group", [] { return Parsed(kSelected); },
       [](Receipt& r) { r.groups_kept.push_back("c"); }, kBad},
      {"12 invalid group", Unmet, [](Receipt& r) { r.groups_kept.push_back("a b\n"); },
       "invalid group ID"},
      {"12 too many groups", Unmet,
       [](Receipt& r) {
         r.groups_kept.clear();
         for (int i = 0; i < 513; ++i) r.groups_kept.push_back("g" + std::to_string(i));
       },
       kBad},
      {"13 applied without drops", [] { return Parsed(kSelected); },
       [](Receipt& r) {
         r.groups_kept.push_back("c");
         r.groups_dropped.clear();
       },
       kBad},
      {"13 applied without gain", [] { return Parsed(kSelected); },
       [](Receipt& r) { r.baseline_tokens = 45; }, kBad},
      {"13 applied over the target", [] { return Parsed(kSelected); },
       [](Receipt& r) {
         r.final_tokens = 60;
         r.budget_status = BudgetStatus::kUnmet;
         r.reason = FitReason::kNoValidFit;
       },
       kBad},
      {"13 dropped without selection", Unmet, [](Receipt& r) { r.groups_dropped = {"z"}; }, kBad},
      {"14 long transform", Unmet, [](Receipt& r) { r.core_transforms = {std::string(65, 't')}; },
       kMetadata},
      {"14 32 transforms", Unmet, [](Receipt& r) { r.core_transforms.assign(32, "t"); }, ""},
      {"14 33 transforms", Unmet, [](Receipt& r) { r.core_transforms.assign(33, "t"); }, kBad},
      {"15 32 warnings", Unmet,
       [](Receipt& r) {
         r.warnings.assign(32, {"c", "m"});
       },
       ""},
      {"15 33 warnings", Unmet,
       [](Receipt& r) {
         r.warnings.assign(33, {"c", "m"});
       },
       kBad},
      {"15 long code", Unmet,
       [](Receipt& r) {
         r.warnings = {{std::string(65, 'c'), "m"}};
       },
       kMetadata},
      {"15 long message", Unmet,
       [](Receipt& r) {
         r.warnings = {{"c", std::string(257, 'm')}};
       },
       kMetadata},
      {"15 empty message", Unmet,
       [](Receipt& r) {
         r.warnings = {{"c", ""}};
       },
       kMetadata},
      {"16 estimate without warning", Estimated, [](Receipt& r) { r.warnings.clear(); }, kBad},
      {"17 negative timing", Unmet, [](Receipt& r) { r.timings_ms.total = -1.0; }, kBad},
      {"17 NaN timing", Unmet, [kNaN](Receipt& r) { r.timings_ms.scoring = kNaN; }, kBad},
      {"17 infinite timing", Unmet, [](Receipt& r) { r.timings_ms.core = INFINITY; }, kBad},
  };
  for (const Case& c : cases) {
    Receipt receipt = c.base();
    c.edit(receipt);
    EXPECT_EQ(Outcome(receipt.validate()), c.expected) << c.rule;
    // Writing refuses exactly what validation refuses.
    EXPECT_EQ(receipt.to_json().ok(), c.expected.empty()) << c.rule;
  }
}

TEST(ScorerInfo, FieldsInOrderThenQualification) {
  const ScorerInfo good{"r", "h", "id", "cpu", "fp32", "unqualified"};
  EXPECT_TRUE(good.validate().ok());
  ScorerInfo empty_revision = good;
  empty_revision.revision = "";
  empty_revision.qualification = "x";
  EXPECT_EQ(Outcome(empty_revision.validate()), "invalid receipt metadata");
  ScorerInfo secret_precision = good;
  secret_precision.precision = kSecret;
  EXPECT_EQ(Outcome(secret_precision.validate()), "Safety");
  ScorerInfo qualified = good;
  qualified.qualification = "Unqualified";
  EXPECT_EQ(Outcome(qualified.validate()), "invalid scorer qualification");
}

TEST(BoundedMetadata, LengthPrintableThenSecret) {
  struct Case {
    std::string value;
    size_t maximum;
    std::string expected;
  } cases[] = {
      {"x", 1, ""},
      {"xy", 1, "invalid receipt metadata"},
      {"", 64, "invalid receipt metadata"},
      {"tab\there", 64, "invalid receipt metadata"},
      {"\xe2\x82\xac", 3, ""},
      {"\xe2\x82", 64, "invalid receipt metadata"},
      {kSecret, 64, "Safety"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Outcome(bounded_metadata(c.value, c.maximum)), c.expected) << c.value;
}

}  // namespace
}  // namespace kestrune
