// Chat requests with many messages: the rendering keeps the payload and
// only the kept messages, and is checked by rendering again. The text
// stays at about 1 MiB while the messages grow from 64 to 511, so a cost
// that grows with the count is per-message work beyond copying the
// messages.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "fit/make_counter.h"
#include "fit/request_checks.h"
#include "request/provider_request.h"

namespace kestrune::bench {
namespace {

// A system message, then users and assistants taking turns over pieces of
// the text, the last one a user's; one caller group per message but that.
std::unique_ptr<PreparedRequest> Chat(const std::string& text, size_t count) {
  std::vector<std::string> pieces = Split(std::string_view(text).substr(0, 1 << 20), count);
  json::Array messages;
  std::vector<MessageGroup> groups;
  for (size_t i = 0; i < count; ++i) {
    const char* role = i == 0 ? "system" : (count - i) % 2 == 1 ? "user" : "assistant";
    messages.push_back(json::Value(json::Object{{"role", json::Value(role)},
                                                {"content", json::Value(std::move(pieces[i]))}}));
    if (i + 1 < count) groups.push_back({"turn-" + std::to_string(i), {i}, i == 0});
  }
  json::Value payload(json::Object{{"model", json::Value("gpt-4o-2024-08-06")},
                                   {"temperature", json::Value(0.2)},
                                   {"messages", json::Value(std::move(messages))}});
  auto request = PreparedRequest::New(std::move(payload), "Summarise the licence terms",
                                      std::move(groups), FitFormat::kOpenaiChat);
  return request.ok() ? std::move(request).value() : nullptr;
}

enum ChatPart { kRender, kValidate, kScan, kCount };

void BM_ChatStep(benchmark::State& state) {
  const std::string* text = CorpusOrSkip(state, "text.txt");
  if (text == nullptr) return;
  auto request = Chat(*text, static_cast<size_t>(state.range(0)));
  if (request == nullptr) return state.SkipWithError("chat refused");
  if (!request->selection_supported()) return state.SkipWithError("selection unsupported");

  // Every group but one optional one, a different one each time.
  std::vector<std::vector<std::string>> selections;
  const std::vector<SourceGroup>& groups = request->source_groups();
  for (size_t drop = 1; drop <= 16 && drop < groups.size(); ++drop) {
    std::vector<std::string> selection;
    for (size_t i = 0; i < groups.size(); ++i) {
      if (i != drop || groups[i].required) selection.push_back(groups[i].id);
    }
    selections.push_back(std::move(selection));
  }
  std::vector<RenderedRequest> renderings;
  for (const auto& selection : selections) {
    auto rendered = request->render(selection, false);
    if (!rendered.ok()) return state.SkipWithError("rendering failed");
    renderings.push_back(std::move(rendered).value());
  }
  auto made = make_counter("openai", "gpt-4o-2024-08-06");
  if (!made.ok()) return state.SkipWithError("no chat counter");
  TokenCounter& counter = **made;
  bool exact = false;
  size_t next = 0;
  for (auto _ : state) {
    const size_t at = next++ % selections.size();
    switch (state.range(1)) {
      case kRender: benchmark::DoNotOptimize(request->render(selections[at], false)); break;
      case kValidate:
        benchmark::DoNotOptimize(request->validate(renderings[at], selections[at]));
        break;
      case kScan: benchmark::DoNotOptimize(scan_rendered(renderings[at])); break;
      case kCount: {
        auto counted = counter.count(renderings[at]);
        exact = counted.ok() && counted->tokens.has_value();
        break;
      }
    }
  }
  if (state.range(1) == kCount) state.counters["counted"] = exact ? 1 : 0;
  state.counters["groups"] = static_cast<double>(groups.size());
}

void ChatArguments(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"messages", "render_validate_scan_count"});
  for (int part : {kRender, kValidate, kScan, kCount}) {
    for (int messages : {64, 128, 256, 511}) bench->Args({messages, part});
  }
}
BENCHMARK(BM_ChatStep)->Apply(ChatArguments)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrune::bench
