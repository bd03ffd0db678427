// Stand-in pre-tokenisers built on ICU's regular expressions, used by the
// tests only while the table-driven ones in src/tokenizer are not in the
// tree. Slow (one regex match per piece) but they follow the published split
// patterns literally, with \s spelled as White_Space (ICU's \s lacks
// U+000B and U+0085).
#include <unicode/regex.h>
#include <unicode/utext.h>

#include <memory>

#include "tokenizer/pretokenizer.h"

namespace kestrune::tokenizer {
namespace {

constexpr const char* kO200kPattern =
    "[^\\r\\n\\p{L}\\p{N}]?[\\p{Lu}\\p{Lt}\\p{Lm}\\p{Lo}\\p{M}]*[\\p{Ll}\\p{Lm}\\p{Lo}\\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?"
    "|[^\\r\\n\\p{L}\\p{N}]?[\\p{Lu}\\p{Lt}\\p{Lm}\\p{Lo}\\p{M}]+[\\p{Ll}\\p{Lm}\\p{Lo}\\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?"
    "|\\p{N}{1,3}| ?[^\\p{White_Space}\\p{L}\\p{N}]+[\\r\\n/]*|\\p{White_Space}*[\\r\\n]+|\\p{White_Space}+(?!\\P{White_Space})|\\p{White_Space}+";
constexpr const char* kCl100kPattern =
    "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}"
    "| ?[^\\p{White_Space}\\p{L}\\p{N}]+[\\r\\n]*|\\p{White_Space}*[\\r\\n]+|\\p{White_Space}+(?!\\P{White_Space})|\\p{White_Space}+";

size_t Next(const char* pattern, std::string_view text, size_t pos) {
  UErrorCode status = U_ZERO_ERROR;
  thread_local std::unique_ptr<icu::RegexPattern> o200k, cl100k;
  auto& compiled = pattern == kO200kPattern ? o200k : cl100k;
  if (!compiled) {
    UParseError parse;
    compiled.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parse, status));
  }
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(status));
  matcher->reset(utext);
  size_t length = 1;
  if (matcher->lookingAt(static_cast<int64_t>(pos), status)) {
    length = static_cast<size_t>(matcher->end64(status)) - pos;
  }
  matcher.reset();
  utext_close(utext);
  return length == 0 ? 1 : length;
}

}  // namespace

size_t NextPieceO200k(std::string_view text, size_t pos) { return Next(kO200kPattern, text, pos); }
size_t NextPieceCl100k(std::string_view text, size_t pos) { return Next(kCl100kPattern, text, pos); }

}  // namespace kestrune::tokenizer
