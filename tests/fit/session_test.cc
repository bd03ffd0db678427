#include "fit/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fit/request_checks.h"
#include "json/value.h"

namespace kestrune {
namespace {

constexpr char kSecret[] = "AKIAIOSFODNN7EXAMPLE";  // an AWS access key identifier
constexpr char kCounter[] = "test:bytes";

const ScorerInfo kPin{"rev", "hash", "runtime", "cpu", "fp32", "unqualified"};

// A context-like request: the query, then "\n\n" and the text of each kept
// group. Compression removes spaces and reports "strip_spaces" when that
// changed anything. Switches break it in the ways a faulty kind could.
class FakeRequest final : public FitRequest {
 public:
  std::vector<SourceGroup> groups;
  std::optional<std::string> query = "q";
  bool supported = true;
  bool core_changes_format = false;
  bool core_fails_validation = false;
  mutable std::optional<std::vector<std::string>> fail_once;  // a selection that fails to render once

  const std::vector<SourceGroup>& source_groups() const override { return groups; }
  std::optional<std::string_view> scoring_query() const override {
    if (!query) return std::nullopt;
    return std::string_view(*query);
  }
  std::string fixed_guide_bytes() const override { return query.value_or(""); }
  bool selection_supported() const override { return supported; }

  FitResult<RenderedRequest> render(const std::vector<std::string>& selection,
                                    bool compress) const override {
    if (FitStatus status = validate_survivors(groups, selection); !status) {
      return std::move(status).error();
    }
    if (fail_once && selection == *fail_once) {
      fail_once.reset();
      return FitError::InvalidInput("transient");
    }
    std::string text = query.value_or("");
    for (const SourceGroup& group : groups) {
      if (std::find(selection.begin(), selection.end(), group.id) == selection.end()) continue;
      text += "\n\n" + group.text;
    }
    RenderedRequest rendered{
        {}, RenderedPayload::Text(text), AccountingScope::kRenderedText, FitFormat::kContext};
    if (compress) {
      std::string stripped;
      for (char c : text) {
        if (c != ' ') stripped.push_back(c);
      }
      if (stripped != text) rendered.transforms = {"strip_spaces"};
      rendered.payload = RenderedPayload::Text(stripped);
      if (core_changes_format) rendered.format = FitFormat::kJsonData;
    }
    return rendered;
  }

  FitStatus validate(const RenderedRequest& rendered,
                     const std::vector<std::string>& selection) const override {
    if (core_fails_validation && !rendered.transforms.empty()) return FitError::Internal();
    for (bool compress : {false, true}) {
      auto again = render(selection, compress);
      if (again.ok() && *again == rendered) return {};
    }
    return FitError::Internal();
  }
};

// Groups r (required), a, b, c; the full rendering is 41 bytes, r alone 5.
std::unique_ptr<FakeRequest> ContextRequest() {
  auto request = std::make_unique<FakeRequest>();
  request->groups = {{"r", "rr", {0}, true},
                     {"a", std::string(10, 'a'), {1}, false},
                     {"b", std::string(10, 'b'), {2}, false},
                     {"c", std::string(10, 'c'), {3}, false}};
  return request;
}

std::unique_ptr<FakeRequest> PlainRequest(std::string text) {
  auto request = std::make_unique<FakeRequest>();
  request->query = std::move(text);
  return request;
}

FitOptions Options(uint64_t target, BudgetMode mode = BudgetMode::kStrict, bool allow = true,
                   std::optional<ScorerInfo> scorer = kPin) {
  return FitOptions{kCounter, std::move(scorer), target, mode, allow};
}

FitSession NewSession(std::unique_ptr<FitRequest> request, FitOptions options) {
  auto session = FitSession::New(std::move(request), std::move(options));
  EXPECT_TRUE(session.ok()) << (session.ok() ? "" : session.error().message);
  return std::move(session).value();
}

using CountFn = std::function<TokenCount(const RenderedRequest&)>;
using ScoreFn = std::function<FitReply(const ScoreAction&)>;

TokenCount ExactBytes(const RenderedRequest& rendered) {
  return TokenCount::Exact(rendered.payload.bytes().size());
}

CountReply Reply(const CountAction& action, TokenCount count) {
  return CountReply{count, kCounter, action.action_id, action.rendered.scope};
}

// Scores the groups in the given order of relevance: first listed, highest.
ScoreFn Scores(std::vector<double> values, ScorerInfo scorer = kPin) {
  return [values, scorer](const ScoreAction& action) -> FitReply {
    ScoreResultReply reply;
    reply.action_id = action.action_id;
    reply.score_queue_ms = 1.5;
    reply.startup_ms = 0.0;
    reply.scoring_ms = 7.0;
    ScoredGroups scored{{}, scorer};
    for (size_t i = 0; i < action.groups.size() && i < values.size(); ++i) {
      scored.scores.push_back({action.groups[i].id, values[i]});
    }
    reply.outcome = std::move(scored);
    return reply;
  };
}

struct FitRun {
  std::string trace;  // the actions in order: original, core, required, score, selected
  FitResult<FitAction> last = FitError::Internal();

