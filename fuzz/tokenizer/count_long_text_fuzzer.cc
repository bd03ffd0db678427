// Count on texts long enough for the per-call piece cache: the input,
// decoded lossily, is repeated until it passes the cache's threshold, so
// that its pieces and their stretches recur at many offsets and are found
// in the cache. The count must equal the number of ranks Encode gives,
// which merges every piece afresh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "tokenizer/bundled_encoding.h"
#include "tokenizer/piece_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Longer inputs would only make each run slower: the repeats are the point.
  if (size == 0 || size > 1024) return 0;
  const std::string unit =
      kestrune::LossyUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string text;
  while (text.size() < kestrune::tokenizer::PieceCache::kMinimumText) text += unit;
  for (const char* name : {"o200k_base", "cl100k_base"}) {
    const auto estimator = kestrune::bundled_encoding(name);
    if (!estimator.ok()) std::abort();
    const kestrune::tokenizer::Encoding& encoding = estimator.value()->encoding();
    if (encoding.Count(text) != encoding.Encode(text).size()) std::abort();
  }
  return 0;
}
