// Selection steps over a context of real text: each step renders the kept
// groups, checks the rendering against the request, scans it for secrets
// and counts it. The total size stays at the 2 MiB text while the number of
// groups grows, so a step that costs more at 512 groups than at 64 is doing
// per-group work beyond the linear scans.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "corpus.h"
#include "fit/request_checks.h"
#include "fit/session.h"
#include "request/context_request.h"

namespace kestrune::bench {
namespace {

constexpr char kQuery[] = "Which licences allow redistribution without the source code?";

// The text cut into `count` groups; every eighth group is required.
std::unique_ptr<ContextRequest> TextContext(const std::string& text, size_t count) {
  // The request's JSON snapshot (escaped text, identifiers, flags) must stay
  // within the 2 MiB source limit, so the text is cut where it would not.
  const size_t room = kMaxSourceBytes - 256 - 64 * count;
  size_t escaped = 0;
  size_t end = 0;
  while (end < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[end]);
    const size_t width = c == '"' || c == '\\' || c == '\n' || c == '\t' || c == '\r' ? 2
                         : c < 0x20                                            ? 6
                                                                               : 1;
    if (escaped + width > room) break;
    escaped += width;
    ++end;
  }
  const std::string_view body(text.data(), end);
  std::vector<ContextGroup> groups;
  std::vector<std::string> pieces = Split(body, count);
  for (size_t i = 0; i < count; ++i) {
    groups.push_back({"group-" + std::to_string(i), std::move(pieces[i]), i % 8 == 0});
  }
  auto request = ContextRequest::New(kQuery, std::move(groups));
  return request.ok() ? std::move(request).value() : nullptr;
}

// Every group but the `dropped`-th optional one, in source order.
std::vector<std::string> AllBut(const FitRequest& request, size_t dropped) {
  std::vector<std::string> selection;
  for (const SourceGroup& group : request.source_groups()) selection.push_back(group.id);
  size_t optional = 0;
  for (size_t i = 0; i < selection.size(); ++i) {
    if (!request.source_groups()[i].required && optional++ == dropped) {
      selection.erase(selection.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  }
  return selection;
}

enum StepPart { kRender, kValidate, kScan, kCount, kWhole, kWithoutCount };

// One selected-candidate step, or one part of it, dropping a different
// optional group each time.
void BM_ContextStep(benchmark::State& state) {
  const std::string* text = CorpusOrSkip(state, "text.txt");
  if (text == nullptr) return;
  const size_t count = static_cast<size_t>(state.range(0));
  const auto part = static_cast<StepPart>(state.range(1));
  auto request = TextContext(*text, count);
  if (request == nullptr) return state.SkipWithError("context refused");

  std::vector<std::vector<std::string>> selections;
  for (size_t i = 0; i < 16; ++i) selections.push_back(AllBut(*request, i));
  std::vector<RenderedRequest> renderings;
  for (const auto& selection : selections) renderings.push_back(*request->render(selection, false));

  size_t next = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const size_t at = next++ % selections.size();
    const std::vector<std::string>& selection = selections[at];
    const RenderedRequest& prepared = renderings[at];
    bytes += prepared.payload.text().size();
    switch (part) {
      case kRender: benchmark::DoNotOptimize(request->render(selection, false)); break;
      case kValidate: benchmark::DoNotOptimize(request->validate(prepared, selection)); break;
      case kScan: benchmark::DoNotOptimize(scan_rendered(prepared)); break;
      case kCount: benchmark::DoNotOptimize(O200kCounter().count(prepared)); break;
      case kWhole:
      case kWithoutCount: {
        auto rendered = request->render(selection, false);
        if (!rendered.ok() || !request->validate(*rendered, selection).ok() ||
            !scan_rendered(*rendered).ok()) {
          return state.SkipWithError("step failed");
        }
        if (part == kWhole) benchmark::DoNotOptimize(O200kCounter().count(*rendered));
        break;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void StepArguments(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"groups", "render_validate_scan_count_step_stepnocount"});
  for (int part : {kRender, kValidate, kScan, kCount, kWhole, kWithoutCount}) {
    for (int groups : {64, 128, 256, 512}) bench->Args({groups, part});
  }
}
BENCHMARK(BM_ContextStep)->Apply(StepArguments)->Unit(benchmark::kMicrosecond);

// The package records cut into `count` groups of folded JSON data.
std::unique_ptr<ContextRequest> DataContext(const json::Value& records, size_t count) {
  const json::Array& all = records.as_array();
  std::vector<ContextGroup> groups;
  for (size_t i = 0; i < count; ++i) {
    json::Array part(all.begin() + static_cast<ptrdiff_t>(all.size() * i / count),
                     all.begin() + static_cast<ptrdiff_t>(all.size() * (i + 1) / count));
    auto data = DataRequest::New(json::Value(std::move(part)), /*fold=*/true);
    if (!data.ok()) return nullptr;
    groups.push_back({"records-" + std::to_string(i), std::move(data).value(), i % 8 == 0});
  }
  auto request = ContextRequest::New(kQuery, std::move(groups));
  return request.ok() ? std::move(request).value() : nullptr;
}

// A selected-candidate step over JSON groups rendered compressed. The request
// keeps each group's compressed rendering once made (the set-up below makes
// them), so a step should cost about what a text context's step costs.
void BM_DataContextStep(benchmark::State& state) {
  const json::Value* records = JsonCorpusOrSkip(state, "packages.json");
  if (records == nullptr) return;
  const auto request = DataContext(*records, static_cast<size_t>(state.range(0)));
  if (request == nullptr) return state.SkipWithError("context refused");
  std::vector<std::vector<std::string>> selections;
  for (size_t i = 0; i < 8; ++i) selections.push_back(AllBut(*request, i));
  std::vector<RenderedRequest> renderings;
  for (const auto& selection : selections) renderings.push_back(*request->render(selection, true));
  size_t next = 0;
  for (auto _ : state) {
    const size_t at = next++ % selections.size();
    switch (state.range(1)) {
      case kRender: benchmark::DoNotOptimize(request->render(selections[at], true)); break;
      case kValidate:
        if (!request->validate(renderings[at], selections[at]).ok()) {
          return state.SkipWithError("check failed");
        }
        break;
      case kCount: benchmark::DoNotOptimize(O200kCounter().count(renderings[at])); break;
    }
  }
  const RenderedRequest plain = *request->render(selections[0], false);
  state.counters["plain_bytes"] = static_cast<double>(plain.payload.text().size());
  state.counters["folded_bytes"] = static_cast<double>(renderings[0].payload.text().size());
}
BENCHMARK(BM_DataContextStep)
    ->ArgNames({"groups", "render_validate_scan_count"})
    ->Args({64, kRender})
    ->Args({64, kValidate})
    ->Args({64, kCount})
    ->Args({512, kRender})
    ->Args({512, kValidate})
    ->Args({512, kCount})
    ->Unit(benchmark::kMillisecond);

const ScorerInfo kPin{"rev", "hash", "runtime", "cpu", "fp32", "unqualified"};

// A whole selection fit with real counts: the original and core counts, the
// required groups' count, scores (later groups score lower, so they go
// first), the allocation and the drop loop, against half the tokens.
// `make_request` builds a fresh request of `count` groups; `compress` says
// whether renderings are compressed.
template <typename MakeRequest>
void RunContextFit(benchmark::State& state, size_t count, MakeRequest make_request,
                   bool compress) {
  const auto prototype = make_request();
  if (prototype == nullptr) return state.SkipWithError("context refused");
  auto all = prototype->render(AllBut(*prototype, count), compress);
  const uint64_t tokens = O200kCounter().count(*all)->tokens.value_or(0);
  const FitOptions options{O200kCounter().id(), kPin, tokens / 2, BudgetMode::kStrict, true};

  TimedCounter counter;
  size_t dropped = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto request = make_request();
    state.ResumeTiming();
    auto session = FitSession::New(std::move(request), options);
    if (!session.ok()) return state.SkipWithError("session refused");
    auto action = session->drive(counter, std::nullopt);
    if (!action.ok() || !std::holds_alternative<ScoreAction>(*action)) {
      return state.SkipWithError("no score action");
    }
    const ScoreAction& score = std::get<ScoreAction>(*action);
    ScoreResultReply reply;
    reply.action_id = score.action_id;
    ScoredGroups scored{{}, kPin};
    for (size_t i = 0; i < score.groups.size(); ++i) {
      scored.scores.push_back({score.groups[i].id, 1.0 - static_cast<double>(i) / 1024});
    }
    reply.outcome = std::move(scored);
    auto done = session->drive(counter, FitReply(std::move(reply)));
    if (!done.ok() || !std::holds_alternative<DoneAction>(*done)) {
      return state.SkipWithError("fit did not finish");
    }
    dropped += std::get<DoneAction>(*done).output.receipt.groups_dropped.size();
  }
  const double fits = static_cast<double>(state.iterations());
  state.counters["counts_per_fit"] = static_cast<double>(counter.calls) / fits;
  state.counters["count_ms_per_fit"] = counter.seconds * 1000 / fits;
  state.counters["dropped_per_fit"] = static_cast<double>(dropped) / fits;
}

void BM_ContextFit(benchmark::State& state) {
  const std::string* text = CorpusOrSkip(state, "text.txt");
  if (text == nullptr) return;
  const size_t count = static_cast<size_t>(state.range(0));
  RunContextFit(state, count, [&] { return TextContext(*text, count); }, false);
}
BENCHMARK(BM_ContextFit)->ArgName("groups")->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

// The same over folded JSON groups: the core and every selection are
// rendered compressed, each group through the pipeline once per fit.
void BM_DataContextFit(benchmark::State& state) {
  const json::Value* records = JsonCorpusOrSkip(state, "packages.json");
  if (records == nullptr) return;
  const size_t count = static_cast<size_t>(state.range(0));
  RunContextFit(state, count, [&] { return DataContext(*records, count); }, true);
}
BENCHMARK(BM_DataContextFit)->ArgName("groups")->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune::bench
