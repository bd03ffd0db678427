// Hand-written matchers for the two split patterns. Each function tries the
// pattern's alternatives in order at `pos`, with the match a backtracking
// engine finds for each, and returns the first that matches.
//
// The reference tokenizer finds pieces with a left-to-right search, which
// could skip text that no alternative matches. None is skipped: a letter, a
// number and white space each start their own alternative, and every other
// character (marks, symbols, controls, unassigned) is [^\s\p{L}\p{N}]. So
// matching anchored at the end of the previous piece gives the same pieces.
#include "tokenizer/pretokenizer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tokenizer/pretokenizer_scan.h"
#include "tokenizer/unicode_tables.h"

namespace kestrune::tokenizer {
namespace {

using scan::At;
using scan::ByteClass;
using scan::Char;
using scan::ContractionLength;
using scan::kNotPrefix;
using scan::kNotSymbol;
using scan::NumberPiece;
using scan::SkipAny;
using scan::SkipNone;
using scan::SpacePiece;

constexpr size_t kNoMatch = static_cast<size_t>(-1);

// The characters that may trail a symbol run: [\r\n] for cl100k, [\r\n/]
// for o200k.
template <bool kSlash>
bool IsTrailer(char c) {
  return c == '\r' || c == '\n' || (kSlash && c == '/');
}

// ' ?[^\s\p{L}\p{N}]+' and its trailer run at `pos`, or kNoMatch.
template <bool kSlash>
size_t SymbolPiece(std::string_view text, size_t pos, Char first) {
  size_t start = pos;
  if (text[pos] == ' ') {
    const Char next = At(text, pos + 1);
    if (next.cls & kNotSymbol) return kNoMatch;
    start = pos + 1;
  } else if (first.cls & kNotSymbol) {
    return kNoMatch;
  }
  size_t end = SkipNone(text, start, kNotSymbol);
  while (end < text.size() && IsTrailer<kSlash>(text[end])) ++end;
  return end - pos;
}

// [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+ at `pos`:
// the end of the match, or kNoMatch. The greedy first run backs off to the
// last place where the second class can start: just past the first run if a
// lowercase letter follows it (then the second run extends as far as it
// goes), else the last character of the first run that is in both classes
// (which then ends the match, since what follows it is in neither).
size_t CasedWordEnd(std::string_view text, size_t pos) {
  size_t both_end = kNoMatch;  // after the run's last character of both classes
  const size_t run_end = scan::SkipRun<true>(text, pos, kUpperish, kLowerish, &both_end);
  if (scan::AtInline(text, run_end).cls & kLowerish) return SkipAny(text, run_end, kLowerish);
  return both_end;
}

// [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]* at `pos`.
size_t UpperWordEnd(std::string_view text, size_t pos) {
  if (!(At(text, pos).cls & kUpperish)) return kNoMatch;
  return SkipAny(text, SkipAny(text, pos, kUpperish), kLowerish);
}

// The two letter alternatives of o200k, each with its optional
// [^\r\n\p{L}\p{N}] in front (tried with the prefix first) and the optional
// contraction behind.
size_t O200kWord(std::string_view text, size_t pos, Char first) {
  const bool prefix = !(first.cls & kNotPrefix);
  const bool letter = first.cls & (kLetter | kUpperish);  // letters and marks
  size_t end = kNoMatch;
  if (prefix) end = CasedWordEnd(text, pos + first.length);
  if (end == kNoMatch && letter) end = CasedWordEnd(text, pos);
  if (end == kNoMatch && prefix) end = UpperWordEnd(text, pos + first.length);
  if (end == kNoMatch && letter) end = UpperWordEnd(text, pos);
  if (end == kNoMatch) return kNoMatch;
  return end + ContractionLength(text, end) - pos;
}

// ASCII fast paths. They give the piece when ASCII bytes alone settle it,
// and 0 when a non-ASCII character could change it (a letter or mark that
// continues a word, a digit, a symbol); the general matcher then starts
// over. Most pieces of prose, code and JSON end here, with one table load
// per byte and no decoding.
constexpr uint8_t kSymbolStop = kNotSymbol | kMultiByte;

// End of the run of ASCII lowercase letters (with kAnyCase, of ASCII
// letters) from `pos`. Sixteen bytes at a time where SSE2 is there: a word
// then ends without a mispredicted loop exit, which is most of a piece's
// cost in prose.
template <bool kAnyCase>
size_t AsciiLetterRunEnd(std::string_view text, size_t pos) {
#if defined(__SSE2__)
  const __m128i shift = _mm_set1_epi8(static_cast<char>(128 - 'a'));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + 26));
  const __m128i fold = _mm_set1_epi8(kAnyCase ? 0x20 : 0);
  while (pos + 16 <= text.size()) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    bytes = _mm_or_si128(bytes, fold);
    const __m128i letters = _mm_cmplt_epi8(_mm_add_epi8(bytes, shift), limit);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(letters));
    if (mask != 0xFFFF) return pos + static_cast<size_t>(__builtin_ctz(~mask));
    pos += 16;
  }
#endif
  const uint8_t bits = kAnyCase ? kLetter : kLowerish;
  while (pos < text.size() && (ByteClass(text, pos) & bits)) ++pos;
  return pos;
}

// Out of line: inlined, its registers would cost every fast-path call.
[[gnu::noinline]] size_t SpaceRun(std::string_view text, size_t pos) {
  return SpacePiece(text, pos);
}

inline bool MultiByteAt(std::string_view text, size_t pos) {
  return pos < text.size() && (ByteClass(text, pos) & kMultiByte);
}

constexpr size_t kNotWord = kNoMatch - 1;