  const Receipt& receipt() const { return std::get<DoneAction>(*last).output.receipt; }
  const RenderedPayload& payload() const { return std::get<DoneAction>(*last).output.payload; }
  bool done() const { return last.ok() && std::holds_alternative<DoneAction>(*last); }
};

// Answers every action until the session finishes or fails.
FitRun Drive(FitSession& session, const CountFn& count, const ScoreFn& score = {}) {
  static constexpr const char* kPurposes[] = {"original", "core", "required", "selected"};
  FitRun run;
  std::optional<FitReply> reply;
  for (int step = 0; step < 2000; ++step) {
    run.last = session.advance(std::move(reply));
    if (!run.last.ok() || std::holds_alternative<DoneAction>(*run.last)) return run;
    if (const auto* action = std::get_if<CountAction>(&*run.last)) {
      run.trace += std::string(kPurposes[static_cast<int>(action->purpose)]) + " ";
      reply = Reply(*action, count(action->rendered));
    } else {
      run.trace += "score ";
      reply = score(std::get<ScoreAction>(*run.last));
    }
  }
  ADD_FAILURE() << "the session never finished";
  return run;
}

std::string ErrorOf(const FitResult<FitAction>& result) {
  if (result.ok()) return "ok";
  std::string kind(FitErrorKindName(result.error().kind));
  return result.error().message.empty() ? kind : kind + " " + std::string(result.error().message);
}

TEST(FitSessionNew, ChecksOptionsGroupsAndQueryInOrder) {
  struct Case {
    const char* name;
    std::function<void(FakeRequest&, FitOptions&)> edit;
    std::string expected;
  } cases[] = {
      {"valid", [](FakeRequest&, FitOptions&) {}, "ok"},
      {"largest target", [](FakeRequest&, FitOptions& o) { o.target_tokens = 9007199254740991ull; },
       "ok"},
      {"unsafe target",
       [](FakeRequest&, FitOptions& o) {
         o.target_tokens = 9007199254740992ull;
         o.counter_id = "";
       },
       "InvalidInput unsafe target"},
      {"empty counter", [](FakeRequest&, FitOptions& o) { o.counter_id = ""; },
       "Config invalid counter ID"},
      {"long counter", [](FakeRequest&, FitOptions& o) { o.counter_id.assign(257, 'c'); },
       "Config invalid counter ID"},
      {"control in counter", [](FakeRequest&, FitOptions& o) { o.counter_id = "a\x9b"; },
       "Config invalid counter ID"},
      {"secret counter", [](FakeRequest&, FitOptions& o) { o.counter_id = kSecret; }, "Safety"},
      {"bad pin",
       [](FakeRequest& r, FitOptions& o) {
         o.scorer->qualification = "qualified";
         r.groups.push_back({"", "", {}, false});
       },
       "Config invalid scorer pin"},
      {"513 groups",
       [](FakeRequest& r, FitOptions&) {
         r.groups.clear();
         for (int i = 0; i < 513; ++i) r.groups.push_back({"g" + std::to_string(i), "", {}, false});
       },
       "InvalidInput too many groups"},
      {"512 groups",
       [](FakeRequest& r, FitOptions&) {
         r.groups.clear();
         for (int i = 0; i < 512; ++i) r.groups.push_back({"g" + std::to_string(i), "", {}, false});
       },
       "ok"},
      {"reserved group id", [](FakeRequest& r, FitOptions&) { r.groups[1].id = "__kr_message_1"; },
       "ok"},
      {"bad group id", [](FakeRequest& r, FitOptions&) { r.groups[1].id = "a\n"; },
       "InvalidInput invalid group ID"},
      {"big group text",
       [](FakeRequest& r, FitOptions&) { r.groups[1].text.assign(kMaxSourceBytes + 1, 'x'); },
       "InvalidInput source exceeds 2 MiB"},
      {"secret group text", [](FakeRequest& r, FitOptions&) { r.groups[1].text = kSecret; },
       "Safety"},
      {"duplicate group", [](FakeRequest& r, FitOptions&) { r.groups[2].id = "a"; },
       "InvalidInput duplicate group ID"},
      {"secret query", [](FakeRequest& r, FitOptions&) { r.query = kSecret; }, "Safety"},
      {"empty query", [](FakeRequest& r, FitOptions&) { r.query = ""; },
       "InvalidInput invalid scoring query"},
      {"long query", [](FakeRequest& r, FitOptions&) { r.query->assign(4097, 'q'); },
       "InvalidInput invalid scoring query"},
      {"longest query", [](FakeRequest& r, FitOptions&) { r.query->assign(4096, 'q'); }, "ok"},
      {"no query", [](FakeRequest& r, FitOptions&) { r.query.reset(); }, "ok"},
  };
  for (const Case& c : cases) {
    auto request = ContextRequest();
    FitOptions options = Options(20);
    c.edit(*request, options);
    auto session = FitSession::New(std::move(request), std::move(options));
    std::string outcome = "ok";
    if (!session.ok()) {
      outcome = std::string(FitErrorKindName(session.error().kind));
      if (!session.error().message.empty()) outcome += " " + std::string(session.error().message);
    }
    EXPECT_EQ(outcome, c.expected) << c.name;
  }
}

TEST(FitSession, BaselineWithinTargetFinishesWithoutSelection) {
  FitSession session = NewSession(ContextRequest(), Options(41));
  FitRun run = Drive(session, ExactBytes);
  ASSERT_TRUE(run.done()) << ErrorOf(run.last);
  // The core renders identically, so its cached count is reused.
  EXPECT_EQ(run.trace, "original ");
  const Receipt& receipt = run.receipt();
  EXPECT_EQ(receipt.budget_status, BudgetStatus::kMet);
  EXPECT_EQ(receipt.reason, std::nullopt);
  EXPECT_EQ(receipt.final_tokens, 41u);
  EXPECT_TRUE(receipt.core_transforms.empty());
  EXPECT_FALSE(receipt.scorer_attempted);
  EXPECT_EQ(receipt.scorer, std::nullopt);
  EXPECT_EQ(receipt.groups_kept, (std::vector<std::string>{"r", "a", "b", "c"}));
  EXPECT_EQ(session.phase(), SessionPhase::kDone);
  EXPECT_EQ(ErrorOf(session.advance(std::nullopt)), "Internal");
}

// A provider-style request: one JSON body, no groups.
class BodyRequest final : public FitRequest {
 public:
  const std::vector<SourceGroup>& source_groups() const override { return groups_; }
  std::optional<std::string_view> scoring_query() const override { return std::nullopt; }
  std::string fixed_guide_bytes() const override { return ""; }
  FitResult<RenderedRequest> render(const std::vector<std::string>&, bool) const override {
    json::Object body;
    body.push_back({"model", json::Value("m")});
    body.push_back({"messages", json::Value(json::Array{})});
    return RenderedRequest{{},
                           RenderedPayload::Json(json::Value(std::move(body))),
                           AccountingScope::kProviderRequest,
                           FitFormat::kOpenaiChat};
  }
  FitStatus validate(const RenderedRequest& rendered,
                     const std::vector<std::string>& selection) const override {
    auto again = render(selection, false);
    if (!again.ok() || !(*again == rendered)) return FitError::Internal();
    return {};
  }

