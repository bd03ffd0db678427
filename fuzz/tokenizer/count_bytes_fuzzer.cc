// count_bytes on arbitrary bytes with both encodings: it must not crash, the
// count must equal the number of ranks Encode gives for the lossy decoding,
// and those ranks must decode back to exactly that text. Every piece must
// also merge the same whether characters may start whole or not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "tokenizer/bundled_encoding.h"
#include "tokenizer/byte_pair_merge.h"
#include "tokenizer/decode.h"
#include "tokenizer/pretokenizer.h"
#include "tokenizer/vocabulary.h"

namespace {

using kestrune::tokenizer::MergeScratch;

void CheckWholeCharacterStart(const kestrune::tokenizer::Vocabulary& vocabulary,
                              size_t (*next_piece)(std::string_view, size_t),
                              std::string_view text) {
  MergeScratch bytes, whole;
  bytes.readable_end = whole.readable_end = text.data() + text.size();
  whole.well_formed = true;
  for (size_t pos = 0; pos < text.size();) {
    const std::string_view piece = text.substr(pos, next_piece(text, pos));
    std::vector<uint32_t> expected, ranks;
    kestrune::tokenizer::AppendMergedTokens(vocabulary, piece, &bytes, &expected);
    kestrune::tokenizer::AppendMergedTokens(vocabulary, piece, &whole, &ranks);
    if (ranks != expected) std::abort();
    pos += piece.size();
  }
}

}  // namespace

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
  CheckWholeCharacterStart(kestrune::tokenizer::kO200kBase, kestrune::tokenizer::NextPieceO200k,
                           text);
  CheckWholeCharacterStart(kestrune::tokenizer::kCl100kBase, kestrune::tokenizer::NextPieceCl100k,
                           text);
  return 0;
}
