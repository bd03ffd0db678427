// UTF-8 helpers shared by every layer.
//
// Invalid input is never an error here: LossyUtf8 replaces each maximal
// invalid subsequence with U+FFFD, the same rule as the WHATWG decoder
// (TextDecoder) and Rust's from_utf8_lossy, so a byte string decodes to the
// same text wherever it is decoded.
#ifndef KESTRUNE_BASE_UTF8_H_
#define KESTRUNE_BASE_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlongs).
bool IsValidUtf8(std::string_view bytes);

// `bytes` with every maximal invalid subsequence replaced by U+FFFD.
std::string LossyUtf8(std::string_view bytes);

struct DecodedCodePoint {
  char32_t code_point;  // U+FFFD when !valid
  uint32_t length;      // bytes spanned, at least 1
  bool valid;
};

// Decodes the code point at `pos` (REQUIRES: pos < bytes.size()). An invalid
// sequence yields U+FFFD and spans its maximal invalid subpart.
DecodedCodePoint DecodeUtf8(std::string_view bytes, size_t pos);

// Appends the UTF-8 encoding of `code_point` (a scalar value) to `out`.
void AppendUtf8(char32_t code_point, std::string* out);

}  // namespace kestrune

#endif  // KESTRUNE_BASE_UTF8_H_