 private:
  std::vector<SourceGroup> groups_;
};

TEST(FitSession, JsonBodiesAreCachedByTheirCompactText) {
  FitSession session = NewSession(std::make_unique<BodyRequest>(), Options(100));
  FitRun run = Drive(session, ExactBytes);
  ASSERT_TRUE(run.done()) << ErrorOf(run.last);
  EXPECT_EQ(run.trace, "original ");
  EXPECT_EQ(run.receipt().final_tokens, 27u);
  EXPECT_EQ(run.receipt().accounting.scope, AccountingScope::kProviderRequest);
  EXPECT_EQ(run.payload().bytes(), R"({"model":"m","messages":[]})");
}

TEST(FitSession, SmallerCoreBecomesTheBaseline) {
  struct Case {
    const char* name;
    CountFn count;
    uint64_t target;
    uint64_t final_tokens;
    std::vector<std::string> transforms;
  } cases[] = {
      {"core smaller", ExactBytes, 10, 3, {"strip_spaces"}},
      {"core equal wins",
       [](const RenderedRequest&) { return TokenCount::Exact(5); },
       10,
       5,
       {"strip_spaces"}},
      {"core larger",
       [](const RenderedRequest& r) { return TokenCount::Exact(r.transforms.empty() ? 5 : 9); },
       10,
       5,
       {}},
  };
  for (const Case& c : cases) {
    FitSession session = NewSession(PlainRequest("a b c"), Options(c.target));
    FitRun run = Drive(session, c.count);
    ASSERT_TRUE(run.done()) << c.name << ": " << ErrorOf(run.last);
    EXPECT_EQ(run.trace, "original core ") << c.name;
    EXPECT_EQ(run.receipt().final_tokens, c.final_tokens) << c.name;
    EXPECT_EQ(run.receipt().original_tokens, 5u) << c.name;
    EXPECT_EQ(run.receipt().core_transforms, c.transforms) << c.name;
  }
}

TEST(FitSession, BaselineFinishesWithTheReasonSelectionIsImpossible) {
  struct Case {
    const char* name;
    std::function<void(FakeRequest&, FitOptions&)> edit;
    CountFn count;
    BudgetStatus status;
    std::optional<FitReason> reason;
    std::string trace;
  } cases[] = {
      {"selection disabled", [](FakeRequest&, FitOptions& o) { o.allow_selection = false; },
       ExactBytes, BudgetStatus::kUnmet, FitReason::kSelectionDisabled, "original "},
      {"every group required",
       [](FakeRequest& r, FitOptions&) {
         for (SourceGroup& g : r.groups) g.required = true;
       },
       ExactBytes, BudgetStatus::kUnmet, FitReason::kNoOptionalGroups, "original "},
      {"no groups",
       [](FakeRequest& r, FitOptions&) {
         r.groups.clear();
         r.query = std::string(30, 'q');
       },
       ExactBytes, BudgetStatus::kUnmet, FitReason::kNoOptionalGroups, "original "},
      {"unsupported", [](FakeRequest& r, FitOptions&) { r.supported = false; }, ExactBytes,
       BudgetStatus::kUnmet, FitReason::kUnsupportedSelection, "original "},
      {"required over budget", [](FakeRequest&, FitOptions& o) { o.target_tokens = 4; }, ExactBytes,
       BudgetStatus::kUnmet, FitReason::kRequiredOverBudget, "original required "},
      // r alone is 5: required groups that fit exactly leave the fit to go on to a scorer.
      {"required exactly at the target",
       [](FakeRequest&, FitOptions& o) {
         o.target_tokens = 5;
         o.scorer.reset();
       },
       ExactBytes, BudgetStatus::kUnmet, FitReason::kRuntimeUnavailable, "original required "},
      {"no scorer", [](FakeRequest&, FitOptions& o) { o.scorer.reset(); }, ExactBytes,
       BudgetStatus::kUnmet, FitReason::kRuntimeUnavailable, "original required "},
      {"original unavailable", [](FakeRequest&, FitOptions&) {},
       [](const RenderedRequest&) { return TokenCount::Unavailable(); },
       BudgetStatus::kIndeterminate, FitReason::kUnknownAccounting, "original "},
      {"core unavailable", [](FakeRequest& r, FitOptions&) { r.groups[1].text = "a a"; },
       [](const RenderedRequest& r) {
         return r.transforms.empty() ? ExactBytes(r) : TokenCount::Unavailable();
       },
       BudgetStatus::kUnmet, FitReason::kUnknownAccounting, "original core "},
      {"strict estimate", [](FakeRequest&, FitOptions& o) { o.target_tokens = 100; },
       [](const RenderedRequest&) { return TokenCount::Estimated(5); },
       BudgetStatus::kIndeterminate, FitReason::kUnknownAccounting, "original "},
      {"best-effort estimate fits",
       [](FakeRequest&, FitOptions& o) { o.budget_mode = BudgetMode::kBestEffort; },
       [](const RenderedRequest&) { return TokenCount::Estimated(5); },
       BudgetStatus::kIndeterminate, FitReason::kEstimatedFit, "original "},
      {"best-effort estimate at the target",
       [](FakeRequest&, FitOptions& o) {
         o.budget_mode = BudgetMode::kBestEffort;
         o.target_tokens = 5;
       },
       [](const RenderedRequest&) { return TokenCount::Estimated(5); },
       BudgetStatus::kIndeterminate, FitReason::kEstimatedFit, "original "},
      {"best-effort estimate over",
       [](FakeRequest&, FitOptions& o) {
         o.budget_mode = BudgetMode::kBestEffort;
         o.allow_selection = false;
       },
       [](const RenderedRequest&) { return TokenCount::Estimated(50); },
       BudgetStatus::kIndeterminate, FitReason::kSelectionDisabled, "original "},
      {"required counted differently", [](FakeRequest&, FitOptions&) {},
       [](const RenderedRequest& r) {
         return r.payload.text().size() == 5 ? TokenCount::Estimated(5) : ExactBytes(r);
       },
       BudgetStatus::kUnmet, FitReason::kUnknownAccounting, "original required "},
  };
  for (const Case& c : cases) {
    auto request = ContextRequest();
    FitOptions options = Options(20);
    c.edit(*request, options);
    FitSession session = NewSession(std::move(request), std::move(options));
    FitRun run = Drive(session, c.count);
    ASSERT_TRUE(run.done()) << c.name << ": " << ErrorOf(run.last);
    const Receipt& receipt = run.receipt();
    EXPECT_EQ(run.trace, c.trace) << c.name;
    EXPECT_EQ(receipt.budget_status, c.status) << c.name;
    EXPECT_EQ(receipt.reason, c.reason) << c.name;
    EXPECT_FALSE(receipt.scorer_attempted) << c.name;
    EXPECT_FALSE(receipt.selection_applied) << c.name;
    EXPECT_TRUE(receipt.groups_dropped.empty()) << c.name;
    const bool estimated = receipt.accounting.final_basis == CountBasis::kEstimated;
    EXPECT_EQ(!receipt.warnings.empty() && receipt.warnings[0].code == "estimated_accounting",
              estimated)
        << c.name;
    EXPECT_TRUE(receipt.validate().ok()) << c.name;
  }
}

TEST(FitSession, SelectionWithoutAQueryIsAnError) {
  auto request = ContextRequest();
  request->query.reset();
  FitSession session = NewSession(std::move(request), Options(20));
  FitRun run = Drive(session, ExactBytes);
  EXPECT_EQ(ErrorOf(run.last), "InvalidInput selection requires an explicit query");
}

TEST(FitSession, ScoresDriveAllocationAndTheDropLoop) {
  FitSession session = NewSession(ContextRequest(), Options(20));
  FitRun run = Drive(session, ExactBytes, Scores({0.0, 0.9, 0.5, 0.1}));
  ASSERT_TRUE(run.done()) << ErrorOf(run.last);
  // Everything fits the guide budget; real counts then drop c (29 bytes) and b (17).
  EXPECT_EQ(run.trace, "original required score selected selected ");
  const Receipt& receipt = run.receipt();
  EXPECT_EQ(receipt.budget_status, BudgetStatus::kMet);
  EXPECT_EQ(receipt.reason, std::nullopt);
  EXPECT_TRUE(receipt.selection_applied);
  EXPECT_TRUE(receipt.scorer_attempted);
  EXPECT_TRUE(receipt.scorer_succeeded);
  EXPECT_EQ(receipt.scorer, kPin);
  EXPECT_EQ(receipt.original_tokens, 41u);
  EXPECT_EQ(receipt.baseline_tokens, 41u);
  EXPECT_EQ(receipt.final_tokens, 17u);
  EXPECT_EQ(receipt.groups_kept, (std::vector<std::string>{"r", "a"}));
  EXPECT_EQ(receipt.groups_dropped, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(receipt.timings_ms.score_queue, 1.5);
  EXPECT_EQ(receipt.timings_ms.startup, 0.0);
  EXPECT_EQ(receipt.timings_ms.scoring, 7.0);
  EXPECT_EQ(receipt.timings_ms.total, std::nullopt);
  EXPECT_EQ(run.payload().text(), "q\n\nrr\n\n" + std::string(10, 'a'));

  auto json = receipt.to_json();
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(
      *json,
      R"({"kind":"kestrune.fit","schema_version":"1.0","format":"context","budget_mode":"strict",)"
      R"("budget_status":"met","reason":null,"target_tokens":20,"original_tokens":41,)"
      R"("baseline_tokens":41,"final_tokens":17,"accounting":{"counter_id":"test:bytes",)"
      R"("scope":"rendered_text","original_basis":"exact","baseline_basis":"exact",)"
      R"("final_basis":"exact"},"core_transforms":[],"scorer_attempted":true,)"
      R"("scorer_succeeded":true,"selection_applied":true,"scorer":{"revision":"rev",)"
      R"("manifest_hash":"hash","runtime_id":"runtime","device":"cpu","precision":"fp32",)"
      R"("qualification":"unqualified"},"groups_kept":["r","a"],"groups_dropped":["b","c"],)"
      R"("warnings":[],"timings_ms":{"total":null,"core":null,"accounting":null,)"
      R"("score_queue":1.5,"startup":0.0,"scoring":7.0}})");
}

TEST(FitSession, SelectionsFollowTheBaselineAndTheMode) {
  // Best effort: estimated counts may prove a selection, which is then an
  // estimated fit. Compressed core: every selection is rendered compressed.
  FitSession estimated = NewSession(ContextRequest(), Options(20, BudgetMode::kBestEffort));
  FitRun run = Drive(
      estimated,
      [](const RenderedRequest& r) { return TokenCount::Estimated(r.payload.bytes().size()); },
      Scores({0.0, 0.9, 0.5, 0.1}));
  ASSERT_TRUE(run.done()) << ErrorOf(run.last);
  EXPECT_TRUE(run.receipt().selection_applied);
  EXPECT_EQ(run.receipt().budget_status, BudgetStatus::kIndeterminate);
  EXPECT_EQ(run.receipt().reason, FitReason::kEstimatedFit);
  EXPECT_EQ(run.receipt().warnings.at(0).code, "estimated_accounting");

  auto spaced = ContextRequest();
  for (SourceGroup& group : spaced->groups) group.text += "  ";
  FitSession compressed = NewSession(std::move(spaced), Options(20));
  run = Drive(compressed, ExactBytes, Scores({0.0, 0.9, 0.5, 0.1}));
  ASSERT_TRUE(run.done()) << ErrorOf(run.last);
  EXPECT_EQ(run.trace, "original core required score selected selected ");
  EXPECT_EQ(run.receipt().original_tokens, 49u);
  EXPECT_EQ(run.receipt().baseline_tokens, 41u);
  EXPECT_EQ(run.receipt().core_transforms, (std::vector<std::string>{"strip_spaces"}));
  EXPECT_EQ(run.payload().text(), "q\n\nrr\n\n" + std::string(10, 'a'));
}

TEST(FitSession, DropsTheLowestScoredKeptGroupAndTheLastOnTies) {
  struct Case {
    std::vector<double> scores;
    std::vector<std::string> kept;
  } cases[] = {
      {{0.0, 0.5, 0.5, 0.5}, {"r", "a", "b"}},
      {{0.0, 0.1, 0.5, 0.9}, {"r", "b", "c"}},
      {{0.0, 0.5, 0.1, 0.5}, {"r", "a", "c"}},
      {{9.0, -1.0, -1.0, 2.0}, {"r", "a", "c"}},  // required groups are never dropped
  };
  for (const Case& c : cases) {
    FitSession session = NewSession(ContextRequest(), Options(29));
    FitRun run = Drive(session, ExactBytes, Scores(c.scores));
    ASSERT_TRUE(run.done()) << ErrorOf(run.last);
    EXPECT_EQ(run.receipt().groups_kept, c.kept) << ::testing::PrintToString(c.scores);
  }
}

// The groups share what the target leaves after the query's guide count.
// A group that would fit only if the query were free must be passed over
// for one that fits beside it, not picked and then dropped with nothing in
// its place.
TEST(FitSession, AllocationLeavesRoomForTheQuery) {
  auto request = ContextRequest();
  // Guide counts: the query "q" 1, r 1, big 7, small 1.
  request->groups = {{"r", "rr", {0}, true},
                     {"big", "b b b b b b b", {1}, false},
                     {"small", "s", {2}, false}};
  FitSession session = NewSession(std::move(request), Options(8));
  FitRun run = Drive(session, ExactBytes, Scores({0.0, 0.9, 0.5}));
  ASSERT_TRUE(run.done()) << ErrorOf(run.last);
  EXPECT_EQ(run.trace, "original core required score selected ");
  EXPECT_EQ(run.receipt().groups_kept, (std::vector<std::string>{"r", "small"}));
  EXPECT_EQ(run.payload().text(), "q\n\nrr\n\ns");
}

TEST(FitSession, LongDropLoopsReuseCacheSlots) {
  auto request = ContextRequest();
  request->groups.resize(1);
  for (int i = 0; i < 40; ++i) {
    request->groups.push_back({"g" + std::to_string(i), std::string(10, 'x'), {}, false});
  }
  std::vector<double> scores(41, 0.5);
  FitSession session = NewSession(std::move(request), Options(30));
  FitRun run = Drive(session, ExactBytes, Scores(scores));
  ASSERT_TRUE(run.done()) << ErrorOf(run.last);
  EXPECT_EQ(run.receipt().groups_kept, (std::vector<std::string>{"r", "g0", "g1"}));
  EXPECT_EQ(run.receipt().groups_dropped.size(), 38u);
}

TEST(FitSession, EmptySelectionsAreNoFit) {
  // Without a query and a required group, dropping everything renders nothing.
  auto request = ContextRequest();
  request->groups.erase(request->groups.begin());
  request->query.reset();
  // A query is needed to score; use one the rendering does not show.
  class Hidden final : public FitRequest {
   public:
    explicit Hidden(std::unique_ptr<FakeRequest> inner) : inner_(std::move(inner)) {}
    const std::vector<SourceGroup>& source_groups() const override {
      return inner_->source_groups();
    }
    std::optional<std::string_view> scoring_query() const override { return "hidden"; }
    std::string fixed_guide_bytes() const override { return ""; }
    FitResult<RenderedRequest> render(const std::vector<std::string>& s, bool c) const override {
      return inner_->render(s, c);
    }
    FitStatus validate(const RenderedRequest& r, const std::vector<std::string>& s) const override {
      return inner_->validate(r, s);
    }

   private:
    std::unique_ptr<FakeRequest> inner_;
  };
  FitSession session = NewSession(std::make_unique<Hidden>(std::move(request)), Options(5));
  FitRun run = Drive(session, ExactBytes, Scores({0.3, 0.2, 0.1}));
  ASSERT_TRUE(run.done()) << ErrorOf(run.last);
  EXPECT_EQ(run.receipt().reason, FitReason::kNoValidFit);
  EXPECT_TRUE(run.receipt().scorer_succeeded);
  EXPECT_EQ(run.receipt().groups_kept.size(), 3u);
}

TEST(FitSession, ScorerFailuresFinishWithTheBaseline) {
  struct Case {
    ScoreFailure failure;
    FitReason reason;
    bool attempted;
  } cases[] = {
      {ScoreFailure::kFailure, FitReason::kScorerFailure, true},
      {ScoreFailure::kTimeout, FitReason::kScorerTimeout, true},
      {ScoreFailure::kInvalidResponse, FitReason::kScorerResponseInvalid, true},
      {ScoreFailure::kQueueTimeout, FitReason::kScorerQueueTimeout, false},
      {ScoreFailure::kRequestLimit, FitReason::kSelectionLimit, false},
      {ScoreFailure::kSelectionLimit, FitReason::kSelectionLimit, true},
  };
  for (const Case& c : cases) {
    for (bool queued : {true, false}) {
      ScoreFn score = [&](const ScoreAction& action) -> FitReply {
        if (!queued) return ScoreFailureReply{action.action_id, c.failure};
        ScoreResultReply reply;
        reply.action_id = action.action_id;
        reply.scoring_ms = 2.0;
        reply.outside_training_group_counts = true;
        reply.outcome = c.failure;
        return reply;
      };
      FitSession session = NewSession(ContextRequest(), Options(20));
      FitRun run = Drive(session, ExactBytes, score);
      ASSERT_TRUE(run.done()) << ErrorOf(run.last);
      const Receipt& receipt = run.receipt();
      const std::string name = std::string(Name(c.reason)) + (queued ? " result" : " failure");
      EXPECT_EQ(receipt.reason, c.reason) << name;
      EXPECT_EQ(receipt.scorer_attempted, c.attempted) << name;
      EXPECT_EQ(receipt.scorer.has_value(), c.attempted) << name;
      EXPECT_FALSE(receipt.scorer_succeeded) << name;
      EXPECT_EQ(receipt.final_tokens, 41u) << name;
      EXPECT_EQ(receipt.groups_kept.size(), 4u) << name;
      EXPECT_EQ(receipt.timings_ms.scoring, queued ? std::optional<double>(2.0) : std::nullopt)
          << name;
      EXPECT_EQ(receipt.warnings.size(), queued ? 1u : 0u) << name;
    }
  }
}

TEST(FitSession, ScoresThatDoNotMatchTheRequestAreInvalid) {
  ScorerInfo other_device = kPin;
  other_device.device = "gpu";
  ScorerInfo other_hash = kPin;
  other_hash.manifest_hash = "hash2";
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    ScoreFn score;
  } cases[] = {
      {"other device", Scores({0, 1, 2, 3}, other_device)},
      {"other manifest", Scores({0, 1, 2, 3}, other_hash)},
      {"too few", Scores({0, 1, 2})},
      {"not finite", Scores({0, 1, kNaN, 3})},
      {"infinite", Scores({0, kInf, 2, 3})},
      {"out of order",
       [](const ScoreAction& action) -> FitReply {
         ScoreResultReply reply;
         reply.action_id = action.action_id;
         reply.outcome = ScoredGroups{{{"r", 0}, {"b", 1}, {"a", 2}, {"c", 3}}, kPin};
         return reply;
       }},
  };
  for (const Case& c : cases) {
    FitSession session = NewSession(ContextRequest(), Options(20));
    FitRun run = Drive(session, ExactBytes, c.score);
    ASSERT_TRUE(run.done()) << c.name << ": " << ErrorOf(run.last);
    EXPECT_EQ(run.receipt().reason, FitReason::kScorerResponseInvalid) << c.name;
    EXPECT_TRUE(run.receipt().scorer_attempted) << c.name;
    EXPECT_FALSE(run.receipt().scorer_succeeded) << c.name;
  }
}

TEST(FitSession, ProtocolViolationsLeaveThePhaseForARetry) {
  FitSession session = NewSession(ContextRequest(), Options(20));
  EXPECT_EQ(ErrorOf(session.advance(FitReply(CountReply{TokenCount::Exact(1), kCounter, 0, {}}))),
            "Internal");
  auto first = session.advance(std::nullopt);
  ASSERT_TRUE(first.ok());
  const CountAction original = std::get<CountAction>(*first);
  EXPECT_EQ(original.action_id, 1u);
  EXPECT_EQ(original.purpose, CountPurpose::kOriginal);

  CountReply stale = Reply(original, TokenCount::Exact(41));
  stale.action_id = 7;
  CountReply other_counter = Reply(original, TokenCount::Exact(41));
  other_counter.counter_id = "test:other";
  CountReply other_scope = Reply(original, TokenCount::Exact(41));
  other_scope.scope = AccountingScope::kProviderRequest;
  ScoreResultReply early_score;
  early_score.action_id = 1;
  struct Case {
    const char* name;
    std::optional<FitReply> reply;
    std::string expected;
  } cases[] = {
      {"missing reply", std::nullopt, "Internal"},
      {"stale id", FitReply(stale), "Internal"},
      {"other counter", FitReply(other_counter), "Accounting counter ID or scope changed"},
      {"other scope", FitReply(other_scope), "Accounting counter ID or scope changed"},
      {"broken count", FitReply(Reply(original, TokenCount{std::nullopt, CountBasis::kExact})),
       "Accounting invalid token count"},
      {"score while counting", FitReply(early_score), "Internal"},
      {"failure while counting", FitReply(ScoreFailureReply{1, ScoreFailure::kFailure}),
       "Internal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(session.advance(c.reply)), c.expected) << c.name;
    EXPECT_EQ(session.phase(), SessionPhase::kAwaitingCount) << c.name;
  }

  auto required = session.advance(FitReply(Reply(original, TokenCount::Exact(41))));
  ASSERT_TRUE(required.ok()) << ErrorOf(required);
  const CountAction& count = std::get<CountAction>(*required);
  EXPECT_EQ(count.action_id, 2u);
  EXPECT_EQ(count.purpose, CountPurpose::kRequired);
  auto score = session.advance(FitReply(Reply(count, TokenCount::Exact(5))));
  ASSERT_TRUE(score.ok());
  const ScoreAction& action = std::get<ScoreAction>(*score);
  EXPECT_EQ(action.action_id, 3u);
  EXPECT_EQ(action.query, "q");
  EXPECT_EQ(action.scorer, kPin);
  EXPECT_EQ(action.groups.size(), 4u);

  ScoreResultReply negative;
  negative.action_id = 3;
  negative.startup_ms = -1.0;
  negative.outcome = ScoreFailure::kFailure;
  ScoreResultReply stale_score = negative;
  stale_score.action_id = 2;
  stale_score.startup_ms.reset();
  struct Case2 {
    const char* name;
    std::optional<FitReply> reply;
  } score_cases[] = {
      {"missing", std::nullopt},
      {"count while scoring", FitReply(Reply(count, TokenCount::Exact(5)))},
      {"negative timing", FitReply(negative)},
      {"stale score", FitReply(stale_score)},
      {"stale failure", FitReply(ScoreFailureReply{2, ScoreFailure::kFailure})},
  };
  for (const Case2& c : score_cases) {
    EXPECT_EQ(ErrorOf(session.advance(c.reply)), "Internal") << c.name;
    EXPECT_EQ(session.phase(), SessionPhase::kAwaitingScore) << c.name;
  }
  auto selected = session.advance(Scores({0, 0.9, 0.5, 0.1})(action));
  ASSERT_TRUE(selected.ok()) << ErrorOf(selected);
  EXPECT_EQ(std::get<CountAction>(*selected).purpose, CountPurpose::kSelected);
}

// Settling {r, a, b} (29 bytes, over 20) drops b, and rendering {r, a}
// then fails once. Repeating the same reply must go on as if it had not
// failed, not drop a as well.
TEST(FitSession, AStepThatFailsAfterADropCanBeRepeated) {
  auto request = ContextRequest();
  request->fail_once = std::vector<std::string>{"r", "a"};
  FitSession session = NewSession(std::move(request), Options(20));
  FitResult<FitAction> action = session.advance(std::nullopt);
  int failures = 0;
  for (int step = 0; step < 20 && action.ok() && !std::holds_alternative<DoneAction>(*action);
       ++step) {
    const auto* count = std::get_if<CountAction>(&*action);
    const FitReply reply = count ? FitReply(Reply(*count, ExactBytes(count->rendered)))
                                 : Scores({0, 0.9, 0.8, 0.7})(std::get<ScoreAction>(*action));
    action = session.advance(reply);
    if (!action.ok()) {
      ++failures;
      EXPECT_EQ(ErrorOf(action), "InvalidInput transient");
      action = session.advance(reply);
    }
  }
  ASSERT_TRUE(action.ok()) << ErrorOf(action);
  const auto& done = std::get<DoneAction>(*action);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(done.output.receipt.groups_kept, (std::vector<std::string>{"r", "a"}));
  EXPECT_EQ(done.output.payload.text(), "q\n\nrr\n\n" + std::string(10, 'a'));
}

TEST(FitSession, RenderingsMustStayFaithfulAndAlike) {
  struct Case {
    const char* name;
    std::function<void(FakeRequest&)> edit;
    std::string expected;
  } cases[] = {
      {"format changes", [](FakeRequest& r) { r.core_changes_format = true; },
       "Accounting renderer format or scope changed"},
      {"core does not validate",
       [](FakeRequest& r) {
         r.core_fails_validation = true;
         r.groups[1].text = "a a";
       },
       "Internal"},
      {"secret appears", [](FakeRequest& r) { r.groups[1].text = "AKIA IOSFODNN7EXAMPLE"; },
       "Safety"},
  };
  for (const Case& c : cases) {
    auto request = ContextRequest();
    c.edit(*request);
    FitSession session = NewSession(std::move(request), Options(20));
    auto first = session.advance(std::nullopt);
    ASSERT_TRUE(first.ok()) << c.name;
    auto next =
        session.advance(FitReply(Reply(std::get<CountAction>(*first), TokenCount::Exact(41))));
    EXPECT_EQ(ErrorOf(next), c.expected) << c.name;
  }
}

// Counts bytes; can cancel the fit or change identity after some counts.
class ScriptedCounter final : public TokenCounter {
 public:
  std::string identity = kCounter;
  int counted = 0;
  int rename_after = -1;
  int cancel_after = -1;
  CancellationToken token;

  std::string id() const override { return identity; }
  FitResult<TokenCount> count(const RenderedRequest& rendered) override {
    ++counted;
    if (counted == rename_after) identity = "test:renamed";
    if (counted == cancel_after) token.cancel();
    return ExactBytes(rendered);
  }
};

TEST(FitSession, DriveAnswersCountsItself) {
  FitSession session = NewSession(ContextRequest(), Options(20));
  ScriptedCounter counter;
  auto score = session.drive(counter, std::nullopt);
  ASSERT_TRUE(score.ok()) << ErrorOf(score);
  ASSERT_TRUE(std::holds_alternative<ScoreAction>(*score));
  EXPECT_EQ(counter.counted, 2);
  auto done = session.drive(counter, Scores({0, 0.9, 0.5, 0.1})(std::get<ScoreAction>(*score)));
  ASSERT_TRUE(done.ok()) << ErrorOf(done);
  EXPECT_EQ(std::get<DoneAction>(*done).output.receipt.final_tokens, 17u);
  EXPECT_EQ(counter.counted, 4);
}

TEST(FitSession, DriveRefusesACounterWhoseIdentityDiffersOrChanges) {
  FitSession session = NewSession(ContextRequest(), Options(20));
  ScriptedCounter stranger;
  stranger.identity = "test:other";
  EXPECT_EQ(ErrorOf(session.drive(stranger, std::nullopt)), "Accounting counter ID changed");
  EXPECT_EQ(session.phase(), SessionPhase::kIdle);

  ScriptedCounter renamed;
  renamed.rename_after = 1;
  EXPECT_EQ(ErrorOf(session.drive(renamed, std::nullopt)), "Accounting counter ID changed");
}

TEST(FitSession, CancellationStopsEveryLaterStep) {
  {
    FitSession session = NewSession(ContextRequest(), Options(20));
    session.cancellation_token().cancel();
    EXPECT_EQ(ErrorOf(session.advance(std::nullopt)), "Cancelled");
  }
  {
    FitSession session = NewSession(ContextRequest(), Options(20));
    ScriptedCounter counter;
    counter.token = session.cancellation_token();
    counter.cancel_after = 1;
    EXPECT_EQ(ErrorOf(session.drive(counter, std::nullopt)), "Cancelled");
    EXPECT_EQ(counter.counted, 1);
  }
  {
    FitSession session = NewSession(ContextRequest(), Options(20));
    ScriptedCounter counter;
    auto score = session.drive(counter, std::nullopt);
    ASSERT_TRUE(score.ok());
    session.cancellation_token().cancel();
    FitReply reply = Scores({0, 0.9, 0.5, 0.1})(std::get<ScoreAction>(*score));
    EXPECT_EQ(ErrorOf(session.drive(counter, reply)), "Cancelled");
    EXPECT_EQ(ErrorOf(session.advance(reply)), "Cancelled");
  }
}

}  // namespace
}  // namespace kestrune
