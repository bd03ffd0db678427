// Pruning a ~2 MiB document with large arrays, one pass and the whole
// search the pipeline runs, beside one o200k_base count of the same
// document (the unit the figures are quoted in); and storing batches.
//
//   retrieval_bench --benchmark_filter='Count|Prune|Lossy'
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "compress/optional_stages.h"
#include "compress/pipeline.h"
#include "json/writer.h"
#include "retrieval/retrieval_store.h"
#include "tokenizer/bundled_encoding.h"
#include "transforms/json_prune.h"

namespace kestrune {
namespace {

const TokenEstimator& O200k() {
  static const auto estimator = bundled_encoding("o200k_base").value();
  return *estimator;
}

// Three shapes of records in two arrays, with a few failures and outliers,
// grown until the document reaches `bytes`.
std::string Document(size_t bytes) {
  std::string events = "[", checks = "[";
  for (int i = 0; events.size() + checks.size() < bytes; ++i) {
    std::string record;
    switch (i % 3) {
      case 0:
        record = R"({"id":)" + std::to_string(i) + R"(,"status":)" + (i % 97 == 0 ? "503" : "200") +
                 R"(,"latency_ms":)" + std::to_string(i % 89 == 0 ? 9000 : 120 + i % 40) +
                 R"(,"path":"/api/v2/orders/)" + std::to_string(i * 7919 % 100000) +
                 R"(","agent":"checkout-service build 4.2.)" + std::to_string(i % 13) + "\"}";
        break;
      case 1:
        record = R"({"id":)" + std::to_string(i) + R"(,"ok":)" + (i % 61 == 0 ? "false" : "true") +
                 R"(,"message":"reconciled ledger batch )" + std::to_string(i) +
                 R"( against the upstream snapshot without differences"})";
        break;
      default:
        record = R"({"id":)" + std::to_string(i) + R"(,"retries":)" + std::to_string(i % 53 == 0) +
                 R"(,"queue":"billing-)" + std::to_string(i % 5) +
                 R"(","note":"message acknowledged by consumer group after delivery"})";
    }
    // Long enough that most records cost more tokens than their marker.
    record.insert(record.size() - 1, R"(,"detail":"request )" + std::to_string(i) +
                                         R"( passed the gateway, the rate limiter and the fraud )"
                                         R"(screen, then reached the order store on shard )" +
                                         std::to_string(i % 16) +
                                         R"( and returned within budget")");
    std::string& target = i % 4 == 0 ? checks : events;
    if (target.size() > 1) target += ',';
    target += record;
  }
  return R"({"service":"checkout","events":)" + events + R"(],"checks":)" + checks + "]}";
}

const std::string& TwoMiB() {
  static const std::string document = Document(2 << 20);
  return document;
}

void CountDocument(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(O200k().count_bytes(TwoMiB()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TwoMiB().size()));
}
BENCHMARK(CountDocument)->Unit(benchmark::kMillisecond);

// One prune at one keep ratio, from the bytes: what `prune` costs alone.
void PruneOnePass(benchmark::State& state) {
  const std::string document = Document(static_cast<size_t>(state.range(0)));
  const json_prune::LossyOptions options{{}, "bench", 0.3};
  size_t dropped = 0;
  for (auto _ : state) {
    auto outcome = json_prune::prune(document, O200k(), options);
    if (!outcome.ok() || !outcome->has_value()) {
      state.SkipWithError("nothing pruned");
      return;
    }
    dropped = (*outcome)->dropped.size();
  }
  state.counters["dropped"] = static_cast<double>(dropped);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}
BENCHMARK(PruneOnePass)->Arg(512 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

// One pass again, with the plan already made: what each search round adds.
void PruneRunOnly(benchmark::State& state) {
  auto plan = json_prune::PrunePlan::Prepare(TwoMiB(), O200k(), {{}, "bench", 0.3});
  for (auto _ : state) {
    auto outcome = plan->Run(0.65);
    if (!outcome) {
      state.SkipWithError("nothing pruned");
      return;
    }
    benchmark::DoNotOptimize(O200k().count_bytes(json::ToCompact(outcome->value)));
  }
}
BENCHMARK(PruneRunOnly)->Unit(benchmark::kMillisecond);

// The whole lossy pipeline with a target that makes it search all 12
// rounds, storing into a process-local store.
void LossyPipelineSearch(benchmark::State& state) {
  CompressionPolicyBuilder builder;
  builder.lossy(true).in_memory_retrieval(true);
  CompressionPolicy policy = builder.build().value();
  // A target between the deepest pruning and what the folds reach alone,
  // so the run prunes, searches all rounds and applies the result.
  const uint64_t deepest =
      compress_with_estimator({TwoMiB(), ContentKind::kJson}, policy, O200k())->report.final_tokens;
  CompressionPolicy lossless = policy;
  lossless.lossy = false;
  const uint64_t folded = compress_with_estimator({TwoMiB(), ContentKind::kJson}, lossless, O200k())
                              ->report.final_tokens;
  policy.target_tokens = deepest + (folded - deepest) / 2;
  bool applied = false;
  for (auto _ : state) {
    auto out = compress_with_estimator({TwoMiB(), ContentKind::kJson}, policy, O200k());
    applied = out.ok() && out->report.pruning && out->report.pruning->applied;
  }
  if (!applied) state.SkipWithError("pruning was not applied");
}
BENCHMARK(LossyPipelineSearch)->Unit(benchmark::kMillisecond);

// Storing a batch of distinct elements into a fresh filesystem root:
// two fsync'ed files and a directory flush per item.
void StoreBatchOnDisk(benchmark::State& state) {
  std::vector<std::string> payloads;
  for (int i = 0; i < state.range(0); ++i)
    payloads.push_back(R"({"id":)" + std::to_string(i) + R"(,"note":"stored element"})");
  std::vector<StoreItem> items;
  for (const std::string& payload : payloads) items.push_back({payload, "bench", 604800});
  const std::string base =
      (std::filesystem::temp_directory_path() / "kestrune-bench-XXXXXX").string();
  for (auto _ : state) {
    state.PauseTiming();
    std::string root = base;
    ::mkdtemp(root.data());
    auto store = RetrievalStore::open("filesystem", root, "sha256");
    state.ResumeTiming();
    benchmark::DoNotOptimize(store->store_batch_within(items, std::nullopt).ok());
    state.PauseTiming();
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(StoreBatchOnDisk)->Arg(256)->Unit(benchmark::kMillisecond);

void StoreBatchInMemory(benchmark::State& state) {
  std::vector<std::string> payloads;
  for (int i = 0; i < state.range(0); ++i)
    payloads.push_back(R"({"id":)" + std::to_string(i) + R"(,"note":"stored element"})");
  std::vector<StoreItem> items;
  for (const std::string& payload : payloads) items.push_back({payload, "bench", 604800});
  RetrievalStore store = RetrievalStore::memory();
  for (auto _ : state) benchmark::DoNotOptimize(store.store_batch_within(items, 1 << 30).ok());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(StoreBatchInMemory)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune
