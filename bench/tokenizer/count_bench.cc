// Count() throughput on ~2 MB texts, and the first count after building.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_texts.h"
#include "tokenizer/encoding.h"

namespace kestrune::tokenizer {
namespace {

const Encoding& Get(EncodingId id) {
  static const auto* o200k = Encoding::Build(EncodingId::kO200kBase).value().release();
  static const auto* cl100k = Encoding::Build(EncodingId::kCl100kBase).value().release();
  return id == EncodingId::kO200kBase ? *o200k : *cl100k;
}

const std::string& Mixed() {
  static const std::string text = bench::MixedText();
  return text;
}

const std::string& Cjk() {
  static const std::string text = bench::CjkText();
  return text;
}

void Count(benchmark::State& state, EncodingId id, const std::string& (*text)()) {
  const Encoding& encoding = Get(id);
  size_t tokens = 0;
  for (auto _ : state) {
    tokens = encoding.Count(text());
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}

BENCHMARK_CAPTURE(Count, o200k_mixed, EncodingId::kO200kBase, &Mixed)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Count, cl100k_mixed, EncodingId::kCl100kBase, &Mixed)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Count, o200k_cjk, EncodingId::kO200kBase, &Cjk)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Count, cl100k_cjk, EncodingId::kCl100kBase, &Cjk)->Unit(benchmark::kMillisecond);

// Build plus one short count: the latency a first caller sees.
void BuildAndFirstCount(benchmark::State& state) {
  for (auto _ : state) {
    auto encoding = Encoding::Build(EncodingId::kO200kBase);
    benchmark::DoNotOptimize(encoding.value()->Count("hello world"));
  }
}
BENCHMARK(BuildAndFirstCount)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrune::tokenizer
