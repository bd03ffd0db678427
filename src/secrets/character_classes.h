// Character classes of the five secret patterns, over UTF-8 bytes.
//
// The matchers walk raw bytes and never decode whole code points: every
// class is ASCII except white space (Unicode White_Space) and the two
// non-ASCII letters that simple case folding joins to ASCII letters, U+017F
// (folds to s) and U+212A (folds to k). Multi-byte members start with a lead
// byte, which is never a continuation byte, so a byte-wise walk cannot mistake
// the middle of another character, or of an invalid sequence, for one of them.
// Pure functions; thread-safe.
#ifndef KESTRUNE_SECRETS_CHARACTER_CLASSES_H_
#define KESTRUNE_SECRETS_CHARACTER_CLASSES_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrune::secrets {

// Bits of the ASCII class table.
enum AsciiClass : uint8_t {
  kJwtChar = 1 << 0,          // [A-Za-z0-9_-]
  kAlphanumeric = 1 << 1,     // [A-Za-z0-9]
  kUpperOrDigit = 1 << 2,     // [0-9A-Z]
  kTokenChar = 1 << 3,        // [A-Za-z0-9\-._~+/]
  kNotUserChar = 1 << 4,      // ':' '/' '@' and ASCII white space
  kNotPasswordChar = 1 << 5,  // '@' '/' and ASCII white space
};

inline constexpr std::array<uint8_t, 256> kAsciiClasses = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 128; ++c) {
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    const bool space = (c >= 0x09 && c <= 0x0D) || c == ' ';
    uint8_t bits = 0;
    if (upper || lower || digit) bits |= kAlphanumeric | kJwtChar | kTokenChar;
    if (upper || digit) bits |= kUpperOrDigit;
    if (c == '_' || c == '-') bits |= kJwtChar;
    if (c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/') bits |= kTokenChar;
    if (space || c == ':' || c == '/' || c == '@') bits |= kNotUserChar;
    if (space || c == '/' || c == '@') bits |= kNotPasswordChar;
    table[c] = bits;
  }
  return table;
}();

inline bool HasClass(uint8_t byte, AsciiClass bit) { return (kAsciiClasses[byte] & bit) != 0; }

// Byte length of the White_Space character at s[i], or 0 when there is none.
// Members beyond ASCII: U+0085 U+00A0 U+1680 U+2000..U+200A U+2028 U+2029
// U+202F U+205F U+3000.
inline size_t WhiteSpaceLength(const uint8_t* s, size_t i, size_t n) {
  const uint8_t b = s[i];
  if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
  if (b == 0xC2) return (i + 1 < n && (s[i + 1] == 0x85 || s[i + 1] == 0xA0)) ? 2 : 0;
  if (b < 0xE1 || b > 0xE3 || i + 2 >= n) return 0;
  const uint8_t b1 = s[i + 1];
  const uint8_t b2 = s[i + 2];
  if (b == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
  if (b == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
  if (b1 == 0x80) {
    return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
  }
  return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;
}

// Byte length of the case-insensitive bearer token character at s[i], or 0.
inline size_t TokenCharLength(const uint8_t* s, size_t i, size_t n) {
  const uint8_t b = s[i];
  if (b < 0x80) return HasClass(b, kTokenChar) ? 1 : 0;
  if (b == 0xC5) return (i + 1 < n && s[i + 1] == 0xBF) ? 2 : 0;  // U+017F
  if (b == 0xE2) {
    return (i + 2 < n && s[i + 1] == 0x84 && s[i + 2] == 0xAA) ? 3 : 0;  // U+212A
  }
  return 0;
}

}  // namespace kestrune::secrets

#endif  // KESTRUNE_SECRETS_CHARACTER_CLASSES_H_
