// The documents the JSON benchmarks read and write.
//
// The large one is about 2 MiB of real JSON found on this machine (npm's own
// package files and the Debian ISO code tables), gathered into one top-level
// array at run time so that nothing large is committed. Each is built once,
// then shared read-only.
#ifndef KESTRUNE_BENCH_JSON_CORPUS_H_
#define KESTRUNE_BENCH_JSON_CORPUS_H_

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "json/value.h"

namespace kestrune::json {

// The large document's text. Falls back to repeating the committed sample
// when the machine has too little JSON of its own.
const std::string& BenchmarkDocument();

// The large document, read.
const Value& BenchmarkValue();

// The committed sample, about 2 KB: the size of options and receipts.
const std::string& SmallDocument();

// Reports `bytes` per iteration as the benchmark's throughput.
inline void SetBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["doc_bytes"] = static_cast<double>(bytes);
}

}  // namespace kestrune::json

#endif  // KESTRUNE_BENCH_JSON_CORPUS_H_
