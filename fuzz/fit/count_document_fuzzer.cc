// Hostile count documents through the whole of count(): the document
// reader, each counter, and the chat counter's reading of request bodies.
// The first byte picks the counter; the rest is the document, and also the
// body of an OpenAI chat request, so that mutations reach the chat counter
// without having to keep the document around them intact. Every call must
// fail cleanly or give a count result that reads back, and give the same
// answer when repeated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fit/count_input.h"
#include "json/reader.h"

namespace {

struct Counter {
  std::string_view kind;
  std::string_view value;
};

constexpr Counter kCounters[] = {
    {"encoding", "o200k_base"},
    {"encoding", "cl100k_base"},
    {"openai", "gpt-4o-2024-08-06"},
    {"openai", "gpt-4o"},
    {"encoding", "p50k_base"},
    {"custom", "host"},
};

void CheckCount(std::string_view document, const Counter& counter) {
  const auto first = kestrune::count_document(document, counter.kind, counter.value);
  const auto second = kestrune::count_document(document, counter.kind, counter.value);
  if (first.ok() != second.ok()) std::abort();
  if (!first.ok()) {
    if (first.error().kind != second.error().kind) std::abort();
    return;
  }
  if (*first != *second) std::abort();
  auto result = kestrune::json::Read(*first);
  if (!result.ok() || !result->is_object() || result->as_object().size() != 2) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Counter& counter = kCounters[data[0] % std::size(kCounters)];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  CheckCount(rest, counter);
  const std::string wrapped =
      R"({"format":"openai_chat","scope":"provider_request","payload":)" + std::string(rest) + "}";
  CheckCount(wrapped, counter);
  return 0;
}
