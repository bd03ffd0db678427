// count_bytes on arbitrary bytes with both encodings: it must not crash, the
// count must equal the number of ranks Encode gives for the lossy decoding,
// and those ranks must decode back to exactly that text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "tokenizer/bundled_encoding.h"
#include "tokenizer/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = kestrune::LossyUtf8(bytes);
  for (const auto& [name, id] :
       {std::pair{"o200k_base", kestrune::tokenizer::EncodingId::kO200kBase},
        std::pair{"cl100k_base", kestrune::tokenizer::EncodingId::kCl100kBase}}) {
    const auto estimator = kestrune::bundled_encoding(name);
    if (!estimator.ok()) std::abort();
    const uint64_t count = estimator.value()->count_bytes(bytes);
    const auto ranks = estimator.value()->encoding().Encode(text);
    if (ranks.size() != count) std::abort();
    if (kestrune::tokenizer::DecodeTokens(id, ranks) != text) std::abort();
  }
  return 0;
}
