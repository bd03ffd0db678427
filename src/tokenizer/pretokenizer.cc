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

#include "tokenizer/pretokenizer_scan.h"
#include "tokenizer/unicode_tables.h"

namespace kestrune::tokenizer {
namespace {

using scan::At;
using scan::Char;
using scan::ContractionLength;
using scan::kNotPrefix;
using scan::kNotSymbol;
using scan::NumberPiece;
using scan::SkipAny;
using scan::SkipNone;
using scan::SpacePiece;

constexpr size_t kNoMatch = static_cast<size_t>(-1);

// ' ?[^\s\p{L}\p{N}]+' followed by `trailer` (a run of [\r\n] or [\r\n/]) at
// `pos`, or kNoMatch.
template <typename Trailer>
size_t SymbolPiece(std::string_view text, size_t pos, Char first, Trailer trailer) {
  size_t start = pos;
  if (text[pos] == ' ') {
    const Char next = At(text, pos + 1);
    if (next.cls & kNotSymbol) return kNoMatch;
    start = pos + 1;
  } else if (first.cls & kNotSymbol) {
    return kNoMatch;
  }
  size_t end = SkipNone(text, start, kNotSymbol);
  while (end < text.size() && trailer(text[end])) ++end;
  return end - pos;
}

// [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+ at `pos`:
// the end of the match, or kNoMatch. The greedy first run backs off to the
// last place where the second class can start: just past the first run if a
// lowercase letter follows it (then the second run extends as far as it
// goes), else the last character of the first run that is in both classes
// (which then ends the match, since what follows it is in neither).
size_t CasedWordEnd(std::string_view text, size_t pos) {
  size_t last_shared_end = kNoMatch;
  Char c = At(text, pos);
  while (c.cls & kUpperish) {
    pos += c.length;
    if (c.cls & kLowerish) last_shared_end = pos;
    c = At(text, pos);
  }
  if (c.cls & kLowerish) return SkipAny(text, pos, kLowerish);
  return last_shared_end;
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

bool IsO200kTrailer(char c) { return c == '\r' || c == '\n' || c == '/'; }
bool IsCl100kTrailer(char c) { return c == '\r' || c == '\n'; }

}  // namespace

size_t NextPieceO200k(std::string_view text, size_t pos) {
  const Char first = At(text, pos);
  if (size_t n = O200kWord(text, pos, first); n != kNoMatch) return n;
  if (first.cls & kNumber) return NumberPiece(text, pos);
  if (size_t n = SymbolPiece(text, pos, first, IsO200kTrailer); n != kNoMatch) return n;
  return SpacePiece(text, pos);
}

size_t NextPieceCl100k(std::string_view text, size_t pos) {
  if (size_t n = ContractionLength(text, pos); n != 0) return n;
  const Char first = At(text, pos);
  if (first.cls & kLetter) return SkipAny(text, pos, kLetter) - pos;
  if (!(first.cls & kNotPrefix) && (At(text, pos + first.length).cls & kLetter)) {
    return SkipAny(text, pos + first.length, kLetter) - pos;
  }
  if (first.cls & kNumber) return NumberPiece(text, pos);
  if (size_t n = SymbolPiece(text, pos, first, IsCl100kTrailer); n != kNoMatch) return n;
  return SpacePiece(text, pos);
}

}  // namespace kestrune::tokenizer
