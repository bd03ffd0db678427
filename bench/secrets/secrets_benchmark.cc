// Throughput of contains_secret and redact on 2 MiB of clean prose, code and
// JSON, and on adversarial runs of pattern fragments; with RE2 available, the
// same patterns in RE2 for comparison.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "secrets/secrets.h"

#if KESTRUNE_BENCH_RE2
#include <re2/re2.h>
#endif

namespace kestrune {
namespace {

// A ceiling for Repeat, which stops short of it, and the exact length of Prose: 2,097,152 bytes.
constexpr size_t kSize = 2 * 1024 * 1024;

// Whole pieces only, so that multi-byte characters stay intact.
std::string Repeat(const std::string& piece) {
  // The size test comes before the append, so the result never passes kSize and falls short by
  // less than one piece: "eyJ" fits 699,050 times, for 2,097,150 bytes. An empty piece would loop
  // for ever, and a piece longer than kSize gives an empty string.
  std::string out;
  while (out.size() + piece.size() <= kSize) out += piece;
  return out;
}

std::string Prose() {
  // Several words begin like a secret and then break off: "bearer." has a full stop where white
  // space must follow, "https" never gets its "://", and "ask" is not followed by a hyphen. They
  // exercise the candidate checks without producing a match.
  static const char* const kWords[] = {
      "the", "be", "to", "of", "and", "a", "in", "that", "have", "it", "for", "not", "on", "with",
      "he", "as", "you", "do", "at", "this", "but", "his", "by", "from", "they", "we", "say", "her",
      "she", "or", "an", "will", "my", "one", "all", "would", "there", "their", "what", "so",
      "beautiful", "bear", "beat", "because", "best", "ask", "keys", "https", "Bearing", "Beatrice",
      "teatime", "eye", "skill", "Akira", "AKA", "http", "season", "sketch", "heather", "bearer."};
  // The fixed seed and the standard's exact definition of mt19937 give the same text on every run.
  // Taking remainders keeps it so across standard libraries, which a distribution class would not
  // guarantee.
  std::mt19937 rng(7);
  std::string out;
  while (out.size() < kSize) {
    out += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    out += rng() % 12 == 0 ? ".\n" : " ";
  }
  // The last word may be cut short. The words are all ASCII, so no character is split.
  out.resize(kSize);
  return out;
}

// Near misses in source form: "Bearer" is followed by a quote, and the URL reaches a slash before
// any colon that could start a password.
std::string Code() {
  return Repeat(
      "// See https://example.com/docs/setup for the keys this reads.\n"
      "static int parse_header(const char* s, size_t n) {\n"
      "  if (n < 7 || memcmp(s, \"Bearer\", 6) != 0) return -1;\n"
      "  for (size_t i = 0; i < n; ++i) { skip_space(&s[i]); eye += s[i] == 'e'; }\n"
      "  return shared_key_index(\"AKIdo\", bearer_state, http_status);\n}\n");
}

// Near misses in data form: "ask-me" holds "sk-" but only two of the 20 characters a key needs,
// and the @ belongs to an e-mail address outside any URL.
std::string Json() {
  return Repeat(
      "{\"id\":12345,\"name\":\"Beatrice Skelton\",\"email\":\"bea@example.com\",\"tags\":[\"sketch\","
      "\"heather\",\"eyes\"],\"url\":\"https://example.org/a/b?c=d\",\"active\":true,\"score\":0.875,"
      "\"address\":{\"street\":\"12 Bearing Lane\",\"city\":\"Skagen\"},\"note\":\"ask-me later\"},\n");
}

struct Corpus {
  const char* name;
  std::string text;
};

// Built once, on the first call, which comes from AllCorpora while the benchmarks are being
// registered. The timed loops therefore never pay for it. A benchmark argument is an index into
// this vector.
const std::vector<Corpus>& Corpora() {
  // Some entries stop one character short of a match: "sk-19" has 19 characters after the prefix
  // where 20 are needed, and "AKIA15" has 15 where 16 are needed. Others never reach the part that
  // would decide, such as the user name without a colon or "Bearer" before endless spaces.
  // "eyJ_dot", "eyJ_dot_dot" and "bearer_tokens" do match, again and again.
  static const std::vector<Corpus> corpora = {
      {"prose", Prose()},
      {"no_candidates", Repeat("lorem ipsum dolor sit amet, consectetur adipiscing elit; ")},
      {"code", Code()},
      {"cjk", Repeat("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x80\x82 ")},
      {"json", Json()},
      {"eyJ", Repeat("eyJ")},
      {"eyJ_dot", Repeat("eyJa.")},
      {"eyJ_dot_dot", Repeat("eyJa.b.")},
      {"sk-", Repeat("sk-")},
      {"sk-19", Repeat("sk-abcdefghijklmnopqrs ")},
      {"AKIA", Repeat("AKIA")},
      {"AKIA15", Repeat("AKIAABCDEFGHIJ01234 ")},
      {"http", Repeat("http://")},
      {"http_user", Repeat("http://user:")},
      {"http_long_user", "http://" + Repeat("u")},
      {"bEaReR", Repeat("bEaReR")},
      {"bearer_space", Repeat("Bearer ;")},
      {"bearer_spaces", "Bearer" + Repeat(" ")},
      {"nbsp_runs", "Bearer" + Repeat("\xC2\xA0")},
      {"invalid_utf8", Repeat("\xFF\xE2\x80")},
      {"bearer_tokens", Repeat("Bearer x ")},
  };
  return corpora;
}

// The text is looked up before the loop, so only the search is timed. DoNotOptimize keeps the
// compiler from dropping a call whose result is unused.
void ContainsSecret(benchmark::State& state) {
  const std::string& text = Corpora()[state.range(0)].text;
  for (auto _ : state) benchmark::DoNotOptimize(contains_secret(text));
  state.SetLabel(Corpora()[state.range(0)].name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Redact(benchmark::State& state) {
  const std::string& text = Corpora()[state.range(0)].text;
  for (auto _ : state) benchmark::DoNotOptimize(redact(text));
  state.SetLabel(Corpora()[state.range(0)].name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// One run per corpus, so a new entry in Corpora is measured by every benchmark here without
// further changes.
void AllCorpora(benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < Corpora().size(); ++i) b->Arg(static_cast<int64_t>(i));
}

BENCHMARK(ContainsSecret)->Apply(AllCorpora);
BENCHMARK(Redact)->Apply(AllCorpora);

#if KESTRUNE_BENCH_RE2
// RE2's \s is ASCII only, so White_Space is written out; (?i) in RE2 is
// simple case folding, as intended.
#define KESTRUNE_WS "[\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"
const char* const kRe2Patterns[] = {
    "eyJ[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+",
    "sk-[A-Za-z0-9]{20,}",
    "AKIA[0-9A-Z]{16}",
    "(https?://)[^:/@\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}]+:[^@/\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}]+@",
    "(?i)Bearer" KESTRUNE_WS "+[A-Za-z0-9\\-._~+/]+=*",
};
const char* const kRe2Replacements[] = {
    "[REDACTED:jwt]", "[REDACTED:api_key]", "[REDACTED:aws_key]", "\\1[REDACTED-BASIC-AUTH]@",
    "Bearer [REDACTED:bearer_token]"};

void Re2ContainsSecret(benchmark::State& state) {
  std::string alternation;
  // Each pattern gets its own group, which keeps the (?i) of the bearer pattern from reaching its
  // neighbours and each "|" between whole patterns.
  for (const char* p : kRe2Patterns) alternation += std::string(alternation.empty() ? "" : "|") + "(?:" + p + ")";
  RE2::Options options;
  // RE2 shares this budget between the compiled program and its DFA cache; when the cache runs
  // short it can fall back to slower matching.
  options.set_max_mem(64 << 20);
  const RE2 any(alternation, options);
  const std::string& text = Corpora()[state.range(0)].text;
  for (auto _ : state) benchmark::DoNotOptimize(RE2::PartialMatch(text, any));
  state.SetLabel(Corpora()[state.range(0)].name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Re2Redact(benchmark::State& state) {
  // RE2 objects can be neither copied nor moved, hence the pointers. Compiling here keeps that
  // cost out of the loop.
  std::vector<std::unique_ptr<RE2>> patterns;
  for (const char* p : kRe2Patterns) patterns.push_back(std::make_unique<RE2>(p));
  const std::string& text = Corpora()[state.range(0)].text;
  for (auto _ : state) {
    // GlobalReplace edits in place, so each iteration needs a fresh copy; otherwise the second
    // would search text already redacted. The copy is part of the measured time.
    std::string copy = text;
    int matches = 0;
    // One pass per pattern, each over the output of the pass before.
    for (size_t i = 0; i < patterns.size(); ++i) {
      matches += RE2::GlobalReplace(&copy, *patterns[i], kRe2Replacements[i]);
    }
    benchmark::DoNotOptimize(matches);
  }
  state.SetLabel(Corpora()[state.range(0)].name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(Re2ContainsSecret)->Apply(AllCorpora);
BENCHMARK(Re2Redact)->Apply(AllCorpora);
#endif

}  // namespace
}  // namespace kestrune
