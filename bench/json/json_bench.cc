// The hand-written reader and writer on the benchmark documents.
//
// Run: json_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <string>

#include "corpus.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kestrune::json {
namespace {

void BM_ReadHandWritten(benchmark::State& state) {
  const std::string& text = BenchmarkDocument();
  for (auto _ : state) {
    auto value = Read(text);
    if (!value.ok()) state.SkipWithError("read failed");
    // Nothing else uses the parsed value, so this keeps the compiler from removing the work.
    // Freeing the value at the end of each iteration is timed too.
    benchmark::DoNotOptimize(value);
  }
  SetBytes(state, text.size());
}
BENCHMARK(BM_ReadHandWritten);

void BM_ReadHandWrittenLastWins(benchmark::State& state) {
  const std::string& text = BenchmarkDocument();
  for (auto _ : state) {
    // Same text and loop as BM_ReadHandWritten; only the duplicate-key option differs, so the gap
    // between the two is the cost of that policy.
    auto value = Read(text, {.duplicate_keys = DuplicateKeys::kLastWins});
    if (!value.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
  SetBytes(state, text.size());
}
BENCHMARK(BM_ReadHandWrittenLastWins);

void BM_ReadSmallHandWritten(benchmark::State& state) {
  const std::string& text = SmallDocument();
  for (auto _ : state) {
    auto value = Read(text);
    if (!value.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
  SetBytes(state, text.size());
}
BENCHMARK(BM_ReadSmallHandWritten);

void BM_WriteCompactHandWritten(benchmark::State& state) {
  // Fetched before the loop, so neither building the corpus nor parsing it is timed.
  const Value& value = BenchmarkValue();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = ToCompact(value);
    // Throughput counts the bytes written, not those of the source text, whose files bring their
    // own whitespace.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  SetBytes(state, bytes);
}
BENCHMARK(BM_WriteCompactHandWritten);

void BM_WritePrettyHandWritten(benchmark::State& state) {
  const Value& value = BenchmarkValue();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = ToPretty(value);
    // The size differs from the compact form's, so compare the two by time rather than by bytes
    // per second.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  SetBytes(state, bytes);
}
BENCHMARK(BM_WritePrettyHandWritten);

// Appending into a string that already has the room: the writer's own cost,
// without the growth of a fresh 2 MiB string on every call.
void BM_AppendCompactReusedHandWritten(benchmark::State& state) {
  const Value& value = BenchmarkValue();
  std::string out;
  for (auto _ : state) {
    // Clearing at the start of an iteration leaves the last output in place for the size reported
    // after the loop.
    out.clear();
    AppendCompact(value, &out);
    benchmark::DoNotOptimize(out);
  }
  SetBytes(state, out.size());
}
BENCHMARK(BM_AppendCompactReusedHandWritten);

}  // namespace
}  // namespace kestrune::json
