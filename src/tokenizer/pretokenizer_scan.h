// Character scanning shared by the two pre-tokenisers: the class of the
// character at a byte offset, runs of classes, the contraction suffixes and
// the white-space alternatives that both split patterns end with.
//
// Internal to src/tokenizer/. Thread-safe: pure functions.
#ifndef KESTRUNE_TOKENIZER_PRETOKENIZER_SCAN_H_
#define KESTRUNE_TOKENIZER_PRETOKENIZER_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"
#include "tokenizer/unicode_tables.h"

namespace kestrune::tokenizer::scan {

// Class of the position just past the text. It shares no bit with a real
// class, so a run stops there and "none of these bits" tests need it added.
inline constexpr uint8_t kEnd = 1 << 7;

// [^\r\n\p{L}\p{N}] is a character with none of these bits.
inline constexpr uint8_t kNotPrefix = kLetter | kNumber | kLineBreak | kEnd;
// [^\s\p{L}\p{N}] is a character with none of these bits.
inline constexpr uint8_t kNotSymbol = kLetter | kNumber | kSpace | kEnd;

struct Char {
  uint8_t cls;     // CharClass bits, or kEnd
  uint8_t length;  // bytes; 0 at the end
};

// True when a three-byte sequence (lead and two continuation bytes) starts
// at `bytes`, of which `left` may be read.
inline bool IsThreeByte(const unsigned char* bytes, size_t left) {
  return left >= 3 && (bytes[0] & 0xF0) == 0xE0 && (bytes[1] & 0xC0) == 0x80 &&
         (bytes[2] & 0xC0) == 0x80;
}

// IsThreeByte and ThreeByteCodePoint, from four bytes loaded as one
// little-endian word.
inline bool IsThreeByteWord(uint32_t word) { return (word & 0xC0C0F0u) == 0x8080E0u; }
inline char32_t ThreeByteWordCodePoint(uint32_t word) {
  return ((word & 0x0Fu) << 12) | ((word >> 2) & 0xFC0u) | ((word >> 16) & 0x3Fu);
}

// Decodes a multi-byte sequence. Malformed bytes (which callers promise not
// to pass) count as one-byte "other" characters so that nothing reads past
// the text.
[[gnu::always_inline]] inline Char DecodeAt(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(pos);
  const size_t left = text.size() - pos;
  const auto continuation = [&](size_t i) { return (byte(pos + i) & 0xC0) == 0x80; };
  if (lead >= 0xC2 && lead < 0xE0 && left >= 2 && continuation(1)) {
    const char32_t cp = (char32_t{lead & 0x1Fu} << 6) | (byte(pos + 1) & 0x3Fu);
    return {ClassOf(cp), 2};
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  if (IsThreeByte(bytes, left)) return {ClassOf(ThreeByteCodePoint(bytes)), 3};
  if (lead >= 0xF0 && lead < 0xF5 && left >= 4 && continuation(1) && continuation(2) &&
      continuation(3)) {
    const char32_t cp = (char32_t{lead & 0x07u} << 18) | (char32_t{byte(pos + 1) & 0x3Fu} << 12) |
                        (char32_t{byte(pos + 2) & 0x3Fu} << 6) | (byte(pos + 3) & 0x3Fu);
    return {ClassOf(cp), 4};
  }
  return {0, 1};
}

// kByteClass of the byte at `pos` (REQUIRES: pos < text.size()).
inline uint8_t ByteClass(std::string_view text, size_t pos) {
  return kByteClass[static_cast<uint8_t>(text[pos])];
}

// DecodeAt out of line, for the single lookups that start each piece; the
// run loops below inline it instead, which doubles their speed on CJK.
[[gnu::noinline]] inline Char DecodeOne(std::string_view text, size_t pos) {
  return DecodeAt(text, pos);
}

inline Char At(std::string_view text, size_t pos) {
  if (pos >= text.size()) return {kEnd, 0};
  const uint8_t cls = ByteClass(text, pos);
  if (!(cls & kMultiByte)) return {cls, 1};
  return DecodeOne(text, pos);
}

// At with the decoder inlined, where a word of CJK comes to it every time.
[[gnu::always_inline]] inline Char AtInline(std::string_view text, size_t pos) {
  if (pos >= text.size()) return {kEnd, 0};
  const uint8_t cls = ByteClass(text, pos);
  if (!(cls & kMultiByte)) return {cls, 1};
  return DecodeAt(text, pos);
}

// End of the run of characters, from `pos`, whose class has a bit of
// `mask`. With kNote, *noted is also set to the end of the run's last
// character whose class has a bit of `note` (left as it is when none has).
template <bool kNote>
inline size_t SkipRun(std::string_view text, size_t pos, uint8_t mask, uint8_t note,
                      size_t* noted) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  // Kept in a register, as a store through `noted` could change the text.
  size_t last_noted = kNote ? *noted : 0;
  auto step = [&](uint8_t cls, size_t length) {
    pos += length;
    if (kNote && (cls & note)) last_noted = pos;
  };
  auto finish = [&] {
    if (kNote) *noted = last_noted;
    return pos;
  };
  for (;;) {
    // ASCII first: most text stays in this loop (kMultiByte is not in mask).
    while (pos < size && (kByteClass[bytes[pos]] & mask)) step(kByteClass[bytes[pos]], 1);
    if (pos >= size || !(kByteClass[bytes[pos]] & kMultiByte)) return finish();
    // Then runs of three-byte characters (CJK, kana, Hangul), which stay in
    // this loop, one load each, instead of going through the general
    // decoder; the last three bytes of the text take the general way. Every
    // class comes from the table: a shortcut by lead byte takes fewer
    // instructions, but its test goes both ways between kana, ideographs
    // and punctuation, and the mispredictions cost more than it saves.
    const size_t run_start = pos;
    while (size - pos >= 4) {
      uint32_t word;
      std::memcpy(&word, bytes + pos, 4);
      if (!IsThreeByteWord(word)) break;
      const uint8_t cls = ClassOf(ThreeByteWordCodePoint(word));
      if (!(cls & mask)) return finish();
      step(cls, 3);
    }
    if (pos != run_start) continue;
    const Char c = DecodeAt(text, pos);
    if (!(c.cls & mask)) return finish();
    step(c.cls, c.length);
  }
}

inline size_t SkipAny(std::string_view text, size_t pos, uint8_t mask) {
  return SkipRun<false>(text, pos, mask, 0, nullptr);
}

// End of the run of characters, from `pos`, whose class has no bit of
// `mask` (the end of the text always stops it).
inline size_t SkipNone(std::string_view text, size_t pos, uint8_t mask) {
  for (;;) {
    while (pos < text.size() && !(ByteClass(text, pos) & (mask | kMultiByte))) ++pos;
    if (pos >= text.size() || !(ByteClass(text, pos) & kMultiByte)) return pos;
    const Char c = DecodeAt(text, pos);
    if (c.cls & mask) return pos;
    pos += c.length;
  }
}

// Length of (?i:'s|'t|'re|'ve|'m|'ll|'d) at `pos`, or 0. Simple case
// folding adds only U+017F LATIN SMALL LETTER LONG S (bytes C5 BF) to these
// letters' upper and lower cases.
inline size_t ContractionLength(std::string_view text, size_t pos) {
  if (pos + 1 >= text.size() || text[pos] != '\'') return 0;
  const auto folded = [&](size_t i) -> char {
    if (i >= text.size()) return 0;
    const char c = text[i];
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  switch (folded(pos + 1)) {
    case 's':
    case 't':
    case 'm':
    case 'd':
      return 2;
    case 'r':
    case 'v':
      return folded(pos + 2) == 'e' ? 3 : 0;
    case 'l':
      return folded(pos + 2) == 'l' ? 3 : 0;
    case '\xC5':
      return (pos + 2 < text.size() && text[pos + 2] == '\xBF') ? 3 : 0;
    default:
      return 0;
  }
}

// Up to three characters of \p{N} at `pos`, which starts one.
inline size_t NumberPiece(std::string_view text, size_t pos) {
  size_t end = pos;
  for (int i = 0; i < 3; ++i) {
    const Char c = At(text, end);
    if (!(c.cls & kNumber)) break;
    end += c.length;
  }
  return end - pos;
}

// \s*[\r\n]+|\s+(?!\S)|\s+ at `pos`, which starts a white-space character.
// Greedy matching with backtracking comes down to: up to the last line break
// of the run if it has one; else the whole run at the end of the text; else
// the run less its last character, so that it joins the next piece; else the
// single character.
inline size_t SpacePiece(std::string_view text, size_t pos) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t end = pos;
  size_t last_start = pos;
  size_t after_break = 0;
  for (;;) {
    // ASCII white space a byte at a time; the line breaks are all ASCII.
    while (end < size && (kByteClass[bytes[end]] & kSpace)) {
#if defined(__SSE2__)
      // Indentation: a run of spaces, sixteen bytes at a time.
      if (bytes[end] == ' ' && size - end >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + end));
        const unsigned spaces = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' '))));
        const size_t run = spaces == 0xFFFF ? 16 : __builtin_ctz(~spaces);
        last_start = end + run - 1;
        end += run;
        continue;
      }
#endif
      last_start = end++;
      if (kByteClass[bytes[end - 1]] & kLineBreak) after_break = end;
    }
    if (end >= size || !(kByteClass[bytes[end]] & kMultiByte)) break;
    const Char c = DecodeOne(text, end);
    if (!(c.cls & kSpace)) break;
    last_start = end;
    end += c.length;
  }
  if (after_break != 0) return after_break - pos;
  // A run of one character is that character, at the end of the text or not.
  if (end == size || last_start == pos) return end - pos;
  return last_start - pos;
}

}  // namespace kestrune::tokenizer::scan

#endif  // KESTRUNE_TOKENIZER_PRETOKENIZER_SCAN_H_
