// The documents the engine benchmarks fit, read from the directory that
// bench/data/make_corpora.js writes ($KESTRUNE_BENCH_DATA, else
// /tmp/kestrune-bench-data), and the requests built from them.
//
// Each file is read once and then shared read-only. A missing file makes
// the benchmarks that need it skip with a message naming the generator.
#ifndef KESTRUNE_BENCH_FIT_CORPUS_H_
#define KESTRUNE_BENCH_FIT_CORPUS_H_

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fit/encoding_counter.h"
#include "json/value.h"

namespace kestrune::bench {

// The bytes of `name` in the data directory; empty when it cannot be read.
const std::string& CorpusFile(std::string_view name);

// CorpusFile(name), or nullptr after marking `state` skipped.
const std::string* CorpusOrSkip(benchmark::State& state, std::string_view name);

// The parsed JSON of a corpus file, or nullptr after marking `state` skipped.
const json::Value* JsonCorpusOrSkip(benchmark::State& state, std::string_view name);

// The built-in o200k_base counter; aborts when the encoding cannot load.
EncodingCounter& O200kCounter();

// The o200k_base counter, keeping how many counts it made and how long they
// took, so a fit's own time can be told from its counting time.
class TimedCounter final : public TokenCounter {
 public:
  std::string id() const override { return O200kCounter().id(); }
  FitResult<TokenCount> count(const RenderedRequest& rendered) override;

  uint64_t calls = 0;
  double seconds = 0;
};

// `text` cut into `pieces` runs of nearly equal size, each ending on a
// character boundary.
std::vector<std::string> Split(std::string_view text, size_t pieces);

inline void SetBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace kestrune::bench

#endif  // KESTRUNE_BENCH_FIT_CORPUS_H_
