// Log field folding, log compaction and diff compaction on 2 MiB of logs
// (and of diffs), beside one o200k_base count of the same text: each
// transform must cost well under a count.
//
// The text is the material of measure_text_transforms.sh when
// KESTRUNE_TEXT_MATERIAL names its work folder (logs/logs_2mib.log and
// diffs/*.diff), otherwise the small fixtures under tests/data repeated.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tokenizer/encoding.h"
#include "transforms/diff.h"
#include "transforms/log_fold.h"
#include "transforms/logs.h"

namespace kestrune {
namespace {

constexpr size_t kTextBytes = size_t{2} << 20;

// A file that cannot be read gives an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The files of `folder` (sorted) repeated up to kTextBytes, cut after a
// line feed.
std::string TwoMiBOf(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  // Throws if the folder does not exist. Subfolders are not entered.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the text the same from run to run.
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& file : files) all += ReadFile(file);
  // Without this return, a folder with no content would keep the loop below running for ever.
  if (all.empty()) return all;
  std::string text;
  while (text.size() < kTextBytes) text += all;
  text.resize(kTextBytes);
  // The cut at kTextBytes usually falls inside a line, and this drops the broken remainder. If
  // there is no line feed at all, npos + 1 is 0 and the text becomes empty.
  text.resize(text.rfind('\n') + 1);
  return text;
}

// With KESTRUNE_TEXT_MATERIAL set to "/work", the kind "logs" gives "/work/logs".
std::filesystem::path MaterialFolder(const char* kind) {
  if (const char* work = std::getenv("KESTRUNE_TEXT_MATERIAL")) {
    return std::filesystem::path(work) / kind;
  }
  return std::filesystem::path(KESTRUNE_TEST_DATA) / kind;
}

const std::string& Logs() {
  // Loaded once and never freed, so the reference stays valid until the process ends.
  static const std::string* text = [] {
    const auto material = MaterialFolder("logs") / "logs_2mib.log";
    // A prepared log is used as it stands, neither repeated nor cut; only the fixtures go through
    // TwoMiBOf.
    if (std::filesystem::exists(material)) return new std::string(ReadFile(material));
    return new std::string(TwoMiBOf(MaterialFolder("logs")));
  }();
  return *text;
}

const std::string& Diffs() {
  static const std::string* text = new std::string(TwoMiBOf(MaterialFolder("diffs")));
  return *text;
}

// The rate is always based on the original text, even where a benchmark reads the folded form, so
// all the figures for one text can be compared directly.
void Report(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_CountO200k(benchmark::State& state) {
  auto encoding = tokenizer::Encoding::Build(tokenizer::EncodingId::kO200kBase);
  if (!encoding.ok()) {
    // The build error becomes the message of the skipped run.
    state.SkipWithError(encoding.error().c_str());
    return;
  }
  // Argument 0 counts the logs, the yardstick for the log benchmarks, and 1 the diffs, the
  // yardstick for BM_CompactDiff.
  const std::string& text = state.range(0) == 0 ? Logs() : Diffs();
  for (auto _ : state) benchmark::DoNotOptimize((*encoding)->Count(text));
  Report(state, text);
}
// Registration passes only numbers, so no material is read until a benchmark that needs it runs.
BENCHMARK(BM_CountO200k)->Arg(0)->Arg(1)->ArgName("diffs")->Unit(benchmark::kMillisecond);

void BM_FoldLog(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(log_fold::fold_log(Logs()));
  Report(state, Logs());
}
BENCHMARK(BM_FoldLog)->Unit(benchmark::kMillisecond);

void BM_UnfoldLog(benchmark::State& state) {
  // Folded before the loop, so only the decoding is timed.
  const std::string folded = log_fold::fold_log(Logs());
  for (auto _ : state) benchmark::DoNotOptimize(log_fold::unfold_log(folded));
  Report(state, Logs());
}
BENCHMARK(BM_UnfoldLog)->Unit(benchmark::kMillisecond);

void BM_LogFoldRoundTrip(benchmark::State& state) {
  // Prepared once, so the time covers the check alone and not the folding that a caller would do
  // first.
  const std::string folded = log_fold::fold_log(Logs());
  for (auto _ : state) benchmark::DoNotOptimize(log_fold::round_trips(Logs(), folded));
  Report(state, Logs());
}
BENCHMARK(BM_LogFoldRoundTrip)->Unit(benchmark::kMillisecond);

void BM_CompactLog(benchmark::State& state) {
  // The argument becomes the second parameter of compact, so both modes are timed on the same
  // logs.
  const bool strip = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(logs::compact(Logs(), strip));
  Report(state, Logs());
}
BENCHMARK(BM_CompactLog)->Arg(0)->Arg(1)->ArgName("strip")->Unit(benchmark::kMillisecond);

void BM_CompactDiff(benchmark::State& state) {
  // Both modes run on the same diffs, with 1 passing true to compact_diff and 0 passing false.
  const bool keep = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(diff::compact_diff(Diffs(), keep));
  Report(state, Diffs());
}
BENCHMARK(BM_CompactDiff)->Arg(1)->Arg(0)->ArgName("keep")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune
