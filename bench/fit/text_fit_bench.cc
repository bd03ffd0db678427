// A text fit with the built-in o200k_base counter against one count of the
// same text: the session should count the text once (the core rendering is
// the same bytes and is found in the cache) and otherwise add only linear
// passes, so BM_TextFit / BM_CountText is the engine's overhead.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include "corpus.h"
#include "fit/request_checks.h"
#include "fit/session.h"
#include "request/text_request.h"

namespace kestrune::bench {
namespace {

RenderedRequest TextRendering(const std::string& text) {
  return RenderedRequest{{}, RenderedPayload::Text(text), AccountingScope::kRenderedText,
                         FitFormat::kText};
}

void BM_CountText(benchmark::State& state) {
  const std::string* text = CorpusOrSkip(state, "text.txt");
  if (text == nullptr) return;
  const RenderedRequest rendered = TextRendering(*text);
  uint64_t tokens = 0;
  for (auto _ : state) {
    auto counted = O200kCounter().count(rendered);
    if (!counted.ok()) return state.SkipWithError("count failed");
    tokens = *counted->tokens;
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  SetBytes(state, text->size());
}
BENCHMARK(BM_CountText)->Unit(benchmark::kMillisecond);

// Budgets above and below the text's size: both end after the original and
// core counts (a text has no groups to select from).
void BM_TextFit(benchmark::State& state) {
  const std::string* text = CorpusOrSkip(state, "text.txt");
  if (text == nullptr) return;
  const uint64_t target = state.range(0) != 0 ? uint64_t{1} << 30 : 1000;
  const FitOptions options{O200kCounter().id(), std::nullopt, target, BudgetMode::kStrict, false};
  uint64_t final_tokens = 0;
  TimedCounter counter;
  for (auto _ : state) {
    // The host's copy of its text is not the engine's work.
    state.PauseTiming();
    std::string input = *text;
    state.ResumeTiming();
    auto request = TextRequest::New(std::move(input));
    if (!request.ok()) return state.SkipWithError("text refused");
    auto session =
        FitSession::New(std::make_unique<TextRequest>(std::move(request).value()), options);
    if (!session.ok()) return state.SkipWithError("session refused");
    auto action = session->drive(counter, std::nullopt);
    if (!action.ok() || !std::holds_alternative<DoneAction>(*action)) {
      return state.SkipWithError("fit did not finish");
    }
    final_tokens = std::get<DoneAction>(*action).output.receipt.final_tokens.value_or(0);
  }
  state.counters["tokens"] = static_cast<double>(final_tokens);
  const double fits = static_cast<double>(state.iterations());
  state.counters["counts_per_fit"] = static_cast<double>(counter.calls) / fits;
  state.counters["count_ms_per_fit"] = counter.seconds * 1000 / fits;
  SetBytes(state, text->size());
}
BENCHMARK(BM_TextFit)->ArgName("fits")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The fit and the count timed in turn in one loop, so both see the same
// allocator state: run alone, a fit's 2 MiB buffers go back to the system
// at its end and are faulted in again by the next one, which a bare count
// in a loop never pays. The ratio is the figure to read.
void BM_TextFitRatio(benchmark::State& state) {
  const std::string* text = CorpusOrSkip(state, "text.txt");
  if (text == nullptr) return;
  const FitOptions options{O200kCounter().id(), std::nullopt, uint64_t{1} << 30,
                           BudgetMode::kStrict, false};
  using Clock = std::chrono::steady_clock;
  double fit_seconds = 0;
  double count_seconds = 0;
  for (auto _ : state) {
    std::string input = *text;
    const auto start = Clock::now();
    auto request = TextRequest::New(std::move(input));
    if (!request.ok()) return state.SkipWithError("text refused");
    auto session =
        FitSession::New(std::make_unique<TextRequest>(std::move(request).value()), options);
    if (!session.ok()) return state.SkipWithError("session refused");
    auto action = session->drive(O200kCounter(), std::nullopt);
    if (!action.ok() || !std::holds_alternative<DoneAction>(*action)) {
      return state.SkipWithError("fit did not finish");
    }
    const auto fitted = Clock::now();
    const RenderedRequest rendered = TextRendering(*text);
    const auto counting = Clock::now();
    benchmark::DoNotOptimize(O200kCounter().count(rendered));
    const auto counted = Clock::now();
    fit_seconds += std::chrono::duration<double>(fitted - start).count();
    count_seconds += std::chrono::duration<double>(counted - counting).count();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["fit_ms"] = fit_seconds * 1000 / iterations;
  state.counters["count_ms"] = count_seconds * 1000 / iterations;
  state.counters["fit_per_count"] = fit_seconds / count_seconds;
}
BENCHMARK(BM_TextFitRatio)->Unit(benchmark::kMillisecond);

// The linear passes a text fit makes besides the count, one at a time.
enum TextPart { kNew, kRender, kValidate, kScan, kCopy };

void BM_TextFitPart(benchmark::State& state) {
  const std::string* text = CorpusOrSkip(state, "text.txt");
  if (text == nullptr) return;
  auto request = TextRequest::New(*text);
  if (!request.ok()) return state.SkipWithError("text refused");
  const RenderedRequest rendered = TextRendering(*text);
  for (auto _ : state) {
    switch (state.range(0)) {
      case kNew: benchmark::DoNotOptimize(TextRequest::New(*text)); break;
      case kRender: benchmark::DoNotOptimize(request->render({}, false)); break;
      case kValidate: benchmark::DoNotOptimize(request->validate(rendered, {})); break;
      case kScan: benchmark::DoNotOptimize(scan_rendered(rendered)); break;
      case kCopy: benchmark::DoNotOptimize(RenderedRequest(rendered)); break;
    }
  }
  SetBytes(state, text->size());
}
BENCHMARK(BM_TextFitPart)
    ->ArgName("new_render_validate_scan_copy")
    ->DenseRange(kNew, kCopy)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrune::bench
