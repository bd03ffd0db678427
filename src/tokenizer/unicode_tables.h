// Character classes used by the split patterns, looked up by code point.
//
// Each code point maps to a small bit set (see CharClass). The data is
// Unicode 16.0, the version built into the reference tokenizer (tiktoken
// 1.0.22 links regex-syntax 0.8.5); a different version would split newly
// assigned characters differently. The tables live in unicode_tables.cc,
// which tools/unicode/generate_unicode_tables.mjs writes.
//
// Thread-safe: immutable data.
#ifndef KESTRUNE_TOKENIZER_UNICODE_TABLES_H_
#define KESTRUNE_TOKENIZER_UNICODE_TABLES_H_

#include <cstdint>

namespace kestrune::tokenizer {

// Bits of a class. A code point with none of them is "other": punctuation,
// symbols, controls that are not white space, format characters (U+FEFF),
// private use and unassigned code points.
enum CharClass : uint8_t {
  kLetter = 1 << 0,     // \p{L}
  kNumber = 1 << 1,     // \p{N}
  kSpace = 1 << 2,      // \s, the White_Space property
  kUpperish = 1 << 3,   // [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]
  kLowerish = 1 << 4,   // [\p{Ll}\p{Lm}\p{Lo}\p{M}]
  kLineBreak = 1 << 5,  // [\r\n] only
  kMultiByte = 1 << 6,  // in kByteClass only: a byte of 0x80 or above
};

// Two-stage table: kClassBlocks[kClassBlockIndex[cp >> 7] * 128 + (cp & 127)].
inline constexpr int kClassBlockShift = 7;
inline constexpr char32_t kClassCodePointLimit = 0x110000;
extern const uint8_t kClassBlockIndex[kClassCodePointLimit >> kClassBlockShift];
extern const uint8_t kClassBlocks[];

// By byte: the class of U+0000..U+007F, and kMultiByte for 0x80..0xFF, so
// that the hot loops over ASCII need one load per byte.
extern const uint8_t kByteClass[256];

// The class bits of `code_point`; 0 for anything past U+10FFFF.
inline uint8_t ClassOf(char32_t code_point) {
  if (code_point >= kClassCodePointLimit) return 0;
  const uint32_t block = kClassBlockIndex[code_point >> kClassBlockShift];
  return kClassBlocks[(block << kClassBlockShift) |
                      (code_point & ((1u << kClassBlockShift) - 1))];
}

}  // namespace kestrune::tokenizer

#endif  // KESTRUNE_TOKENIZER_UNICODE_TABLES_H_
