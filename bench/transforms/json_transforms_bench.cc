// The JSON transforms on a realistic 2 MiB document: the package metadata
// (package.json and package-lock.json) found under the project's
// node_modules and /usr/lib/node_modules, read in sorted path order and
// gathered into one array until it holds 2 MiB, later rounds standing for
// later releases (only "version" differs), as in registry metadata. A second document puts the
// same material along a chain of nested objects 60 deep, the worst case for
// the value dictionary, which looks at every subtree's text.
//
//   transforms_bench --benchmark_filter=Json
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "transforms/json_dict.h"
#include "transforms/json_fold.h"
#include "transforms/json_minify.h"

namespace kestrune {
namespace {

constexpr size_t kDocumentBytes = size_t{2} << 20;

std::vector<json::Value> PackageMetadata() {
  std::vector<std::filesystem::path> files;
  files.push_back(KESTRUNE_TEST_DATA "/../../package-lock.json");
  for (const char* root : {KESTRUNE_TEST_DATA "/../../node_modules", "/usr/lib/node_modules"}) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      std::string name = it->path().filename().string();
      if (name == "package.json" || name == "package-lock.json") files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<json::Value> values;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto value = json::Read(text.str());
    if (value.ok()) values.push_back(std::move(value).value());
  }
  return values;
}

// Copy `copy` of a package document stands for another release of the
// package, as in registry metadata: only its version differs.
json::Value Release(const json::Value& document, size_t copy) {
  json::Value release = document;
  if (copy == 0 || !release.is_object()) return release;
  std::string suffix = "-r" + std::to_string(copy);
  if (json::Value* version = release.find("version"); version != nullptr && version->is_string()) {
    version->as_string() += suffix;
  } else {
    release.as_object().push_back({"release", json::Value(suffix)});
  }
  return release;
}

// Appends releases of `values`, in turn from `next`, while the compact
// text stays within `bytes`; `next` ends at the first one left out.
void Fill(json::Array& into, const std::vector<json::Value>& values, size_t bytes, size_t& next) {
  size_t size = 2;
  for (; !values.empty(); ++next) {
    json::Value release = Release(values[next % values.size()], next / values.size());
    size_t add = json::ToCompact(release).size() + 1;
    if (size + add > bytes) break;
    size += add;
    into.push_back(std::move(release));
  }
}

const std::string& FlatDocument() {
  static const std::string text = [] {
    json::Array docs;
    size_t next = 0;
    Fill(docs, PackageMetadata(), kDocumentBytes, next);
    return json::ToCompact(json::Value(std::move(docs)));
  }();
  return text;
}

const std::string& DeepDocument() {
  static const std::string text = [] {
    constexpr int kDepth = 60;
    std::vector<json::Value> metadata = PackageMetadata();
    json::Value chain(json::Object{});
    size_t next = 0;
    for (int level = 0; level < kDepth; ++level) {
      json::Array docs;
      Fill(docs, metadata, kDocumentBytes / (kDepth + 4), next);
      json::Object node;
      node.push_back({"level", json::Value(static_cast<uint64_t>(level))});
      node.push_back({"docs", json::Value(std::move(docs))});
      node.push_back({"next", std::move(chain)});
      chain = json::Value(std::move(node));
    }
    return json::ToCompact(chain);
  }();
  return text;
}

void Run(benchmark::State& state, const std::string& input,
         Result<std::string, JsonTransformError> (*transform)(std::string_view)) {
  size_t output = 0;
  for (auto _ : state) {
    auto result = transform(input);
    if (!result.ok()) {
      state.SkipWithError("transform failed");
      return;
    }
    output = result.value().size();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  state.counters["input_bytes"] = static_cast<double>(input.size());
  state.counters["output_bytes"] = static_cast<double>(output);
}

void BM_JsonDict_Flat(benchmark::State& state) { Run(state, FlatDocument(), json_dict::dict_json); }
void BM_JsonDict_Deep(benchmark::State& state) { Run(state, DeepDocument(), json_dict::dict_json); }
void BM_JsonFold_Flat(benchmark::State& state) { Run(state, FlatDocument(), json_fold::fold_json); }
void BM_JsonMinify_Flat(benchmark::State& state) { Run(state, FlatDocument(), minify_json); }

void BM_JsonUndict_Flat(benchmark::State& state) {
  static const std::string dicted = json_dict::dict_json(FlatDocument()).value();
  Run(state, dicted, json_dict::undict_json);
}

void BM_JsonDictRoundTrip_Flat(benchmark::State& state) {
  static const std::string dicted = json_dict::dict_json(FlatDocument()).value();
  for (auto _ : state) benchmark::DoNotOptimize(json_dict::round_trips(FlatDocument(), dicted));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FlatDocument().size()));
}

// The counting pass done literally, one serialisation per subtree, for
// comparison with dict_json's single bottom-up serialisation.
void CountLiterally(const json::Value& value, std::unordered_map<std::string, uint32_t>& counts) {
  if (!value.is_string() && !value.is_array() && !value.is_object()) return;
  std::string text = json::ToCompact(value);
  if (text.size() >= json_dict::kMinDictableBytes) ++counts[std::move(text)];
  if (value.is_array()) {
    for (const json::Value& element : value.as_array()) CountLiterally(element, counts);
  } else if (value.is_object()) {
    for (const json::Member& member : value.as_object()) CountLiterally(member.value, counts);
  }
}

void BM_JsonDictLiteralCountOnly_Deep(benchmark::State& state) {
  const json::Value value = json::Read(DeepDocument()).value();
  for (auto _ : state) {
    std::unordered_map<std::string, uint32_t> counts;
    CountLiterally(value, counts);
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DeepDocument().size()));
}

BENCHMARK(BM_JsonDict_Flat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonDict_Deep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonDictLiteralCountOnly_Deep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonUndict_Flat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonDictRoundTrip_Flat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonFold_Flat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonMinify_Flat)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune
