// The TOON encoder and decoder, and the verified encode_toon of the codec,
// on about 2 MiB of records: the package metadata documents under the
// project's node_modules and /usr/lib/node_modules flattened into uniform rows (name, version,
// license, description, dependency count) repeated to size, which is the
// tabular shape TOON is for, and the same metadata as nested documents.
//
//   transforms_bench --benchmark_filter=Toon
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compress/codec.h"
#include "compress/toon_decoder.h"
#include "compress/toon_encoder.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace kestrune {
namespace {

// Gathers the package.json documents found on this machine and times the TOON codec on two JSON
// values made from them. Packages() reads and parses the files; Records() reduces each document to
// a flat row while Documents() keeps it whole, and both pass through ToSize(), which repeats the
// items up to this limit. Both values are function statics, so the files are read on the first
// call and before a timing loop starts. Encode() and Decode() then run one codec direction over
// whichever value the benchmark hands them.
constexpr size_t kDocumentBytes = size_t{2} << 20;

std::vector<json::Value> Packages() {
  std::vector<std::filesystem::path> files;
  for (const char* root : {KESTRUNE_TEST_DATA "/../../node_modules", "/usr/lib/node_modules"}) {
    std::error_code error;
    // A missing root sets `error`, so the loop is skipped and the other root still counts; an
    // error during the walk ends only that root.
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().filename() == "package.json") files.push_back(it->path());
    }
  }
  // Directory iteration order is unspecified; sorting keeps the row ids and the point where
  // ToSize() stops the same from run to run.
  std::sort(files.begin(), files.end());
  std::vector<json::Value> values;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto value = json::Read(text.str());
    // Files that cannot be read or parsed are dropped silently. Non-objects go too, because Row()
    // looks up members by key.
    if (value.ok() && value.value().is_object()) values.push_back(std::move(value).value());
  }
  return values;
}

// A missing or non-string member becomes an empty string, so a license given as an object still
// leaves the column holding strings only.
std::string Text(const json::Value* value) {
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

// Every row has the same six keys in the same order, whatever the package lacks; that uniformity
// makes the array tabular.
json::Value Row(const json::Value& package, uint64_t id) {
  const json::Value* dependencies = package.find("dependencies");
  json::Object row;
  row.push_back({"id", json::Value(id)});
  row.push_back({"name", json::Value(Text(package.find("name")))});
  row.push_back({"version", json::Value(Text(package.find("version")))});
  row.push_back({"license", json::Value(Text(package.find("license")))});
  row.push_back({"description", json::Value(Text(package.find("description")))});
  row.push_back({"dependencies", json::Value(static_cast<uint64_t>(
                                     dependencies != nullptr && dependencies->is_object()
                                         ? dependencies->as_object().size()
                                         : 0))});
  return json::Value(std::move(row));
}

json::Value ToSize(const std::vector<json::Value>& items) {
  json::Array array;
  // Starts at 2 for the array's brackets, and each item adds its compact length plus one for a
  // comma: items of 10 and 20 bytes give 2 + 11 + 21 = 34. The "items" wrapper is not counted.
  size_t size = 2;
  // With no items the loop never runs and the array stays empty; otherwise the size grows each
  // round until the next item would pass the limit.
  for (size_t i = 0; !items.empty(); ++i) {
    size_t add = json::ToCompact(items[i % items.size()]).size() + 1;
    if (size + add > kDocumentBytes) break;
    size += add;
    array.push_back(items[i % items.size()]);
  }
  json::Object root;
  root.push_back({"items", json::Value(std::move(array))});
  return json::Value(std::move(root));
}

const json::Value& Records() {
  static const json::Value value = [] {
    std::vector<json::Value> rows;
    uint64_t id = 0;
    // Ids are given before ToSize() repeats the rows, so with 100 packages the 101st row has id 0
    // again.
    for (const json::Value& package : Packages()) rows.push_back(Row(package, id++));
    return ToSize(rows);
  }();
  return value;
}

const json::Value& Documents() {
  static const json::Value value = ToSize(Packages());
  return value;
}

void Encode(benchmark::State& state, const json::Value& value) {
  // Throughput is measured against the compact JSON size, taken outside the timed loop, whereas
  // Decode() uses the TOON size; the two rates therefore have different bases.
  const size_t bytes = json::ToCompact(value).size();
  size_t output = 0;
  for (auto _ : state) {
    auto text = toon::Encode(value);
    output = text.value().size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.counters["toon_bytes"] = static_cast<double>(output);
}

void Decode(benchmark::State& state, const json::Value& value) {
  // Encoded once before timing, so only decoding is measured.
  const std::string text = toon::Encode(value).value();
  for (auto _ : state) {
    auto decoded = toon::Decode(text);
    if (!decoded.ok()) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ToonEncode_Records(benchmark::State& state) { Encode(state, Records()); }
void BM_ToonEncode_Documents(benchmark::State& state) { Encode(state, Documents()); }
void BM_ToonDecode_Records(benchmark::State& state) { Decode(state, Records()); }
void BM_ToonDecode_Documents(benchmark::State& state) { Decode(state, Documents()); }

// Parse, encode, decode again and compare: what the pipeline's TOON step pays.
void BM_ToonEncodeVerified_Records(benchmark::State& state) {
  // Serialised outside the loop. Its size is also the base Encode() uses for the same records, so
  // the two rates can be compared directly.
  const std::string json_text = json::ToCompact(Records());
  for (auto _ : state) {
    auto text = codec::encode_toon(json_text);
    if (!text.ok()) {
      state.SkipWithError("encode_toon failed");
      return;
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json_text.size()));
}

BENCHMARK(BM_ToonEncode_Records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToonEncode_Documents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToonDecode_Records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToonDecode_Documents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToonEncodeVerified_Records)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune
