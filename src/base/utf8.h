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

// Length of the longest well-formed prefix of `bytes`; it ends on a
// character boundary, where an invalid sequence (or the end) begins.
size_t WellFormedPrefix(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlongs).
// Vectorised: tens of times faster than WellFormedPrefix on text that is not
// ASCII, so check with this first and find the place only when it fails.
bool IsValidUtf8(std::string_view bytes);

// `bytes` with every maximal invalid subsequence replaced by U+FFFD.
std::string LossyUtf8(std::string_view bytes);

// The code point of the three-byte sequence at `bytes` (REQUIRES: a lead
// byte E0-EF and two continuation bytes), for the hot loops that have
// checked as much themselves.
inline char32_t ThreeByteCodePoint(const unsigned char* bytes) {
  return (char32_t{bytes[0] & 0x0Fu} << 12) | (char32_t{bytes[1] & 0x3Fu} << 6) |
         (bytes[2] & 0x3Fu);
}

struct DecodedCodePoint {
  char32_t code_point;  // U+FFFD when !valid
  uint32_t length;      // bytes spanned, at least 1
  bool valid;
};

// Decodes the code point at `pos` (REQUIRES: pos < bytes.size()). An invalid
// sequence yields U+FFFD and spans its maximal invalid subpart.
DecodedCodePoint DecodeUtf8(std::string_view bytes, size_t pos);

// Where well-formed UTF-8 stops in `bytes`, in the usual decoder wording:
// "invalid utf-8 sequence of N bytes from index I", or "incomplete utf-8
// byte sequence from index I" when the text ends inside a sequence.
// REQUIRES: !IsValidUtf8(bytes).
std::string DescribeUtf8Error(std::string_view bytes);

// Writes `units` (UTF-16) to `out` as UTF-8, each unpaired surrogate as
// U+FFFD (as V8 and TextEncoder do), and returns the bytes written. `out`
// must have room for three bytes per unit.
size_t Utf16ToUtf8(std::u16string_view units, char* out);

// Writes the UTF-8 encoding of `code_point` (a scalar value) to `out`,
// which must have room for four bytes, and returns its length.
size_t EncodeUtf8(char32_t code_point, char* out);

// Appends the UTF-8 encoding of `code_point` (a scalar value) to `out`.
void AppendUtf8(char32_t code_point, std::string* out);

}  // namespace kestrune

#endif  // KESTRUNE_BASE_UTF8_H_
