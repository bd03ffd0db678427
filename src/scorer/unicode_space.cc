#include "scorer/unicode_space.h"

#include "base/utf8.h"

namespace kestrune::scorer {
namespace {

bool IsWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view TrimUnicodeWhitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    DecodedCodePoint point = DecodeUtf8(text, begin);
    if (!point.valid || !IsWhiteSpace(point.code_point)) break;
    begin += point.length;
  }
  // Scan forward remembering the end of the last non-space code point, so
  // trailing trimming never has to decode backwards.
  size_t end = begin;
  size_t pos = begin;
  while (pos < text.size()) {
    DecodedCodePoint point = DecodeUtf8(text, pos);
    pos += point.length;
    if (!point.valid || !IsWhiteSpace(point.code_point)) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace kestrune::scorer