// Where a word starts: at `pos` for a letter, past a prefix character that
// an ASCII letter follows; kNotWord when no word starts here; kNoMatch for
// a prefix character that a non-ASCII character follows.
inline size_t AsciiWordStart(std::string_view text, size_t pos) {
  const uint8_t cls = ByteClass(text, pos);
  if (cls & kLetter) return pos;
  if ((cls & kNotPrefix) || pos + 1 >= text.size()) return kNotWord;
  const uint8_t next = ByteClass(text, pos + 1);
  if (next & kMultiByte) return kNoMatch;
  return (next & kLetter) ? pos + 1 : kNotWord;
}

// Numbers, symbols and white space starting with an ASCII byte.
template <bool kSlash>
size_t AsciiNonWord(std::string_view text, size_t pos) {
  const size_t size = text.size();
  const uint8_t cls = ByteClass(text, pos);
  if (cls & kNumber) {
    size_t end = pos + 1;
    while (end < size && end < pos + 3 && (ByteClass(text, end) & kNumber)) ++end;
    if (end < pos + 3 && MultiByteAt(text, end)) return 0;
    return end - pos;
  }
  size_t start = pos;
  if (text[pos] == ' ' && pos + 1 < size) {
    // A non-ASCII character after the space falls back below.
    if (ByteClass(text, pos + 1) & kNotSymbol) return SpaceRun(text, pos);
    start = pos + 1;
  } else if (cls & kSpace) {
    return SpaceRun(text, pos);
  }
  size_t end = start;
  while (end < size && !(ByteClass(text, end) & kSymbolStop)) ++end;
  if (MultiByteAt(text, end)) return 0;
  while (end < size && IsTrailer<kSlash>(text[end])) ++end;
  return end - pos;
}

size_t AsciiO200k(std::string_view text, size_t pos) {
  const size_t start = AsciiWordStart(text, pos);
  if (start == kNoMatch) {
    // A prefix character before a non-ASCII one: the first alternative
    // tried is the cased word after the prefix. Anything else falls back.
    const size_t end = CasedWordEnd(text, pos + 1);
    return end == kNoMatch ? 0 : end + ContractionLength(text, end) - pos;
  }
  if (start == kNotWord) return AsciiNonWord<true>(text, pos);
  // Both letter alternatives come down to the uppercase run followed by
  // the lowercase run, as long as no non-ASCII character follows.
  size_t end = start;
  while (end < text.size() && (ByteClass(text, end) & kUpperish)) ++end;
  end = AsciiLetterRunEnd<false>(text, end);
  if (MultiByteAt(text, end)) return 0;
  return end + ContractionLength(text, end) - pos;
}

// The piece of a prefix character at `pos` and the non-ASCII letters after
// it, or 0 when no letter follows. Out of line, as SkipAny inlined here
// would cost the ASCII path registers.
[[gnu::noinline]] size_t PrefixedLetters(std::string_view text, size_t pos) {
  const Char next = scan::DecodeAt(text, pos + 1);
  return (next.cls & kLetter) ? SkipAny(text, pos + 1 + next.length, kLetter) - pos : 0;
}

size_t AsciiCl100k(std::string_view text, size_t pos) {
  if (text[pos] == '\'') return 0;  // a contraction comes first
  const size_t start = AsciiWordStart(text, pos);
  if (start == kNoMatch) {
    // A prefix character before a non-ASCII one: a space before a word of
    // Hangul or of Cyrillic, most often.
    return PrefixedLetters(text, pos);
  }
  if (start == kNotWord) return AsciiNonWord<false>(text, pos);
  const size_t end = AsciiLetterRunEnd<true>(text, start);
  if (MultiByteAt(text, end)) return 0;
  return end - pos;
}

// The general matchers, out of line so that the fast paths stay small.
[[gnu::noinline]] size_t GeneralO200k(std::string_view text, size_t pos) {
  const Char first = scan::AtInline(text, pos);
  if (size_t n = O200kWord(text, pos, first); n != kNoMatch) return n;
  if (first.cls & kNumber) return NumberPiece(text, pos);
  if (size_t n = SymbolPiece<true>(text, pos, first); n != kNoMatch) return n;
  return SpacePiece(text, pos);
}

[[gnu::noinline]] size_t GeneralCl100k(std::string_view text, size_t pos) {
  // A letter first: a contraction starts with an apostrophe, so it cannot
  // come before one, and words of CJK, kana and Hangul all start here.
  const Char first = scan::AtInline(text, pos);
  if (first.cls & kLetter) return SkipAny(text, pos + first.length, kLetter) - pos;
  if (size_t n = ContractionLength(text, pos); n != 0) return n;
  if (!(first.cls & kNotPrefix) && (At(text, pos + first.length).cls & kLetter)) {
    return SkipAny(text, pos + first.length, kLetter) - pos;
  }
  if (first.cls & kNumber) return NumberPiece(text, pos);
  if (size_t n = SymbolPiece<false>(text, pos, first); n != kNoMatch) return n;
  return SpacePiece(text, pos);
}

}  // namespace

size_t NextPieceO200k(std::string_view text, size_t pos) {
  if (!(ByteClass(text, pos) & kMultiByte)) {
    if (size_t n = AsciiO200k(text, pos); n != 0) return n;
  }
  return GeneralO200k(text, pos);
}

size_t NextPieceCl100k(std::string_view text, size_t pos) {
  if (!(ByteClass(text, pos) & kMultiByte)) {
    if (size_t n = AsciiCl100k(text, pos); n != 0) return n;
  }
  return GeneralCl100k(text, pos);
}

}  // namespace kestrune::tokenizer
