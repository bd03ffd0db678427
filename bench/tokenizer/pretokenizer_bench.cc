// Pre-tokeniser throughput on the corpus texts of tests/data/pretokenizer,
// each repeated to about 1 MiB so that the loop, not the set-up, is timed.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "tokenizer/pretokenizer.h"

namespace kestrune::tokenizer {
namespace {

// A missing file gives an empty result, which Split tests for. Copies are joined without a
// separator, so a piece may span the seam between two of them.
std::string Corpus(const char* name) {
  std::ifstream file(std::string(KESTRUNE_TEST_DATA) + "/pretokenizer/" + name);
  std::stringstream contents;
  contents << file.rdbuf();
  const std::string one = contents.str();
  std::string text;
  while (!one.empty() && text.size() < (1 << 20)) text += one;
  return text;
}

using NextPiece = size_t (*)(std::string_view, size_t);

// `next` returns the length of the piece that starts at a position. It must be above zero before
// the end of the text, or the inner loop would not finish.
void Split(benchmark::State& state, NextPiece next, const char* name) {
  const std::string text = Corpus(name);
  if (text.empty()) {
    state.SkipWithError("corpus file missing");
    // SkipWithError only marks the run as failed and does not leave the function.
    return;
  }
  size_t pieces = 0;
  for (auto _ : state) {
    // Reset for each pass, so the count left after the loop is that of one pass and not of all
    // iterations.
    pieces = 0;
    for (size_t pos = 0; pos < text.size(); ++pieces) pos += next(text, pos);
    benchmark::DoNotOptimize(pieces);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // The average piece length: 1,048,576 bytes in 262,144 pieces would give 4.
  state.counters["bytes_per_piece"] = static_cast<double>(text.size()) / static_cast<double>(pieces);
}

BENCHMARK_CAPTURE(Split, o200k_english, NextPieceO200k, "english.txt");
BENCHMARK_CAPTURE(Split, o200k_code, NextPieceO200k, "code.txt");
BENCHMARK_CAPTURE(Split, o200k_json, NextPieceO200k, "json.txt");
BENCHMARK_CAPTURE(Split, o200k_cjk, NextPieceO200k, "cjk.txt");
BENCHMARK_CAPTURE(Split, o200k_mixed_scripts, NextPieceO200k, "mixed.txt");
BENCHMARK_CAPTURE(Split, cl100k_english, NextPieceCl100k, "english.txt");
BENCHMARK_CAPTURE(Split, cl100k_code, NextPieceCl100k, "code.txt");
BENCHMARK_CAPTURE(Split, cl100k_json, NextPieceCl100k, "json.txt");
BENCHMARK_CAPTURE(Split, cl100k_cjk, NextPieceCl100k, "cjk.txt");
BENCHMARK_CAPTURE(Split, cl100k_mixed_scripts, NextPieceCl100k, "mixed.txt");

}  // namespace
}  // namespace kestrune::tokenizer
