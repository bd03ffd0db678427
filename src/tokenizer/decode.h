// DecodeTokens: the bytes that a list of token ranks stands for, the inverse
// of Encoding::Encode. Used by tests and fuzzers to prove round trips.
//
// Thread-safe: reads constant tables only.
#ifndef KESTRUNE_TOKENIZER_DECODE_H_
#define KESTRUNE_TOKENIZER_DECODE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tokenizer/encoding.h"

namespace kestrune::tokenizer {

// The concatenated bytes of `ranks`, special tokens included; nullopt when a
// rank belongs to no token of the encoding.
std::optional<std::string> DecodeTokens(EncodingId id, std::span<const uint32_t> ranks);

}  // namespace kestrune::tokenizer

#endif  // KESTRUNE_TOKENIZER_DECODE_H_
