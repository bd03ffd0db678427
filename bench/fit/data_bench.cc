// JSON data requests on record-style documents: the folded rendering's
// tokens against the compact JSON's, and the time of the compressed
// rendering and its proof (the rendering decoded back and compared with the
// snapshot) against one count of the document. The value dictionary and
// the field folding are also timed alone, on the deep document too.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>

#include "corpus.h"
#include "json/writer.h"
#include "request/data_request.h"
#include "transforms/json_dict.h"
#include "transforms/json_fold.h"

namespace kestrune::bench {
namespace {

constexpr std::string_view kDocuments[] = {"records.json", "packages.json", "events.json",
                                           "manifests.json", "deep.json", "deep_shared.json"};

std::unique_ptr<DataRequest> FoldedRequest(benchmark::State& state) {
  const std::string_view name = kDocuments[state.range(0)];
  state.SetLabel(std::string(name));
  const json::Value* value = JsonCorpusOrSkip(state, name);
  if (value == nullptr) return nullptr;
  auto request = DataRequest::New(*value, /*fold=*/true);
  if (!request.ok()) {
    const FitError error = request.error();
    state.SkipWithError(("data refused: kind " + std::to_string(static_cast<int>(error.kind)) +
                         " " + std::string(error.message))
                            .c_str());
    return nullptr;
  }
  return std::move(request).value();
}

RenderedRequest TextRendering(std::string text) {
  return RenderedRequest{{}, RenderedPayload::Text(std::move(text)), AccountingScope::kRenderedText,
                         FitFormat::kJsonData};
}

// One o200k_base count of the compact document: what the proof is held to.
void BM_DataCount(benchmark::State& state) {
  auto request = FoldedRequest(state);
  if (request == nullptr) return;
  const RenderedRequest compact = TextRendering(request->rendered(false)->text);
  uint64_t tokens = 0;
  for (auto _ : state) tokens = O200kCounter().count(compact)->tokens.value_or(0);
  state.counters["compact_bytes"] = static_cast<double>(compact.payload.text().size());
  state.counters["compact_tokens"] = static_cast<double>(tokens);
  SetBytes(state, compact.payload.text().size());
}

// The compressed rendering alone (the pipeline counts every candidate).
void BM_DataRendered(benchmark::State& state) {
  auto request = FoldedRequest(state);
  if (request == nullptr) return;
  const size_t compact_bytes = request->rendered(false)->text.size();
  size_t folded_bytes = 0;
  size_t transforms = 0;
  for (auto _ : state) {
    auto rendered = request->rendered(true);
    if (!rendered.ok()) return state.SkipWithError("rendering failed");
    folded_bytes = rendered->text.size();
    transforms = rendered->transforms.size();
  }
  state.counters["folded_bytes"] = static_cast<double>(folded_bytes);
  state.counters["applied_transforms"] = static_cast<double>(transforms);
  SetBytes(state, compact_bytes);
}

// The proof alone: decode, parse, check and compare with the snapshot.
void BM_DataValidate(benchmark::State& state) {
  auto request = FoldedRequest(state);
  if (request == nullptr) return;
  auto rendered = request->render({}, true);
  if (!rendered.ok()) return state.SkipWithError("rendering failed");
  for (auto _ : state) {
    if (!request->validate(*rendered, {}).ok()) return state.SkipWithError("proof failed");
  }
  SetBytes(state, request->rendered(false)->text.size());
}

// The whole compressed path a fit takes for its core rendering, and the
// tokens it saves.
void BM_DataRenderAndValidate(benchmark::State& state) {
  auto request = FoldedRequest(state);
  if (request == nullptr) return;
  const std::string compact = request->rendered(false)->text;
  for (auto _ : state) {
    auto rendered = request->render({}, true);
    if (!rendered.ok() || !request->validate(*rendered, {}).ok()) {
      return state.SkipWithError("rendering or proof failed");
    }
    benchmark::DoNotOptimize(rendered);
  }
  const uint64_t compact_tokens = O200kCounter().count(TextRendering(compact))->tokens.value_or(0);
  const uint64_t folded_tokens =
      O200kCounter().count(*request->render({}, true))->tokens.value_or(0);
  state.counters["compact_tokens"] = static_cast<double>(compact_tokens);
  state.counters["folded_tokens"] = static_cast<double>(folded_tokens);
  state.counters["folded_per_compact"] =
      static_cast<double>(folded_tokens) / static_cast<double>(compact_tokens);
  SetBytes(state, compact.size());
}

void BM_DictJson(benchmark::State& state) {
  auto request = FoldedRequest(state);
  if (request == nullptr) return;
  const std::string compact = request->rendered(false)->text;
  size_t out_bytes = 0;
  for (auto _ : state) {
    auto dict = json_dict::dict_json(compact);
    if (!dict.ok()) return state.SkipWithError("dict_json failed");
    out_bytes = dict->size();
  }
  state.counters["out_per_in_bytes"] =
      static_cast<double>(out_bytes) / static_cast<double>(compact.size());
  SetBytes(state, compact.size());
}

void BM_FoldJson(benchmark::State& state) {
  auto request = FoldedRequest(state);
  if (request == nullptr) return;
  const std::string compact = request->rendered(false)->text;
  size_t out_bytes = 0;
  for (auto _ : state) {
    auto folded = json_fold::fold_json(compact);
    if (!folded.ok()) return state.SkipWithError("fold_json failed");
    out_bytes = folded->size();
  }
  state.counters["out_per_in_bytes"] =
      static_cast<double>(out_bytes) / static_cast<double>(compact.size());
  SetBytes(state, compact.size());
}

void Documents(benchmark::internal::Benchmark* bench) {
  bench->ArgName("doc")->DenseRange(0, std::size(kDocuments) - 1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_DataCount)->Apply(Documents);
BENCHMARK(BM_DataRendered)->Apply(Documents);
BENCHMARK(BM_DataValidate)->Apply(Documents);
BENCHMARK(BM_DataRenderAndValidate)->Apply(Documents);
BENCHMARK(BM_DictJson)->Apply(Documents);
BENCHMARK(BM_FoldJson)->Apply(Documents);

}  // namespace
}  // namespace kestrune::bench
