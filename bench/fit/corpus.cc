/*
 * Loads and caches benchmark inputs for the life of the process, and supplies the shared token
 * counter and text splitter. A lookup goes from raw bytes to a skip check to parsed JSON, each
 * stage handing out pointers into maps that are never freed. One mutex guards both maps.
 */
#include "corpus.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "json/reader.h"

namespace kestrune::bench {
namespace {

std::string DataDirectory() {
  const char* configured = std::getenv("KESTRUNE_BENCH_DATA");
  return configured != nullptr && *configured != '\0' ? configured : "/tmp/kestrune-bench-data";
}

std::mutex& CorpusLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

const std::string& CorpusFile(std::string_view name) {
  static auto* files = new std::map<std::string, std::string, std::less<>>();
  std::lock_guard<std::mutex> hold(CorpusLock());
  // A failed read is cached too, as an empty string, so a file written later in the same run isn't
  // noticed.
  if (auto found = files->find(name); found != files->end()) return found->second;
  std::ifstream in(DataDirectory() + "/" + std::string(name), std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  // Map nodes don't move on insertion, so the reference stays valid after the lock is released.
  return files->emplace(std::string(name), bytes.str()).first->second;
}

const std::string* CorpusOrSkip(benchmark::State& state, std::string_view name) {
  const std::string& bytes = CorpusFile(name);
  if (bytes.empty()) {
    state.SkipWithError(("no " + std::string(name) + " in " + DataDirectory() +
                         ": run node bench/data/make_corpora.js")
                            .c_str());
    return nullptr;
  }
  return &bytes;
}

const json::Value* JsonCorpusOrSkip(benchmark::State& state, std::string_view name) {
  static auto* values = new std::map<std::string, json::Value, std::less<>>();
  const std::string* bytes = CorpusOrSkip(state, name);
  if (bytes == nullptr) return nullptr;
  // Taken only after CorpusOrSkip returns, since CorpusFile locks this same non-recursive mutex.
  std::lock_guard<std::mutex> hold(CorpusLock());
  if (auto found = values->find(name); found != values->end()) return &found->second;
  auto value = json::Read(*bytes);
  if (!value.ok()) {
    state.SkipWithError(("cannot read " + std::string(name) + " as JSON").c_str());
    return nullptr;
  }
  return &values->emplace(std::string(name), std::move(value).value()).first->second;
}

EncodingCounter& O200kCounter() {
  static EncodingCounter* counter = [] {
    auto made = EncodingCounter::New("o200k_base");
    if (!made.ok()) {
      std::fprintf(stderr, "o200k_base is unavailable\n");
      std::abort();
    }
    return std::move(made).value().release();
  }();
  return *counter;
}

FitResult<TokenCount> TimedCounter::count(const RenderedRequest& rendered) {
  const auto start = std::chrono::steady_clock::now();
  // Failed counts add to the time and calls as well.
  FitResult<TokenCount> counted = O200kCounter().count(rendered);
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ++calls;
  return counted;
}

std::vector<std::string> Split(std::string_view text, size_t pieces) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 1; i <= pieces; ++i) {
    // Ten bytes in three pieces end at 3, 6 and 10; an end inside a UTF-8 character then moves
    // forward past its continuation bytes.
    size_t end = i == pieces ? text.size() : text.size() * i / pieces;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    // Pieces can be empty when the text is short, but their number always equals `pieces`.
    out.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

}  // namespace kestrune::bench
