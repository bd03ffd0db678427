// Pre-tokenisers: split text into the pieces that the byte-pair merge then
// encodes one by one, exactly as the encodings' published split patterns do.
//
// o200k_base:
//   [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//   |[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//   |\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+
// cl100k_base:
//   (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}
//   | ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+
//
// Thread-safe: pure functions over immutable tables.
#ifndef KESTRUNE_TOKENIZER_PRETOKENIZER_H_
#define KESTRUNE_TOKENIZER_PRETOKENIZER_H_

#include <cstddef>
#include <string_view>

namespace kestrune::tokenizer {

// The length in bytes of the piece that starts at `pos`.
// REQUIRES: `text` is valid UTF-8 and pos < text.size(). Always returns at
// least 1 and never splits a UTF-8 sequence.
size_t NextPieceO200k(std::string_view text, size_t pos);
size_t NextPieceCl100k(std::string_view text, size_t pos);

}  // namespace kestrune::tokenizer

#endif  // KESTRUNE_TOKENIZER_PRETOKENIZER_H_
