// Count() throughput on ~2 MB texts, the first count after building, the
// conversion of the same texts from a JavaScript string's UTF-16 units,
// which the binding does on the JavaScript thread before every count, and
// the read of the count document around them, which the pool thread does.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/utf8.h"
#include "bench_texts.h"
#include "fit/count_input.h"
#include "json/value.h"
#include "json/writer.h"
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

std::u16string ToUtf16(const std::string& text) {
  std::u16string units;
  for (size_t at = 0; at < text.size();) {
    const DecodedCodePoint decoded = DecodeUtf8(text, at);
    at += decoded.length;
    char32_t code_point = decoded.code_point;
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      units += static_cast<char16_t>(0xD800 + (code_point >> 10));
      code_point = 0xDC00 + (code_point & 0x3FF);
    }
    units += static_cast<char16_t>(code_point);
  }
  return units;
}

void FromUtf16(benchmark::State& state, const std::string& (*text)()) {
  const std::u16string units = ToUtf16(text());
  auto bytes = std::make_unique<char[]>(units.size() * 3);
  for (auto _ : state) benchmark::DoNotOptimize(Utf16ToUtf8(units, bytes.get()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK_CAPTURE(FromUtf16, mixed, &Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FromUtf16, cjk, &Cjk)->Unit(benchmark::kMillisecond);

// The text as `count` receives it. Escaping code and JSON puts a reverse
// solidus every few dozen bytes, and those escapes are most of the read.
void ReadCountDocument(benchmark::State& state, const std::string& (*text)()) {
  const std::string document = R"({"format":"text","scope":"rendered_text","payload":)" +
                               json::ToCompact(json::Value(text())) + "}";
  for (auto _ : state) benchmark::DoNotOptimize(parse_count_input(document).ok());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}
BENCHMARK_CAPTURE(ReadCountDocument, mixed, &Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadCountDocument, cjk, &Cjk)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune::tokenizer
