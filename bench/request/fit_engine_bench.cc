// The fit engine's own overhead: receipts, the survivor check, and whole
// fits whose counts cost nothing, so what is left is the session, the
// request and the candidate checks (the secret scan among them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fit/receipt.h"
#include "fit/request_checks.h"
#include "fit/session.h"
#include "request/text_request.h"

namespace kestrune {
namespace {

// BM_SelectionFit puts this same pin in the options and in the scores it replies with, so the two
// agree.
const ScorerInfo kPin{"rev", "hash", "runtime", "cpu", "fp32", "unqualified"};

Receipt SelectedReceipt(size_t groups) {
  Receipt receipt;
  receipt.format = FitFormat::kContext;
  receipt.budget_status = BudgetStatus::kMet;
  receipt.target_tokens = 1000;
  receipt.original_tokens = 5000;
  receipt.baseline_tokens = 4000;
  receipt.final_tokens = 900;
  receipt.accounting = {"encoding:o200k_base", AccountingScope::kRenderedText, CountBasis::kExact,
                        CountBasis::kExact, CountBasis::kExact};
  receipt.core_transforms = {"json_field_fold", "json_value_dict"};
  receipt.scorer_attempted = receipt.scorer_succeeded = receipt.selection_applied = true;
  receipt.scorer = kPin;
  // Alternates the lists: with 8 groups, 0, 2, 4 and 6 are kept and 1, 3, 5 and 7 are dropped.
  for (size_t i = 0; i < groups; ++i) {
    (i % 2 ? receipt.groups_dropped : receipt.groups_kept).push_back("group-" + std::to_string(i));
  }
  receipt.timings_ms.score_queue = 0.25;
  receipt.timings_ms.scoring = 12.5;
  return receipt;
}

void BM_ReceiptToJson(benchmark::State& state) {
  const Receipt receipt = SelectedReceipt(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(receipt.to_json());
}
BENCHMARK(BM_ReceiptToJson)->Arg(8)->Arg(512);

void BM_ReceiptNormalize(benchmark::State& state) {
  // Serialized once before the loop, so only the normalizing is timed, and throughput is measured
  // on this input.
  const std::string text = *SelectedReceipt(static_cast<size_t>(state.range(0))).to_json();
  for (auto _ : state) benchmark::DoNotOptimize(normalize_receipt_json(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReceiptNormalize)->Arg(8)->Arg(512);

void BM_ValidateSurvivors(benchmark::State& state) {
  std::vector<SourceGroup> groups;
  std::vector<std::string> selection;
  for (int i = 0; i < state.range(0); ++i) {
    // The flagged groups are multiples of four and the selection takes every even index, so all
    // flagged groups are selected. With 8 groups the flags are on 0 and 4, and the selection is 0,
    // 2, 4, 6 in source order.
    groups.push_back({"group-" + std::to_string(i), "", {}, i % 4 == 0});
    if (i % 2 == 0) selection.push_back(groups.back().id);
  }
  for (auto _ : state) benchmark::DoNotOptimize(validate_survivors(groups, selection));
}
BENCHMARK(BM_ValidateSurvivors)->Arg(8)->Arg(512);

// A query and groups joined by blank lines, like a context request.
class JoinedRequest final : public FitRequest {
 public:
  // Each text repeats one letter, which cycles after 26 groups, and only the first group carries
  // the flag.
  JoinedRequest(size_t count, size_t bytes) {
    for (size_t i = 0; i < count; ++i) {
      groups_.push_back({"g" + std::to_string(i), std::string(bytes, 'a' + i % 26), {i}, i == 0});
    }
  }
  const std::vector<SourceGroup>& source_groups() const override { return groups_; }
  std::optional<std::string_view> scoring_query() const override { return "query"; }
  std::string fixed_guide_bytes() const override { return "query"; }
  // Walks groups and selection together in one pass, so the selected ids must be in source order.
  // Choosing g0 and g2 out of three gives the query, g0's text and g2's text, separated by blank
  // lines.
  FitResult<RenderedRequest> render(const std::vector<std::string>& selection,
                                    bool) const override {
    if (FitStatus status = validate_survivors(groups_, selection); !status) {
      return std::move(status).error();
    }
    std::string text = "query";
    size_t next = 0;
    for (const SourceGroup& group : groups_) {
      if (next < selection.size() && selection[next] == group.id) {
        text += "\n\n" + group.text;
        ++next;
      }
    }
    return RenderedRequest{{},
                           RenderedPayload::Text(std::move(text)),
                           AccountingScope::kRenderedText,
                           FitFormat::kContext};
  }
  // Renders the selection again and compares the whole request. This works because render depends
  // only on the groups and the selection, and it makes each validation cost another rendering.
  FitStatus validate(const RenderedRequest& rendered,
                     const std::vector<std::string>& selection) const override {
    auto again = render(selection, false);
    if (!again.ok() || !(*again == rendered)) return FitError::Internal();
    return {};
  }

 private:
  std::vector<SourceGroup> groups_;
};

class ByteCounter final : public TokenCounter {
 public:
  std::string id() const override { return "bench:bytes"; }
  // One token per byte, so token budgets in this file are byte counts and counting is only a size
  // lookup.
  FitResult<TokenCount> count(const RenderedRequest& rendered) override {
    return TokenCount::Exact(rendered.payload.text().size());
  }
};

// Every group scored equally, and a budget that keeps about a tenth of them:
// the drop loop renders, checks and counts once per dropped group.
void BM_SelectionFit(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  const size_t bytes = static_cast<size_t>(state.range(1));
  const JoinedRequest prototype(count, bytes);
  // Each kept group adds its bytes plus two newlines. For 64 groups of 100 bytes the budget is 7 *
  // 102 = 714; with the 5-byte query, six groups make 617 bytes and seven make 719, so six fit.
  const FitOptions options{"bench:bytes", kPin, (count / 10 + 1) * (bytes + 2), BudgetMode::kStrict,
                           true};
  ByteCounter counter;
  size_t steps = 0;
  for (auto _ : state) {
    // The session takes ownership of its request, so every fit gets a copy of the prototype, and
    // the copying is timed.
    auto session = FitSession::New(std::make_unique<JoinedRequest>(prototype), options);
    // A fit takes two calls: this one stops to ask for scores, and the second receives them and
    // finishes. The reply must carry the action_id handed out here.
    auto action = session->drive(counter, std::nullopt);
    const ScoreAction& score = std::get<ScoreAction>(*action);
    ScoreResultReply reply;
    reply.action_id = score.action_id;
    ScoredGroups scored{{}, kPin};
    for (const SourceGroup& group : score.groups) scored.scores.push_back({group.id, 0.5});
    reply.outcome = std::move(scored);
    auto done = session->drive(counter, FitReply(std::move(reply)));
    // Summed over all iterations and divided by their number after the loop.
    steps += std::get<DoneAction>(*done).output.receipt.groups_dropped.size();
    benchmark::DoNotOptimize(done);
  }
  state.counters["drops_per_fit"] =
      static_cast<double>(steps) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_SelectionFit)
    ->Args({64, 100})
    ->Args({512, 100})
    ->Args({512, 1000})
    ->Unit(benchmark::kMillisecond);

// Plain text that fits: two renderings, one count, the receipt.
void BM_TextFit(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'x');
  // The budget equals the text's byte count, so the text fits exactly. No scorer is pinned, and a
  // single drive call is made per fit.
  const FitOptions options{"bench:bytes", std::nullopt, text.size(), BudgetMode::kStrict, false};
  ByteCounter counter;
  for (auto _ : state) {
    // Building the request, with its own copy of the text, and opening the session are part of the
    // time measured.
    auto request = TextRequest::New(text);
    auto session =
        FitSession::New(std::make_unique<TextRequest>(std::move(request).value()), options);
    benchmark::DoNotOptimize(session->drive(counter, std::nullopt));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextFit)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
}  // namespace kestrune
