/*
 * Rebuilds bytes from token ranks, indexing ordinary tokens directly and searching the specials
 * for ranks from token_count up.
 */
#include "tokenizer/decode.h"

#include "tokenizer/vocabulary.h"

namespace kestrune::tokenizer {

std::optional<std::string> DecodeTokens(EncodingId id, std::span<const uint32_t> ranks) {
  // Any id but kO200kBase selects the cl100k_base tables.
  const Vocabulary& vocabulary = id == EncodingId::kO200kBase ? kO200kBase : kCl100kBase;
  std::string bytes;
  for (const uint32_t rank : ranks) {
    if (rank < vocabulary.token_count) {
      bytes += TokenBytes(vocabulary, rank);
      continue;
    }
    bool found = false;
    for (uint32_t i = 0; i < vocabulary.special_count && !found; ++i) {
      if (vocabulary.specials[i].rank == rank) {
        bytes += vocabulary.specials[i].text;
        found = true;
      }
    }
    // One unknown rank discards the bytes gathered so far; an empty list yields an empty string,
    // not nullopt.
    if (!found) return std::nullopt;
  }
  return bytes;
}

}  // namespace kestrune::tokenizer
